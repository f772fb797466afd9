/*
 * Builds PNG bytes by hand and reads them back, so a test can spell out a file chunk by chunk and
 * compare results byte for byte. The chunk makers lay out a payload and pass it to chunk(), which
 * adds length and CRC; png_file() joins the chunks behind the signature. The profile, TIFF and
 * IPTC makers return bare payloads that still need a chunk around them. Reading back goes through
 * each_chunk(), which takes the lengths as it finds them, or through libpng for pixels.
 */
#include "png_builder.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>

namespace pixelvane::png_test {

namespace {

constexpr std::string_view signature("\x89PNG\r\n\x1A\n", 8);

// The caller must ensure that at + 4 bytes exist. Going through uint8_t keeps a byte such as 0x89
// from sign-extending over the higher ones.
std::uint32_t read_be32(std::string_view v, std::size_t at) {
    return std::uint32_t(std::uint8_t(v[at])) << 24 | std::uint32_t(std::uint8_t(v[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(v[at + 2])) << 8 | std::uint32_t(std::uint8_t(v[at + 3]));
}

std::string be16(unsigned v) { return {char(v >> 8 & 0xFF), char(v & 0xFF)}; }

// Calls visit(type, data) for each chunk of a well-formed file until IEND.
template <typename Visit>
void each_chunk(std::string_view png, Visit visit) {
    std::size_t pos = signature.size();
    // 12 is the size of an empty chunk: length, type and CRC, 4 bytes each.
    while (pos + 12 <= png.size()) {
        const std::uint32_t length = read_be32(png, pos);
        const std::string_view type = png.substr(pos + 4, 4);
        // IEND is visited too, before the walk stops. A visitor returns false to stop early.
        if (!visit(type, png.substr(pos + 8, length))) return;
        if (type == "IEND") return;
        pos += 12 + std::size_t(length);
    }
}

}  // namespace

std::string be32(std::uint32_t v) {
    return {char(v >> 24 & 0xFF), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
}

std::string chunk(std::string_view type, std::string_view data) {
    // The CRC covers type and data but not the length, so those two are joined first.
    std::string body = std::string(type) + std::string(data);
    const uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return be32(std::uint32_t(data.size())) + body + be32(std::uint32_t(crc));
}

std::string with_bad_crc(std::string chunk_bytes) {
    // Flipping one bit guarantees a different CRC whatever it was; chunk_bytes must not be empty.
    chunk_bytes.back() = char(chunk_bytes.back() ^ 0x01);
    return chunk_bytes;
}

std::string png_file(const std::vector<std::string>& chunks) {
    std::string out(signature);
    for (const std::string& c : chunks) out += c;
    return out;
}

// The 13 data bytes make a 25-byte chunk, so after the 8-byte signature the next chunk starts at
// offset 33.
std::string ihdr() {
    // width, height, bit depth 8, colour type 0 (grey), compression,
    // filter, no interlace
    return chunk("IHDR", be32(2) + be32(2) + std::string("\x08\x00\x00\x00\x00", 5));
}

std::string idat() {
    // Each row: filter type 0, then the two grey samples.
    return chunk("IDAT", deflate(std::string("\x00\x10\x80\x00\xF0\x40", 6)));
}

std::string iend() { return chunk("IEND", ""); }

std::string picture(const std::vector<std::string>& before_idat, const std::vector<std::string>& after_idat) {
    std::vector<std::string> chunks{ihdr()};
    chunks.insert(chunks.end(), before_idat.begin(), before_idat.end());
    chunks.push_back(idat());
    chunks.insert(chunks.end(), after_idat.begin(), after_idat.end());
    chunks.push_back(iend());
    return png_file(chunks);
}

std::string deflate(std::string_view bytes) {
    // compress2 reads size as the room available and sets it to the bytes written, hence the
    // resize after it.
    uLongf size = ::compressBound(uLong(bytes.size()));
    std::string out(size, '\0');
    ::compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                uLong(bytes.size()), Z_BEST_COMPRESSION);
    out.resize(size);
    return out;
}

std::string text_chunk(std::string_view keyword, std::string_view text) {
    return chunk("tEXt", std::string(keyword) + '\0' + std::string(text));
}

std::string ztxt_chunk(std::string_view keyword, std::string_view text) {
    // The first NUL ends the keyword, the second is compression method 0 (deflate).
    return chunk("zTXt", std::string(keyword) + '\0' + '\0' + deflate(text));
}

std::string itxt_chunk(std::string_view keyword, std::string_view text, bool compressed, std::string_view language,
                       std::string_view translated) {
    // After the keyword's NUL come the compression flag and the method byte, which stays 0 even
    // for plain text.
    std::string data = std::string(keyword) + '\0' + char(compressed ? 1 : 0) + '\0';
    data += std::string(language) + '\0' + std::string(translated) + '\0';
    data += compressed ? deflate(text) : std::string(text);
    return chunk("iTXt", data);
}

std::string raw_profile(std::string_view name, std::string_view bytes) {
    constexpr std::size_t bytes_per_line = 36;
    char length[16];
    std::snprintf(length, sizeof length, "%8zu", bytes.size());
    std::string out = "\n" + std::string(name) + "\n" + length + "\n";
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = std::uint8_t(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 0x0F];
        // The second test ends a short last line, without doubling the newline when the size is a
        // multiple of 36: 37 bytes give lines of 72 and 2 digits, 36 bytes give one line.
        if ((i + 1) % bytes_per_line == 0 || i + 1 == bytes.size()) out += '\n';
    }
    return out;
}

std::string exif_tiff(int orientation) {
    const unsigned entries = orientation ? 2 : 1;
    std::string tiff("MM\0\x2A\0\0\0\x08", 8);
    tiff += be16(entries);
    // An entry is tag, type 3 (SHORT), count and a 4-byte value field. In big-endian order a SHORT
    // fills the first half, so the zero padding follows it.
    tiff += be16(0x0100) + be16(3) + be32(1) + be16(640) + be16(0);  // ImageWidth, SHORT
    if (orientation) tiff += be16(0x0112) + be16(3) + be32(1) + be16(unsigned(orientation)) + be16(0);
    tiff += be32(0);  // no next directory
    return tiff;
}

std::string iim_dataset(int record, int dataset, std::string_view value) {
    // The length field has 16 bits, so a value must stay below 65536 bytes to be described
    // correctly.
    return std::string{char(0x1C), char(record), char(dataset)} + be16(unsigned(value.size())) + std::string(value);
}

std::string photoshop_resource(int id, std::string_view data) {
    std::string out = "8BIM" + be16(unsigned(id)) + std::string(2, '\0') + be32(std::uint32_t(data.size()));
    out += data;
    // The pad byte is not counted in the size field: 5 bytes of data are stored as 6 with size 5.
    if (data.size() % 2) out += '\0';
    return out;
}

std::vector<std::string> chunk_types(std::string_view png) {
    std::vector<std::string> types;
    each_chunk(png, [&](std::string_view type, std::string_view) {
        types.emplace_back(type);
        return true;
    });
    return types;
}

std::optional<std::string> chunk_data(std::string_view png, std::string_view type) {
    std::optional<std::string> found;
    // The visitor returns true to go on, false once the first match is copied.
    each_chunk(png, [&](std::string_view t, std::string_view data) {
        if (t != type) return true;
        found = std::string(data);
        return false;
    });
    return found;
}

std::optional<Pixels> decode_pixels(const std::string& png, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        if (error) *error = image.message;
        return std::nullopt;
    }
    // The output format must be set between the two libpng calls, since PNG_IMAGE_SIZE and the
    // final read both depend on it.
    image.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
    Pixels pixels;
    pixels.width = image.width;
    pixels.height = image.height;
    // PNG_IMAGE_SIZE counts bytes, the vector 16-bit samples: a 2 x 2 picture needs 32 bytes, so
    // 16 samples.
    pixels.rgba.resize(PNG_IMAGE_SIZE(image) / sizeof(std::uint16_t));
    if (!png_image_finish_read(&image, nullptr, pixels.rgba.data(), 0, nullptr)) {
        if (error) *error = image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    return pixels;
}

}  // namespace pixelvane::png_test
