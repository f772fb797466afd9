#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small GIF files put together block by block, and their pixels as
// ImageMagick decodes them.
namespace pixelvane::gif_test {

// Data cut into sub-blocks of up to 255 bytes, with the terminator.
std::string sub_blocks(std::string_view data);

// The colour table of colours entries (a power of two, 2 to 256): a fixed
// pattern of distinct colours that shifts with seed.
std::string colour_table(int colours, int seed = 0);

// The header, the logical screen descriptor and a global colour table of
// colours entries (none for 0).
std::string screen(std::string_view version = "GIF89a", unsigned width = 8, unsigned height = 8, int colours = 4);

// The colour index image() gives the pixel at x, y.
int pixel_index(unsigned x, unsigned y, int colours, int seed);

// An image: descriptor, a local colour table of colours entries when
// local_table is set, LZW data coding pixel_index() for every pixel (as
// literal codes, with a clear code before the code size would grow).
std::string image(unsigned width = 8, unsigned height = 8, int colours = 4, int seed = 0, bool local_table = false,
                  unsigned left = 0, unsigned top = 0);

// An extension: 21, label, data in sub-blocks.
std::string extension(std::uint8_t label, std::string_view data);
std::string graphic_control(unsigned delay, std::optional<int> transparent = std::nullopt, int disposal = 0);
std::string comment(std::string_view text);
std::string plain_text(std::string_view text);
// An application extension: 21 FF, the 11-byte identifier block, data in
// sub-blocks.
std::string application(std::string_view id, std::string_view data);
std::string loop_extension(unsigned loops, std::string_view id = "NETSCAPE2.0");
std::string icc_extension(std::string_view profile);
// The packet's bytes as they stand, then the 258-byte magic trailer.
std::string xmp_extension(std::string_view packet);
inline const std::string trailer = "\x3B";

// A small XMP packet.
std::string xmp_packet_text();

// True when ImageMagick's convert is on the PATH.
bool convert_on_path();

// Every frame of the animation as ImageMagick renders it (-coalesce), in
// RGBA, one after another; nothing when it cannot decode the file (error
// then says why).
struct Frames {
    std::string rgba;
    std::size_t count = 0;
    bool operator==(const Frames&) const = default;
};
std::optional<Frames> decode_frames(const std::string& gif, std::string* error);

}  // namespace pixelvane::gif_test
