#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pixelvane {

class TImageInfo;

// Decoder of one MakerNote entry: recognises the camera maker from the Exif
// make, picks the maker's tag table and layout, and runs the maker-note walk
// of the TImageInfo. Lives for one MakerNote entry.
class TmsInfo {
public:
    bool is_tiff = false;
    TImageInfo& image_info;
    // 1-based block position of the note's first byte; 16 more in a TIFF file
    // once decode_maker_note has run, so that position - 9 is the TIFF header
    // in either kind of file.
    std::int64_t maker_note_origin = 0;  // wide enough for any 32-bit position plus the TIFF shift

    TmsInfo(bool is_tiff, TImageInfo& image_info);

    // True when the make was recognised (whatever the walk then found).
    bool decode_maker_note(TImageInfo& image_info);
};

// The TImageInfo that decode_maker_note last worked for on this thread. The
// Canon formatters add their named tags to it, since a formatter receives
// only a text. Set at the start of every decode_maker_note and never cleared.
inline thread_local TImageInfo* current_image_info = nullptr;

// The key a maker-note layout is found by: the first five letters of the
// Exif make in capitals (A-Z only), so "Minolta" and "MINOLTA CO.,LTD" share
// one.
inline constexpr std::size_t make_key_size = 5;
std::string make_key(const std::string& make);

// The name of the maker whose notes the make's key selects, as people know
// it ("Nikon" for "NIKON CORPORATION", "Epson" for a SEIKO EPSON make);
// nothing when no maker-note layout has that key.
std::optional<std::string_view> maker_display_name(const std::string& make);

// Maker-note hand-off of the directory walk: decodes info.maker_note_bytes by
// the camera make into info's tags and maker_note_trace. Never throws.
void decode_maker_note_entry(TImageInfo& info);

}  // namespace pixelvane
