// libFuzzer program: any format the registry recognises, cleaned keeping the
// groups the first byte picks: the kept Exif holds only what they keep, and a
// second clean changes nothing (the body is fuzz_keep_clean in
// fuzz/entry_points/keep_clean.cpp).
#include "fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pixelvane::fuzz_keep_clean(data, size);
}
