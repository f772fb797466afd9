// libFuzzer program: the segment scan over a JPEG file's bytes
// (the body is fuzz_segment_scan in fuzz/entry_points/segment_scan.cpp).
#include "fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pixelvane::fuzz_segment_scan(data, size);
}
