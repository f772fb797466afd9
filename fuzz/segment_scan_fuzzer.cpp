// Feeds arbitrary bytes to the segment scan as a JPEG file's bytes, then
// builds the leading segments of the stripped copy from what it found. (The
// Exif decode that a failed read runs is exif_decode_fuzzer's business.) One
// container reads input after input, as a run reads file after file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "metadata/img_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static pixelvane::TimgData d(pixelvane::build_traces_and_tags);
    if (d.scan_jpeg_bytes(std::string_view(reinterpret_cast<const char*>(data), size))) {
        d.leading_segments();
        d.drop_all_metadata();
        d.leading_segments();
    }
    return 0;
}
