#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pixelvane::video_test {

std::string be32(std::uint32_t v);
std::string be64(std::uint64_t v);
std::string box(const std::string& type, const std::string& payload);
std::string full_box(const std::string& type, int version, std::uint32_t flags, const std::string& payload);

// One track of a built movie: its samples go in chunks of two, the tracks'
// chunks interleaved in mdat.
struct TrackRecipe {
    std::uint32_t id = 1;
    std::string handler = "vide";
    std::string format = "avc1";
    std::vector<std::string> samples;
    bool co64 = false;
    std::string sample_entry_extra;   // bytes after the sample entry's format
    std::string trak_extra;           // boxes after mdia (udta, meta ...)
    std::vector<std::uint32_t> cdsc;  // a tref 'cdsc' naming these tracks
    int header_version = 0;           // of tkhd and mdhd
};

struct MovieRecipe {
    std::string ftyp = "qt  ";  // empty: no ftyp box
    std::vector<TrackRecipe> tracks;
    bool movie_first = false;
    std::string movie_extra;          // boxes at the end of moov (udta, meta ...)
    std::string before_media;         // top-level boxes before mdat
    std::string after_all;            // top-level boxes after the last of mdat and moov
    bool large_media_header = false;  // mdat with a 64-bit size
    bool media_to_end = false;        // mdat last, with size 0 (needs movie_first)
    std::uint32_t time = 0x5A5A5A5A;  // creation and modification times
    int header_version = 0;           // of mvhd
};

// The movie's bytes.
std::string build_movie(const MovieRecipe& recipe);

// Typical boxes.
std::string user_data(const std::string& text);                           // udta with a location and a make
std::string keys_meta(const std::string& key, const std::string& value);  // meta hdlr mdta, keys, ilst

// A QuickTime text item: size, language, text.
std::string text_item(const std::string& type, const std::string& text);
// An ilst item's data box: its type, a locale of 0, the value.
std::string data_box(std::uint32_t type, const std::string& value);
// A meta box with a keys box and an ilst naming them by index, in order:
// each pair a key and its item's payload (data boxes). The MP4 layout puts
// version and flags before the boxes.
std::string keyed_meta(const std::vector<std::pair<std::string, std::string>>& items, bool full_box_header = false);

}  // namespace pixelvane::video_test
