// libFuzzer program: any format the registry recognises: survey, clean, check
// of the copy, second clean (the body is fuzz_registry_clean in
// fuzz/entry_points/registry_clean.cpp).
#include "fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pixelvane::fuzz_registry_clean(data, size);
}
