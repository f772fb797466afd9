#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace pixelvane {

// A cursor over bytes held in memory, for parsing a structure that states
// its own sizes. Every read is bounded: one that would run past the end
// throws format_error naming the structure, the read and the offset
// ("PNG chunk: be32 at 12 needs 4 bytes, 2 left"), so a parser never checks
// lengths by hand and never reads out of bounds.
class ByteReader {
public:
    // what names the structure in errors ("box 'moov'", "GIF block").
    explicit ByteReader(std::string_view bytes, std::string what = "data", std::size_t base = 0)
        : bytes_(bytes), what_(std::move(what)), base_(base) {}

    std::uint8_t u8();
    std::uint16_t be16();
    std::uint32_t be24();
    std::uint32_t be32();
    std::uint64_t be64();
    std::uint16_t le16();
    std::uint32_t le32();
    std::uint64_t le64();
    // The next n bytes, as a view of the bytes given.
    std::string_view take(std::size_t n);
    // The next n bytes as a reader of their own, named what; its offsets
    // in errors count from the start of this reader's bytes.
    ByteReader sub(std::size_t n, std::string what);
    void skip(std::size_t n) { take(n); }

    // Bytes read so far, and left.
    std::size_t position() const { return at_; }
    std::size_t remaining() const { return bytes_.size() - at_; }
    bool at_end() const { return at_ == bytes_.size(); }
    // What is left, without moving.
    std::string_view rest() const { return bytes_.substr(at_); }

private:
    std::string_view need(std::size_t n, const char* read);
    std::uint64_t big_endian(std::size_t n, const char* read);
    std::uint64_t little_endian(std::size_t n, const char* read);

    std::string_view bytes_;
    std::string what_;
    std::size_t base_ = 0;  // where bytes_ starts in the outermost reader's bytes
    std::size_t at_ = 0;
};

}  // namespace pixelvane
