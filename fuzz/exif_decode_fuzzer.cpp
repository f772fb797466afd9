// libFuzzer program: the Exif decode, as an APP1 segment or a TIFF file
// (the body is fuzz_exif_decode in fuzz/entry_points/exif_decode.cpp).
#include "fuzz_entry_points.h"
#include "metadata/exif/image_info.h"

// Real camera files use up to about 1.6 MiB of decode work (maker notes with
// large arrays), so the fuzzer sees their first entries only; the code that
// runs past the budget is the same code, and the cut-off itself is a path
// worth fuzzing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pixelvane::decode_budget = pixelvane::fuzz_exif_decode_budget;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pixelvane::fuzz_exif_decode(data, size);
}
