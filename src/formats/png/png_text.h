#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The text chunks of PNG files (tEXt, zTXt, iTXt) and the metadata they
// carry: plain entries, XMP packets, and the "raw profiles" some writers
// store Exif, XMP and IPTC in.
namespace pixelvane::png {

// The largest text a chunk is read for: a compressed text inflates to at
// most this much, and a larger chunk is named by its keyword but not read.
inline constexpr std::size_t max_text_size = std::size_t(16) << 20;

// A keyword is 1 to 79 Latin-1 characters followed by a NUL.
inline constexpr std::size_t max_keyword_size = 79;

// What a text chunk holds, as its keyword says.
enum class TextRole : std::uint8_t {
    text,          // a text entry
    exif_profile,  // a raw profile holding Exif
    xmp_profile,   // a raw profile holding an XMP packet
    iptc_profile,  // a raw profile holding IPTC, bare or in Photoshop resources
    xmp_packet,    // an XMP packet as the text itself
};

// The keywords are compared ignoring the case of A-Z.
TextRole text_role(std::string_view keyword);

// The keyword at the start of a text chunk's data: the bytes before the
// first NUL, at most max_keyword_size of them. The first
// max_keyword_size + 1 bytes of the data are enough.
std::string_view text_keyword(std::string_view data);

// A text chunk's keyword and text.
struct TextChunk {
    std::string keyword;              // as stored (Latin-1)
    std::optional<std::string> text;  // inflated; none when damaged or above max_text_size
    bool latin1 = false;              // tEXt and zTXt texts are Latin-1, iTXt texts UTF-8
};

// Reads the data of a tEXt, zTXt or iTXt chunk:
//   tEXt: keyword, 0, text
//   zTXt: keyword, 0, compression method (0), zlib stream of the text
//   iTXt: keyword, 0, compression flag (0 or 1), compression method (0),
//         language tag, 0, translated keyword, 0, text (a zlib stream when
//         the flag is 1)
TextChunk read_text_chunk(std::string_view type, std::string_view data);

// A zlib stream inflated, or none when it is damaged, cut short, or would
// inflate to more than cap bytes.
std::optional<std::string> inflate_capped(std::string_view compressed, std::size_t cap);

std::string latin1_to_utf8(std::string_view text);

// The bytes of a raw profile: "\n" name "\n" length (decimal, padded with
// spaces) "\n", then the bytes in hexadecimal, in lines. Blanks between the
// digits are passed over; a profile with fewer digits than its length gives
// the bytes it has. None when the text is not laid out so.
std::optional<std::string> decode_raw_profile(std::string_view text);

// The TIFF structure in a raw Exif profile: the profile without a leading
// "Exif" 00 00.
std::string_view exif_from_profile(std::string_view profile);

// The IPTC-IIM datasets in a raw IPTC profile. A profile holding Photoshop
// image resources ("8BIM" ..., possibly after "Photoshop 3.0" 00) gives the
// data of resource 0x0404, or none without it; any other profile is taken as
// bare datasets.
std::optional<std::string> iim_from_profile(std::string_view profile);

}  // namespace pixelvane::png
