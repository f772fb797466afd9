#pragma once

#include <cstdint>

namespace pixelvane::jpeg_marker {

// Marker codes of a JPEG file: the byte that follows an 0xFF.
enum Code : std::uint8_t {
    stuffing = 0x00,  // in entropy-coded data: FF 00 is a data byte FF, not a marker
    tem = 0x01,
    sof0 = 0xC0,
    dht = 0xC4,
    jpg = 0xC8,
    dac = 0xCC,
    rst0 = 0xD0,
    rst7 = 0xD7,
    soi = 0xD8,
    eoi = 0xD9,
    sos = 0xDA,
    dqt = 0xDB,
    dnl = 0xDC,
    dri = 0xDD,
    app0 = 0xE0,   // JFIF, JFXX
    app1 = 0xE1,   // Exif, XMP
    app2 = 0xE2,   // ICC profile, FlashPix, MPF
    app13 = 0xED,  // Photoshop resources, IPTC
    app14 = 0xEE,  // Adobe
    app15 = 0xEF,
    com = 0xFE,
    fill = 0xFF,  // the byte every marker starts with, also a fill byte
};

// The leading metadata segments a classic strip skips: at most one of each,
// in this order, right after SOI.
inline constexpr Code classic_skip_order[] = {app0, app1, app13, com};

}  // namespace pixelvane::jpeg_marker
