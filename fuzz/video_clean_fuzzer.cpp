// libFuzzer program: the QuickTime/MP4 cleaner: survey, clean, check of the copy, second clean
// (the body is fuzz_video_clean in fuzz/entry_points/video_clean.cpp).
#include "fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pixelvane::fuzz_video_clean(data, size);
}
