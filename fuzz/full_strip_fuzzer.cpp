// libFuzzer program: the all-metadata strip of a JPEG file, written and checked
// (the body is fuzz_full_strip in fuzz/entry_points/full_strip.cpp).
#include "fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pixelvane::fuzz_full_strip(data, size);
}
