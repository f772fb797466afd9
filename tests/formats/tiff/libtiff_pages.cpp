/*
 * Decodes TIFF bytes with libtiff into DecodedPage values and lists their tags with exiftool, so
 * tests can compare a file before and after cleaning. The decoders write the bytes to a temporary
 * file, open it by path and pass the handle to read_page for each directory they visit. The tag
 * functions run exiftool on the bytes, keep the lines that start with a group and split them into
 * name and value. A file libtiff cannot open gives an empty result, not an error.
 */
#include "libtiff_pages.h"

#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "exiftool.h"

namespace pixelvane::test {

namespace {

// A file under the system's temporary folder holding the bytes, removed
// with the object.
class TempFile {
public:
    // If no file can be created, path_ stays empty; TIFFOpen then fails and the decoders return no
    // pages.
    explicit TempFile(const std::string& bytes) {
        // mkstemp writes the final name over the X characters, so this has to be a writable array.
        char name[] = "/tmp/pixelvane-tiff-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) return;
        path_ = name;
        std::size_t done = 0;
        // write may take fewer bytes than it is offered, so the loop continues from the count
        // already done.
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
    // A copy would hold the same path, and the first of the two to be destroyed would delete the
    // file under the other.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Returns the decompressed bytes of each strip or tile before any colour conversion. A chunk that
// fails to decode becomes "?", which keeps the later ones at their own index.
std::vector<std::string> read_chunks(TIFF* tif) {
    std::vector<std::string> chunks;
    const bool tiled = TIFFIsTiled(tif) != 0;
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    const std::uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::string buffer(std::size_t(size > 0 ? size : 0), '\0');
    for (std::uint32_t i = 0; i < n; ++i) {
        const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, i, buffer.data(), size)
                                   : TIFFReadEncodedStrip(tif, i, buffer.data(), size);
        // The last strip is often shorter than the others, so only the bytes actually decoded are
        // taken from the shared buffer.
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
    // libtiff owns the memory behind icc, so the profile is copied while this directory is still
    // current.
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc)
        page.icc.assign(static_cast<const char*>(icc), icc_size);
    std::uint16_t orientation = 0;
    // TIFFGetField succeeds only when the tag is in the file; otherwise page.orientation keeps its
    // initial value.
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation)) page.orientation = orientation;
    char message[1024];
    // Layouts that libtiff cannot turn into RGBA leave rgba empty, and such pages can be compared
    // by their chunks alone.
    if (TIFFRGBAImageOK(tif, message)) {
        // Widening before multiplying avoids 32-bit overflow: 70000 x 70000 is 4.9 billion, more
        // than a uint32_t holds.
        page.rgba.resize(std::size_t(page.width) * page.height);
        if (!TIFFReadRGBAImageOriented(tif, page.width, page.height, page.rgba.data(), ORIENTATION_TOPLEFT, 0))
            page.rgba.clear();
    }
    return page;
}

}  // namespace

std::vector<DecodedPage> decode_pages(const std::string& bytes) {
    // The handlers are global to libtiff, so its messages stay off for the rest of the program.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    const TempFile file(bytes);
    std::vector<DecodedPage> pages;
    TIFF* tif = TIFFOpen(file.path().c_str(), "r");
    if (!tif) return pages;
    // TIFFOpen has already read the first directory, so it is used before TIFFReadDirectory moves
    // to the next.
    do {
        pages.push_back(read_page(tif));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

std::vector<DecodedPage> decode_sub_images(const std::string& bytes) {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    const TempFile file(bytes);
    std::vector<DecodedPage> sub_images;
    TIFF* tif = TIFFOpen(file.path().c_str(), "r");
    if (!tif) return sub_images;
    // Each page is selected by index because TIFFSetSubDirectory leaves the main chain, so
    // TIFFReadDirectory could not be relied on to reach the next page.
    for (tdir_t page = 0; TIFFSetDirectory(tif, page); ++page) {
        std::uint16_t count = 0;
        toff_t* found = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &found) || !found) continue;
        // found points into memory of the current directory, which is released when the first
        // sub-image is selected, so the offsets are copied beforehand.
        const std::vector<toff_t> offsets(found, found + count);
        for (const toff_t offset : offsets)
            if (TIFFSetSubDirectory(tif, offset)) sub_images.push_back(read_page(tif));
    }
    TIFFClose(tif);
    return sub_images;
}

std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exiftool_available() { return test::exiftool_installed(); }

namespace {

// exiftool's lines ("[Group]   TagName     : value") for the bytes, with the
// given extra options.
std::vector<std::string> exiftool_lines(const std::string& bytes, const std::string& options) {
    // -G1: the family 1 group ("[IFD0]", "[ExifIFD]", "[XMP-dc]" ...), -s:
    // tag names rather than descriptions.
    std::vector<std::string> args = {"-q", "-q", "-a", "-u", "-G1", "-s"};
    if (!options.empty()) args.push_back(options);
    std::vector<std::string> lines;
    std::istringstream in(test::run_exiftool_on_bytes(args, bytes).out);
    // Dropping lines without a bracketed group ensures that split_line finds its ']'.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '[' && line.find(']') != std::string::npos) lines.push_back(line);
    return lines;
}

// "Group:Name" and the value of one of exiftool's lines.
std::pair<std::string, std::string> split_line(const std::string& line) {
    const std::size_t close = line.find(']');
    std::istringstream rest(line.substr(close + 1));
    std::string name;
    rest >> name;
    // The search starts after the group and takes the first " : ", so a value may contain one
    // itself. "[IFD0] Orientation : 6" gives "IFD0:Orientation" and "6".
    const std::size_t colon = line.find(" : ", close);
    return {line.substr(1, close - 1) + ":" + name, colon == std::string::npos ? "" : line.substr(colon + 3)};
}

}  // namespace

// Tags that occur more than once stay in the list, in exiftool's order.
std::vector<std::string> exiftool_tags(const std::string& bytes) {
    std::vector<std::string> tags;
    for (const std::string& line : exiftool_lines(bytes, "")) tags.push_back(split_line(line).first);
    return tags;
}

// With -n the values are raw numbers instead of descriptions. insert does not overwrite, so the
// first value of a repeated tag is the one kept.
std::map<std::string, std::string> exiftool_values(const std::string& bytes) {
    std::map<std::string, std::string> values;
    for (const std::string& line : exiftool_lines(bytes, "-n")) values.insert(split_line(line));
    return values;
}

}  // namespace pixelvane::test
