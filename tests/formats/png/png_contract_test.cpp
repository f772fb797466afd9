// The PNG row on the checked-in PNG files, decoded with libpng.
#include <png.h>

#include "row_contract.h"

namespace pixelvane::test {
namespace {

// The picture as libpng's simplified reader gives it, RGBA 8 bits.
std::optional<std::string> decode_png(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return pixels;
}

PIXELVANE_ROW_CONTRACT_TEST(PngRowContract, "png", decode_png);

}  // namespace
}  // namespace pixelvane::test
