#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pixelvane::test {

// Big-endian 16-bit value as two bytes.
std::string be16(unsigned v);

// A marker segment: FF, marker, big-endian length (payload + 2), payload.
std::string segment(int marker, const std::string& payload);

// An APP1 segment holding "Exif\0\0" and a minimal little-endian TIFF header
// whose first directory has no entries.
std::string exif_app1();

// A small baseline JPEG made by libjpeg (no JFIF header): SOI, DQT, SOF, DHT,
// SOS, the scan, EOI. Pixels are a fixed pattern.
std::string tiny_jpeg(int width = 16, int height = 16);

// How coded_jpeg codes its picture: the colour space of the data and what
// tells a decoder about it (an Adobe APP14 segment, the component ids).
enum class Coding {
    ycbcr,        // 3 components, ids 1, 2, 3
    grey,         // 1 component
    rgb_adobe,    // 3 components 'R', 'G', 'B' and an Adobe segment with transform 0
    rgb_ids,      // 3 components 'R', 'G', 'B', no Adobe segment
    cmyk,         // 4 components, Adobe transform 0
    ycck,         // 4 components, Adobe transform 2
    progressive,  // ycbcr in progressive scans, with tables between them
};

// A JPEG made by libjpeg in the given coding, without a JFIF header.
std::string coded_jpeg(Coding coding, int width = 16, int height = 16);

// SOI, the given segments, then tiny_jpeg's bytes after its SOI.
std::string jpeg_with(const std::vector<std::string>& segments, int width = 16, int height = 16);

// Decodes a JPEG file to its pixels (RGB or grey, row by row).
std::vector<std::uint8_t> decode_pixels(const std::string& path);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// A fresh folder under the system's temporary directory, removed with what
// it holds when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Points TMPDIR at a fresh folder for the object's life, so that a test sees
// what a run leaves in its temporary folder; empty() tells whether it holds
// nothing. The earlier TMPDIR comes back afterwards.
class TmpdirOverride {
public:
    explicit TmpdirOverride(const std::string& folder);
    ~TmpdirOverride();
    TmpdirOverride(const TmpdirOverride&) = delete;
    TmpdirOverride& operator=(const TmpdirOverride&) = delete;
    bool empty() const;

private:
    std::string folder_;
    std::string saved_;
    bool was_set_ = false;
};

// The folder of real camera files, or empty when it is not there.
std::string corpus_dir();

// Every file of the corpus folder whose extension is one of exts (lower case).
std::vector<std::string> corpus_files(const std::vector<std::string>& exts);

}  // namespace pixelvane::test
