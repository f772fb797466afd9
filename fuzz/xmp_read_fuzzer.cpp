// libFuzzer program: the XMP reader and both rewriters
// (the body is fuzz_xmp_read in fuzz/entry_points/xmp_read.cpp).
#include "fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pixelvane::fuzz_xmp_read(data, size);
}
