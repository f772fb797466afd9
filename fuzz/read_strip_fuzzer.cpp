// Feeds arbitrary bytes through everything a dropped file meets: the segment
// scan (or the TIFF block), the Exif, maker-note and IPTC decoders, the drops
// and the stripped-copy writer. The first byte picks the file's extension.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "metadata/format_error.h"
#include "metadata/img_data.h"
#include "metadata/iptc/iptc_data.h"

namespace {

std::string work_dir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/pixelvane-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const extensions[] = {".jpg", ".tif", ".nef", ".jpeg"};
    const std::string source = work_dir() + "/input" + extensions[data[0] % 4];
    const std::string target = work_dir() + "/out.jpg";
    std::FILE* f = std::fopen(source.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    pixelvane::TimgData d(255);
    if (d.read_metadata(source)) {
        pixelvane::iptc_listing(d);
        d.drop_all_metadata();
        try {
            d.save_jpeg_copy(target);
        } catch (const pixelvane::format_error&) {
            // Files whose JPEG header libjpeg refuses are not written.
        }
    }
    ::unlink(target.c_str());
    ::unlink(source.c_str());
    return 0;
}
