#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "byte_builder.h"

// Marker segments of each kind the JPEG tests place in front of a picture,
// and a picture split into its segments and its image data.
namespace pixelvane::test::jpeg {

inline const std::string jfif = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
// The same header with a 1 x 1 thumbnail (3 bytes of RGB).
inline const std::string jfif_thumb =
    segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\x01\x01\xAA\xBB\xCC", 17));
inline const std::string icc = segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(40, 'p'));
inline const std::string adobe = segment(0xEE, std::string("Adobe\0\x64\0\0\0\0\x01", 12));
inline const std::string xmp = segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42));
inline const std::string ext_xmp = segment(0xE1, std::string("http://ns.adobe.com/xmp/extension/\0rest", 39));
inline const std::string com = segment(0xFE, "a comment");
inline const std::string jfxx = segment(0xE0, std::string("JFXX\0\x10thumbnail", 15));
inline const std::string other_app0 = segment(0xE0, "AVI1");
inline const std::string fpxr = segment(0xE2, std::string("FPXR\0\0\0\x01", 8));
inline const std::string mpf = segment(0xE2, std::string("MPF\0MM\0\x2A", 8));
inline const std::string app3 = segment(0xE3, "META");
inline const std::string ducky = segment(0xEC, "Ducky");
inline const std::string app15 = segment(0xEF, "app15");
inline const std::string other_app14 = segment(0xEE, "NotAdobe");

// One Photoshop image resource: "8BIM", id, an empty name (its length byte
// and a pad byte), data size, the data padded to an even size.
inline std::string resource(unsigned id, const std::string& data) {
    std::string r = "8BIM" + be16(id) + std::string(2, '\0') + be16(unsigned(data.size() >> 16)) +
                    be16(unsigned(data.size() & 0xFFFF)) + data;
    if (data.size() % 2) r += '\0';
    return r;
}
// An APP13 "Photoshop 3.0" 00 block holding the given bytes.
inline std::string photoshop_block(const std::string& resources) {
    return segment(0xED, std::string("Photoshop 3.0\0", 14) + resources);
}
// An APP13 block with one resource of 4 bytes.
inline std::string photoshop(unsigned id) { return photoshop_block(resource(id, "\x1C\x02\x05x")); }
inline const std::string iptc = photoshop(0x0404);
inline const std::string ps_thumb = photoshop(0x040C);

// An Exif segment with Make and, unless 0, Orientation in its first
// directory (little-endian).
inline std::string exif_with(int orientation) {
    std::string d("Exif\0\0II\x2A\0\x08\0\0\0", 14);
    d += std::string(orientation ? "\x02\0" : "\x01\0", 2);
    d += std::string("\x0F\x01\x02\0\x04\0\0\0Cam\0", 12);  // Make "Cam"
    if (orientation) d += std::string("\x12\x01\x03\0\x01\0\0\0", 8) + char(orientation) + std::string(3, '\0');
    d += std::string(4, '\0');
    return segment(0xE1, d);
}

// A JPEG made by libjpeg, split into its table and frame segments and its
// image data (SOS to EOI).
struct Picture {
    std::vector<std::string> tables;
    std::string image;
};

inline Picture split(const std::string& jpeg) {
    Picture p;
    std::size_t pos = 2;
    while (static_cast<unsigned char>(jpeg[pos + 1]) != 0xDA) {
        const std::size_t n = 2 + (std::size_t(static_cast<unsigned char>(jpeg[pos + 2])) << 8 |
                                   static_cast<unsigned char>(jpeg[pos + 3]));
        p.tables.push_back(jpeg.substr(pos, n));
        pos += n;
    }
    p.image = jpeg.substr(pos);
    return p;
}

inline std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += p;
    return out;
}

}  // namespace pixelvane::test::jpeg
