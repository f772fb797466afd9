#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "base/byte_source.h"

namespace pixelvane::test {

// A source that hands out no more than it is asked for, in a buffer of its
// own that each read replaces: a reader that reads past what it asked for,
// or keeps a view across reads, sees the wrong bytes.
class PieceBytes : public ByteSource {
public:
    explicit PieceBytes(std::string_view bytes) : bytes_(bytes) {}
    std::int64_t size() const override { return std::int64_t(bytes_.size()); }
    std::string_view bytes_at(std::int64_t offset, std::size_t want) override {
        piece_.assign(want + 1, '\xEE');  // a fresh buffer, filled with junk
        if (offset < 0 || offset >= size()) return {};
        const std::size_t n = std::min(want, bytes_.size() - std::size_t(offset));
        piece_.replace(0, n, bytes_.substr(std::size_t(offset), n));
        return std::string_view(piece_).substr(0, n);
    }

private:
    std::string_view bytes_;
    std::string piece_;
};

}  // namespace pixelvane::test
