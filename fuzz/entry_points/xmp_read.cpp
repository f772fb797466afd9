// Arbitrary bytes to the XMP reader and to both rewriters. Refusing the bytes
// (format_error) is fine; what a rewriter writes must read back, hold only
// what was asked for, and come out the same when rewritten again.
#include <string>
#include <string_view>
#include <vector>

#include "base/format_error.h"
#include "formats/common/xmp/xmp_filter.h"
#include "fuzz_entry_points.h"
#include "metadata/xmp/xmp_packet.h"

namespace pixelvane {
namespace {

bool is_listed(const std::string& ns, const std::vector<std::string>& uris) {
    for (const auto& uri : uris) {
        if (uri == ns) return true;
    }
    return false;
}

void filter(std::string_view input) {
    const std::vector<std::string> uris = {std::string(gain_map_namespace), std::string(container_namespace),
                                           std::string(container_item_namespace)};
    std::string kept;
    try {
        kept = xmp_with_only(input, uris);
    } catch (const format_error&) {
        return;  // a copy too deep to read back is refused
    }
    if (kept.empty()) return;
    for (const auto& property : read_xmp_properties(kept))
        fuzz_check(is_listed(property.ns, uris), "the filtered packet holds another namespace");
    fuzz_check(xmp_with_only(kept, uris) == kept, "filtering the filtered packet changes it");
}

void rewrite_lengths(std::string_view input) {
    // The number of lengths comes from the last byte, so that some inputs
    // give the count their directory holds.
    const std::size_t count = input.empty() ? 0 : static_cast<unsigned char>(input.back()) % 4;
    std::vector<std::int64_t> lengths;
    for (std::size_t i = 0; i < count; ++i) lengths.push_back(static_cast<std::int64_t>(i) * 1000 + 7);
    std::string rewritten;
    try {
        rewritten = xmp_with_item_lengths(input, lengths);
    } catch (const format_error&) {
        return;  // another number of lengths than the directory holds
    }
    read_xmp_properties(rewritten);
    fuzz_check(xmp_with_item_lengths(rewritten, lengths) == rewritten, "rewriting the lengths again changes them");
}

}  // namespace

int fuzz_xmp_read(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        read_xmp_properties(input);
    } catch (const format_error&) {
        return 0;  // not XML, or past a limit: the rewriters refuse it too
    }
    filter(input);
    rewrite_lengths(input);
    return 0;
}

}  // namespace pixelvane
