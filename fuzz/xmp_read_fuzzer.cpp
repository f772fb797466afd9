// Feeds arbitrary bytes to the XMP reader and to both rewriters. Refusing
// the bytes (format_error) is fine; what a rewriter writes must read back,
// hold only what was asked for, and come out the same when rewritten again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/format_error.h"
#include "metadata/xmp/xmp_filter.h"
#include "metadata/xmp/xmp_packet.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool is_listed(const std::string& ns, const std::vector<std::string>& uris) {
    for (const auto& uri : uris) {
        if (uri == ns) return true;
    }
    return false;
}

void filter(std::string_view input) {
    const std::vector<std::string> uris = {std::string(pixelvane::gain_map_namespace),
                                           std::string(pixelvane::container_namespace),
                                           std::string(pixelvane::container_item_namespace)};
    std::string kept;
    try {
        kept = pixelvane::xmp_with_only(input, uris);
    } catch (const pixelvane::format_error&) {
        return;  // a copy too deep to read back is refused
    }
    if (kept.empty()) return;
    for (const auto& property : pixelvane::read_xmp_properties(kept)) check(is_listed(property.ns, uris));
    check(pixelvane::xmp_with_only(kept, uris) == kept);
}

void rewrite_lengths(std::string_view input) {
    // The number of lengths comes from the last byte, so that some inputs
    // give the count their directory holds.
    const std::size_t count = input.empty() ? 0 : static_cast<unsigned char>(input.back()) % 4;
    std::vector<std::int64_t> lengths;
    for (std::size_t i = 0; i < count; ++i) lengths.push_back(static_cast<std::int64_t>(i) * 1000 + 7);
    std::string rewritten;
    try {
        rewritten = pixelvane::xmp_with_item_lengths(input, lengths);
    } catch (const pixelvane::format_error&) {
        return;  // another number of lengths than the directory holds
    }
    pixelvane::read_xmp_properties(rewritten);
    check(pixelvane::xmp_with_item_lengths(rewritten, lengths) == rewritten);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        pixelvane::read_xmp_properties(input);
    } catch (const pixelvane::format_error&) {
        return 0;  // not XML, or past a limit: the rewriters refuse it too
    }
    filter(input);
    rewrite_lengths(input);
    return 0;
}
