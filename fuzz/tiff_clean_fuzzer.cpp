// libFuzzer program: the TIFF row: survey, clean, check of the copy, second clean
// (the body is fuzz_tiff_clean in fuzz/entry_points/tiff_clean.cpp).
#include "fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pixelvane::fuzz_tiff_clean(data, size);
}
