/*
 * Builds GIF byte strings in memory and decodes finished ones to RGBA frames through ImageMagick.
 * Callers concatenate the pieces in file order: a screen, then extensions and images, then the
 * trailer. Variable-length data goes through sub_blocks, while images first turn pixel_index
 * values into LZW codes with lzw_literals and BitWriter. Nothing checks the arguments or the order
 * of the pieces, so a test can also assemble broken files. decode_frames works on any GIF bytes
 * and shares no state with the builders.
 */
#include "gif_builder.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace pixelvane::gif_test {

namespace {

std::string le16(unsigned v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }

// The three low bits of a descriptor's flags: 2^(n+1) colours.
int table_size_bits(int colours) {
    // Finds the smallest n with 2^(n+1) >= colours: 2 gives 0, 4 gives 1, 256 gives 7. A count
    // that is no power of two rounds up, and the descriptor would then announce more entries than
    // colour_table writes.
    int n = 0;
    while ((2 << n) < colours) ++n;
    return n;
}

// LZW codes packed from the least significant bit on.
class BitWriter {
public:
    void put(unsigned code, int width) {
        // The new code goes above the bits still held. Fewer than 8 are held on entry, so a 9-bit
        // code needs at most 16 of the 32 bits. With width 3, the codes 4, 1, 2 make 4 + 8 + 128 =
        // 0x8C, which is written out, and one bit stays held.
        bits_ |= std::uint32_t(code) << held_;
        held_ += width;
        while (held_ >= 8) {
            bytes_ += char(bits_ & 0xFF);
            bits_ >>= 8;
            held_ -= 8;
        }
    }
    std::string finish() {
        // A partial last byte is padded with zero bits at its top; when the codes end on a byte
        // boundary nothing is added.
        if (held_ > 0) bytes_ += char(bits_ & 0xFF);
        return bytes_;
    }

private:
    std::string bytes_;
    std::uint32_t bits_ = 0;
    int held_ = 0;
};

// Every pixel as a literal code. After a clear code a decoder adds a table
// entry for each code but the first; a clear code before the table reaches
// 2^(m+1) entries keeps the code width at m + 1.
std::string lzw_literals(const std::vector<int>& pixels, int min_code_size) {
    const unsigned clear = 1u << min_code_size;
    const int width = min_code_size + 1;
    // Codes clear and clear + 1 are reserved, so the table starts with clear + 2 entries. For
    // min_code_size 2 that is 6; two literals bring it to 7, and a third would make it 8 and widen
    // the codes to 4 bits. Hence a run of 4 - 2 = 2.
    const std::size_t run = clear - 2;
    BitWriter w;
    w.put(clear, width);
    std::size_t in_run = 0;
    for (const int p : pixels) {
        if (in_run == run) {
            w.put(clear, width);
            in_run = 0;
        }
        w.put(unsigned(p), width);
        ++in_run;
    }
    // The end-of-information code is the one after the clear code.
    w.put(clear + 1, width);
    return w.finish();
}

}  // namespace

std::string sub_blocks(std::string_view data) {
    std::string out;
    // 600 bytes become pieces of 255, 255 and 90, 604 bytes with the lengths and the terminator.
    // Empty data gives the terminator alone.
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::string_view piece = data.substr(at, 255);
        out += char(piece.size());
        out += piece;
    }
    return out + '\0';
}

std::string colour_table(int colours, int seed) {
    std::string table;
    for (int i = 0; i < colours; ++i) {
        // 67 is odd, so the red byte alone differs for every i below 256. Entry 0 is 00 80 FF with
        // seed 0 and 9B A3 FA with seed 5.
        table += char((i * 67 + seed * 31) & 0xFF);
        table += char((i * 29 + 128 + seed * 7) & 0xFF);
        table += char((255 - i * 13 - seed) & 0xFF);
    }
    return table;
}

std::string screen(std::string_view version, unsigned width, unsigned height, int colours) {
    std::string out(version);
    out += le16(width) + le16(height);
    // 0x80 announces the global table and 0x70 is the colour resolution field; 4 colours give
    // 0xF1. The table therefore starts at byte 13, after the 6-byte version and 7 descriptor
    // bytes.
    out += char(colours > 0 ? 0x80 | 0x70 | table_size_bits(colours) : 0x70);
    out += '\0';  // background index
    out += '\0';  // aspect
    if (colours > 0) out += colour_table(colours, 0);
    return out;
}

int pixel_index(unsigned x, unsigned y, int colours, int seed) {
    return int((x * 3 + y * 5 + unsigned(seed)) % unsigned(colours));
}

std::string image(unsigned width, unsigned height, int colours, int seed, bool local_table, unsigned left,
                  unsigned top) {
    std::string out = "\x2C" + le16(left) + le16(top) + le16(width) + le16(height);
    out += char(local_table ? 0x80 | table_size_bits(colours) : 0);
    if (local_table) out += colour_table(colours, seed);
    std::vector<int> pixels;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) pixels.push_back(pixel_index(x, y, colours, seed));
    // The format allows no code size below 2, so 2 colours use 2 as well; 16 colours use 4 and 256
    // use 8.
    const int min_code_size = std::max(2, table_size_bits(colours) + 1);
    out += char(min_code_size);
    return out + sub_blocks(lzw_literals(pixels, min_code_size));
}

std::string extension(std::uint8_t label, std::string_view data) {
    return std::string("\x21", 1) + char(label) + sub_blocks(data);
}

std::string graphic_control(unsigned delay, std::optional<int> transparent, int disposal) {
    // The disposal method sits above the two lowest bits and bit 0 says that the index counts.
    // Delay 9, index 3, disposal 2 give the data 09 09 00 03. An index of 0 still sets the bit,
    // unlike nullopt.
    std::string data(1, char(disposal << 2 | (transparent ? 1 : 0)));
    data += le16(delay);
    data += char(transparent.value_or(0));
    return extension(0xF9, data);
}

std::string comment(std::string_view text) { return extension(0xFE, text); }

std::string plain_text(std::string_view text) {
    // Grid left, top, width, height; cell width, height; foreground, background.
    std::string header = le16(0) + le16(0) + le16(8) + le16(8);
    header += "\x08\x08\x01";
    // Added on its own because a zero inside the literal would end it. It completes the 12-byte
    // header.
    header += '\0';
    std::string out = "\x21\x01";
    out += char(header.size()) + header;
    return out + sub_blocks(text);
}

std::string application(std::string_view id, std::string_view data) {
    // The length byte is fixed at 0x0B, so id must have exactly 11 bytes or the blocks after it
    // are misread.
    std::string out = "\x21\xFF\x0B";
    out += id;
    return out + sub_blocks(data);
}

std::string loop_extension(unsigned loops, std::string_view id) { return application(id, "\x01" + le16(loops)); }

std::string icc_extension(std::string_view profile) { return application("ICCRGBG1012", profile); }

std::string xmp_extension(std::string_view packet) {
    std::string out =
        "\x21\xFF\x0B"
        "XMP DataXMP";
    out += packet;
    // A reader that takes packet bytes for block lengths lands in the descending run, where each
    // value v jumps v + 1 bytes, right to the final zero. The 01 in front is needed for a packet
    // whose last byte is a length of 0xFF: its jump then ends one byte before the run's own zero
    // instead of on it.
    out += '\x01';
    for (int v = 0xFF; v >= 0; --v) out += char(v);
    return out + '\0';
}

std::string xmp_packet_text() {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
           "<dc:creator><rdf:Seq><rdf:li>Someone</rdf:li></rdf:Seq></dc:creator>"
           "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

bool convert_on_path() { return std::system("command -v convert >/dev/null 2>&1") == 0; }

std::optional<Frames> decode_frames(const std::string& gif, std::string* error) {
    // An empty error stands for success further down, so text left from an earlier call must go
    // first.
    error->clear();
    if (gif.size() < 10) {
        *error = "no screen descriptor";
        return std::nullopt;
    }
    const auto u8 = [&gif](std::size_t i) { return std::size_t(std::uint8_t(gif[i])); };
    // Width and height are the little-endian words at bytes 6 and 8; a 23 by 19 screen gives 1748
    // bytes a frame.
    const std::size_t frame_size = (u8(6) | u8(7) << 8) * (u8(8) | u8(9) << 8) * 4;
    char path[] = "/tmp/pixelvane-gif-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        *error = "cannot make a temporary file";
        return std::nullopt;
    }
    ::close(fd);
    // The temporary stream closes at the end of this statement, so the whole file is written
    // before convert opens it.
    std::ofstream(path, std::ios::binary) << gif;
    // The gif: prefix names the format, as the path has no extension. Coalescing brings each frame
    // to the full screen size, which the division by frame_size relies on.
    const std::string command = std::string("convert 'gif:") + path + "' -coalesce -depth 8 rgba:- 2>/dev/null";
    Frames frames;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
            frames.rgba.append(buffer.data(), n);
        const int status = ::pclose(pipe);
        if (status != 0) *error = "convert failed with status " + std::to_string(status);
    } else {
        *error = "cannot run convert";
    }
    // Removed before the error check, so a failed decode leaves no file behind either.
    std::remove(path);
    if (!error->empty()) return std::nullopt;
    // The zero test comes first, since the remainder by a frame_size of 0 would be undefined.
    if (frame_size == 0 || frames.rgba.size() % frame_size != 0 || frames.rgba.empty()) {
        *error =
            "convert gave " + std::to_string(frames.rgba.size()) + " bytes for frames of " + std::to_string(frame_size);
        return std::nullopt;
    }
    frames.count = frames.rgba.size() / frame_size;
    return frames;
}

}  // namespace pixelvane::gif_test
