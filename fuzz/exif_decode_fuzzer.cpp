// Feeds arbitrary bytes to the Exif decode (directories of either byte order,
// GPS and interoperability directories, maker notes). The first byte picks
// how the rest arrives: even, as an APP1 segment (its two length bytes, then
// the payload) right after a JPEG file's SOI; odd, as a TIFF-structured file.
// One container reads input after input, as a run reads file after file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "metadata/exif/image_info.h"
#include "metadata/img_data.h"

// A crafted block may have the decode copy and format up to its whole work
// budget, a few seconds under the sanitizers. A budget of 256 KiB keeps each
// try near a millisecond. Real camera files use up to about 1.6 MiB (maker
// notes with large arrays), so the fuzzer sees their first entries only; the
// code that runs past the budget is the same code, and the cut-off itself is
// a path worth fuzzing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pixelvane::decode_budget = 256 << 10;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    static pixelvane::TimgData d(pixelvane::build_traces_and_tags);
    if (data[0] % 2 == 0)
        d.read_bytes("\xFF\xD8\xFF\xE1" + rest, pixelvane::file_kind::jpeg);
    else
        d.read_bytes(rest, pixelvane::file_kind::tiff);
    if (const pixelvane::TImageInfo* info = d.exif()) info->tag_text("FocalLengthIn35mmFilm");
    return 0;
}
