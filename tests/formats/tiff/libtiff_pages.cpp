#include "libtiff_pages.h"

#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace pixelvane::test {

namespace {

// A file under the system's temporary folder holding the bytes, removed
// with the object.
class TempFile {
public:
    explicit TempFile(const std::string& bytes) {
        char name[] = "/tmp/pixelvane-tiff-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) return;
        path_ = name;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        ::close(fd);
    }
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::vector<std::string> read_chunks(TIFF* tif) {
    std::vector<std::string> chunks;
    const bool tiled = TIFFIsTiled(tif) != 0;
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    const std::uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::string buffer(std::size_t(size > 0 ? size : 0), '\0');
    for (std::uint32_t i = 0; i < n; ++i) {
        const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, i, buffer.data(), size)
                                   : TIFFReadEncodedStrip(tif, i, buffer.data(), size);
        chunks.push_back(got < 0 ? std::string("?") : buffer.substr(0, std::size_t(got)));
    }
    return chunks;
}

DecodedPage read_page(TIFF* tif) {
    DecodedPage page;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
    page.chunks = read_chunks(tif);
    std::uint32_t icc_size = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc)
        page.icc.assign(static_cast<const char*>(icc), icc_size);
    std::uint16_t orientation = 0;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation)) page.orientation = orientation;
    char message[1024];
    if (TIFFRGBAImageOK(tif, message)) {
        page.rgba.resize(std::size_t(page.width) * page.height);
        if (!TIFFReadRGBAImageOriented(tif, page.width, page.height, page.rgba.data(), ORIENTATION_TOPLEFT, 0))
            page.rgba.clear();
    }
    return page;
}

}  // namespace

std::vector<DecodedPage> decode_pages(const std::string& bytes) {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    const TempFile file(bytes);
    std::vector<DecodedPage> pages;
    TIFF* tif = TIFFOpen(file.path().c_str(), "r");
    if (!tif) return pages;
    do {
        pages.push_back(read_page(tif));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exiftool_available() { return std::system("command -v exiftool >/dev/null 2>&1") == 0; }

std::vector<std::string> exiftool_tags(const std::string& bytes) {
    const TempFile file(bytes);
    // -G1: the family 1 group ("[IFD0]", "[ExifIFD]", "[XMP-dc]" ...), -s:
    // tag names rather than descriptions.
    const std::string command = "exiftool -q -q -a -u -G1 -s '" + file.path() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::string> tags;
    if (!pipe) return tags;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    ::pclose(pipe);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // "[Group]      TagName        : value"
        const std::size_t close = line.find(']');
        if (line.empty() || line[0] != '[' || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string name;
        rest >> name;
        tags.push_back(line.substr(1, close - 1) + ":" + name);
    }
    return tags;
}

}  // namespace pixelvane::test
