// libFuzzer program: the IPTC parse of an APP13 segment's content
// (the body is fuzz_iptc_parse in fuzz/entry_points/iptc_parse.cpp).
#include "fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pixelvane::fuzz_iptc_parse(data, size);
}
