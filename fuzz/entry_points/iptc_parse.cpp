// The IPTC parse over arbitrary bytes as an APP13 segment's content (its two
// length bytes, then the payload), and the listing of what it found.
#include <string_view>

#include "fuzz_entry_points.h"
#include "metadata/iptc/iptc_data.h"

namespace pixelvane {

int fuzz_iptc_parse(const std::uint8_t* data, std::size_t size) {
    TIPTCdata iptc(nullptr);
    iptc.parse_segment(std::string_view(reinterpret_cast<const char*>(data), size));
    for (std::int32_t i = 0; i < iptc.entry_count(); ++i) iptc.entry_at(i);
    iptc.value_of("Keywords", "");
    return 0;
}

}  // namespace pixelvane
