// libFuzzer program: the JPEG XL row: survey, clean, check of the copy, second clean
// (the body is fuzz_jxl_clean in fuzz/entry_points/jxl_clean.cpp).
#include "fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pixelvane::fuzz_jxl_clean(data, size);
}
