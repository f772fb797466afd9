// Feeds arbitrary bytes to the IPTC parse as an APP13 segment's content (its
// two length bytes, then the payload) and lists what it found.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "metadata/iptc/iptc_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pixelvane::TIPTCdata iptc(nullptr);
    iptc.parse_segment(std::string_view(reinterpret_cast<const char*>(data), size));
    for (std::int32_t i = 0; i < iptc.entry_count(); ++i) iptc.entry_at(i);
    iptc.value_of("Keywords", "");
    return 0;
}
