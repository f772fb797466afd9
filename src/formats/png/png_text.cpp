/*
 * Splits the data of a text chunk into keyword and text, and unpacks metadata stored in such
 * texts. read_text_chunk cuts at the first NUL and passes the rest to the reader for the chunk
 * type; compressed text goes through inflate_capped. The keyword's TextRole tells what the text
 * holds: a raw profile is laid out for decode_raw_profile, whose bytes suit exif_from_profile or
 * iim_from_profile. The functions share no state, and those returning an optional answer none for
 * input they cannot follow.
 */
#include "formats/png/png_text.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include "base/ascii_text.h"

namespace pixelvane::png {

namespace {

struct KeywordRow {
    std::string_view keyword;
    TextRole role;
};

// clang-format off
constexpr KeywordRow keyword_rows[] = {
    {.keyword = "Raw profile type exif", .role = TextRole::exif_profile},
    {.keyword = "Raw profile type APP1", .role = TextRole::exif_profile},
    {.keyword = "Raw profile type xmp",  .role = TextRole::xmp_profile},
    {.keyword = "Raw profile type iptc", .role = TextRole::iptc_profile},
    {.keyword = "XML:com.adobe.xmp",     .role = TextRole::xmp_packet},
};
// clang-format on
static_assert(std::size(keyword_rows) == 5);

// The compression method of zTXt and iTXt: zlib's deflate.
constexpr char deflate_method = 0;

// The iTXt compression flag of a compressed text.
constexpr char compressed_flag = 1;

// How much inflate_capped asks zlib for at a time.
constexpr std::size_t inflate_step = std::size_t(1) << 16;

// The cast keeps bytes from 0x80 up positive where char is signed; without it the shifts and sums
// below would work on sign-extended values.
std::uint8_t u8(std::string_view v, std::size_t i) { return std::uint8_t(v[i]); }

// Big-endian. The caller must have checked that four bytes are present at this position.
std::size_t read_be32(std::string_view v, std::size_t at) {
    return std::size_t(u8(v, at)) << 24 | std::size_t(u8(v, at + 1)) << 16 | std::size_t(u8(v, at + 2)) << 8 |
           std::size_t(u8(v, at + 3));
}

int hex_value(char c) {
    if (ascii::is_digit(c)) return c - '0';
    const char lower = ascii::to_lower(c);
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

// The text after the NUL that ends the field starting at from, or none
// without such a NUL.
std::optional<std::size_t> after_nul(std::string_view data, std::size_t from) {
    const std::size_t nul = data.find('\0', from);
    if (nul == std::string_view::npos) return std::nullopt;
    // May equal data.size() when the NUL is the last byte; substr accepts that position, so the
    // field after it is empty rather than missing.
    return nul + 1;
}

std::optional<std::string> ztxt_text(std::string_view rest) {
    if (rest.empty() || rest[0] != deflate_method) return std::nullopt;
    return inflate_capped(rest.substr(1), max_text_size);
}

// After the keyword's NUL: compression flag, method, language tag, NUL,
// translated keyword, NUL, text.
std::optional<std::string> itxt_text(std::string_view rest) {
    if (rest.size() < 2) return std::nullopt;
    const char flag = rest[0];
    const char method = rest[1];
    const std::optional<std::size_t> after_language = after_nul(rest, 2);
    if (!after_language) return std::nullopt;
    const std::optional<std::size_t> text_at = after_nul(rest, *after_language);
    if (!text_at) return std::nullopt;
    const std::string_view text = rest.substr(*text_at);
    // Any flag but 1 is read as plain text, and the method byte is then not looked at.
    if (flag != compressed_flag) return std::string(text);
    if (method != deflate_method) return std::nullopt;
    return inflate_capped(text, max_text_size);
}

}  // namespace

TextRole text_role(std::string_view keyword) {
    for (const KeywordRow& row : keyword_rows)
        if (ascii::equal_ignoring_case(row.keyword, keyword)) return row.role;
    return TextRole::text;
}

std::string_view text_keyword(std::string_view data) {
    // Without a NUL, find gives npos, the largest value, so min falls back to 79 and substr
    // shortens that to the data there is.
    return data.substr(0, std::min(data.find('\0'), max_keyword_size));
}

TextChunk read_text_chunk(std::string_view type, std::string_view data) {
    TextChunk chunk;
    chunk.keyword = std::string(text_keyword(data));
    chunk.latin1 = type != "iTXt";
    const std::optional<std::size_t> rest_at = after_nul(data, 0);
    // Without a NUL the chunk still gets its keyword, but no text.
    if (!rest_at) return chunk;
    const std::string_view rest = data.substr(*rest_at);
    if (type == "tEXt") {
        chunk.text = std::string(rest);
    } else if (type == "zTXt") {
        chunk.text = ztxt_text(rest);
    } else if (type == "iTXt") {
        chunk.text = itxt_text(rest);
    }
    return chunk;
}

std::optional<std::string> inflate_capped(std::string_view compressed, std::size_t cap) {
    z_stream z{};
    if (::inflateInit(&z) != Z_OK) return std::nullopt;
    // Frees zlib's state on each return path below. It is set up only once inflateInit has
    // succeeded.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, ::inflateEnd);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    for (;;) {
        // held is at most cap here, since a longer output has already returned, so step is at
        // least 1. With a cap of 100000 the steps are 65536, then 34465, which makes 100001 bytes
        // at most.
        const std::size_t held = out.size();
        // One byte past the cap tells a text that would exceed it.
        const std::size_t step = std::min(inflate_step, cap + 1 - held);
        out.resize(held + step);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + held);
        z.avail_out = static_cast<uInt>(step);
        const int r = ::inflate(&z, Z_NO_FLUSH);
        // Cuts off the part of the step zlib did not fill, so that out.size() counts real output
        // in the cap check and on the next round.
        out.resize(held + step - z.avail_out);
        if (out.size() > cap) return std::nullopt;
        if (r == Z_STREAM_END) return out;
        // Z_BUF_ERROR with output room left: the stream is cut short.
        if (r != Z_OK || (z.avail_in == 0 && z.avail_out != 0)) return std::nullopt;
    }
}

std::string latin1_to_utf8(std::string_view text) {
    constexpr std::uint8_t first_non_ascii = 0x80;
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const std::uint8_t b = std::uint8_t(c);
        if (b < first_non_ascii) {
            out += c;
            continue;
        }
        // Each byte from 0x80 up becomes two: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out += char(0xC0 | b >> 6);
        out += char(0x80 | (b & 0x3F));
    }
    return out;
}

std::optional<std::string> decode_raw_profile(std::string_view text) {
    // No profile holds more bytes than its text has room for in hexadecimal,
    // which also keeps the length's digits from overflowing.
    constexpr std::size_t max_length_digits = 10;
    std::size_t pos = 0;
    const auto skip_blanks = [&] {
        while (pos < text.size() && ascii::is_blank(text[pos])) ++pos;
    };
    if (text.empty() || text[0] != '\n') return std::nullopt;
    skip_blanks();
    const std::size_t name_end = text.find('\n', pos);
    if (name_end == std::string_view::npos) return std::nullopt;
    pos = name_end;
    skip_blanks();
    std::size_t length = 0;
    std::size_t digits = 0;
    for (; pos < text.size() && ascii::is_digit(text[pos]); ++pos, ++digits) {
        // Ten digits are accepted and an eleventh refuses the profile, leading zeros included.
        if (digits == max_length_digits) return std::nullopt;
        length = length * 10 + std::size_t(text[pos] - '0');
    }
    if (digits == 0) return std::nullopt;
    // Two digits make one byte, so a 200-character text claiming 4000000000 bytes reserves only
    // 100.
    length = std::min(length, text.size() / 2);
    std::string out;
    out.reserve(length);
    // The first digit of a pair, waiting for its second, or -1 between pairs. For "45", high
    // becomes 4, then 4 << 4 | 5 gives 0x45. A blank between the two leaves it waiting.
    int high = -1;
    for (; pos < text.size() && out.size() < length; ++pos) {
        if (ascii::is_blank(text[pos])) continue;
        const int v = hex_value(text[pos]);
        // Only characters before the length is reached are checked; whatever follows the last byte
        // is ignored.
        if (v < 0) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out += char(high << 4 | v);
            high = -1;
        }
    }
    // A single digit left over at the end of the text is dropped.
    return out;
}

std::string_view exif_from_profile(std::string_view profile) {
    // The explicit size keeps the two NULs, at which the bare literal would otherwise end.
    constexpr std::string_view exif_header("Exif\0\0", 6);
    return profile.substr(0, exif_header.size()) == exif_header ? profile.substr(exif_header.size()) : profile;
}

std::optional<std::string> iim_from_profile(std::string_view profile) {
    // Photoshop image resources: "8BIM", resource id (2), a Pascal name
    // padded to an even size, data size (4), the data padded to an even size.
    constexpr std::string_view photoshop_header("Photoshop 3.0\0", 14);
    constexpr std::string_view resource_type = "8BIM";
    constexpr unsigned iptc_resource = 0x0404;
    constexpr std::size_t id_size = 2;
    constexpr std::size_t size_size = 4;
    if (profile.substr(0, photoshop_header.size()) == photoshop_header) profile.remove_prefix(photoshop_header.size());
    if (profile.substr(0, resource_type.size()) != resource_type) return std::string(profile);
    std::size_t pos = 0;
    // The smallest resource header takes 4 + 2 + 2 + 4 = 12 bytes, with an empty name. This bound
    // covers reading the id and the name's length byte; the size field is checked again once the
    // name's real length is known.
    while (pos + resource_type.size() + id_size + 2 + size_size <= profile.size() &&
           profile.substr(pos, resource_type.size()) == resource_type) {
        const std::size_t id_at = pos + resource_type.size();
        const unsigned id = unsigned(u8(profile, id_at)) << 8 | u8(profile, id_at + 1);
        const std::size_t name_at = id_at + id_size;
        // The length byte plus the name, rounded up to even: a length of 0 takes 2 bytes, 3 takes
        // 4, and 4 takes 6.
        const std::size_t name_size = (std::size_t(u8(profile, name_at)) + 2) & ~std::size_t(1);
        const std::size_t size_at = name_at + name_size;
        if (size_at + size_size > profile.size()) return std::nullopt;
        const std::size_t data_size = read_be32(profile, size_at);
        const std::size_t data_at = size_at + size_size;
        // data_at is within the profile after the check above, so the subtraction cannot wrap,
        // whereas adding a large data_size to data_at could where size_t is 32 bits.
        if (data_size > profile.size() - data_at) return std::nullopt;
        if (id == iptc_resource) return std::string(profile.substr(data_at, data_size));
        // Data of 5 bytes advances by 6. If the last padding byte is absent, pos lands one past
        // the end and the loop's size test stops before substr is called.
        pos = data_at + ((data_size + 1) & ~std::size_t(1));
    }
    return std::nullopt;
}

}  // namespace pixelvane::png
