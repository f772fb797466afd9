// The Exif decode over arbitrary bytes (directories of either byte order,
// GPS and interoperability directories, maker notes). The first byte picks
// how the rest arrives: even, as an APP1 segment (its two length bytes, then
// the payload) right after a JPEG file's SOI; odd, as a TIFF-structured file.
// One container reads input after input, as a run reads file after file.
#include <string>

#include "fuzz_entry_points.h"
#include "metadata/exif/image_info.h"
#include "metadata/img_data.h"

namespace pixelvane {

int fuzz_exif_decode(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    static TimgData d(build_traces_and_tags);
    if (data[0] % 2 == 0)
        d.read_bytes("\xFF\xD8\xFF\xE1" + rest, FileKind::jpeg);
    else
        d.read_bytes(rest, FileKind::tiff);
    if (const TImageInfo* info = d.exif()) info->tag_text("FocalLengthIn35mmFilm");
    return 0;
}

}  // namespace pixelvane
