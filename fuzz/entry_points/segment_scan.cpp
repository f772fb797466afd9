// The segment scan over arbitrary bytes as a JPEG file's bytes, then the
// leading segments of the stripped copy built from what it found. (The Exif
// decode that a failed read runs is exif_decode's business.) One container
// reads input after input, as a run reads file after file.
#include <string_view>

#include "fuzz_entry_points.h"
#include "metadata/img_data.h"

namespace pixelvane {

int fuzz_segment_scan(const std::uint8_t* data, std::size_t size) {
    static TimgData d(build_traces_and_tags);
    if (d.scan_jpeg_bytes(std::string_view(reinterpret_cast<const char*>(data), size))) {
        d.leading_segments();
        d.drop_all_metadata();
        d.leading_segments();
    }
    return 0;
}

}  // namespace pixelvane
