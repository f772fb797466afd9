// libFuzzer program: the HEIF cleaner: survey, clean, check of the copy, second clean
// (the body is fuzz_heif_clean in fuzz/entry_points/heif_clean.cpp).
#include "fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pixelvane::fuzz_heif_clean(data, size);
}
