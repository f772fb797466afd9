// The HEIF row on the checked-in HEIC and AVIF files, decoded with libheif.
#include <libheif/heif.h>

#include <memory>

#include "row_contract.h"

namespace pixelvane::test {
namespace {

// The primary picture as libheif decodes it to interleaved RGBA.
std::optional<std::string> decode_heif(const std::string& bytes) {
    // Declared before the handle and the image, so it is freed last, after both are released. The
    // context reads from the caller's bytes without copying them, so they must stay alive and
    // unchanged until it is freed.
    const std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    heif_image_handle* raw_handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw_handle).code != heif_error_Ok) return std::nullopt;
    const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(raw_handle,
                                                                                        heif_image_handle_release);
    heif_image* raw_image = nullptr;
    if (heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    const std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw_image, heif_image_release);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    // A missing plane or an empty size counts as a failed decode. The check comes first because
    // the loop casts both numbers to unsigned, where a negative width would become a huge row
    // length.
    if (!plane || width <= 0 || height <= 0) return std::nullopt;
    std::string pixels;
    // Rows are copied one by one because the stride may exceed the visible width. With a width of
    // 3 and a stride of 16, each row gives 12 bytes and skips 4, so padding never enters a
    // comparison.
    for (int y = 0; y < height; ++y)
        pixels.append(reinterpret_cast<const char*>(plane) + std::size_t(y) * std::size_t(stride),
                      std::size_t(width) * 4);
    return pixels;
}

PIXELVANE_ROW_CONTRACT_TEST(HeifRowContract, "heif", decode_heif);

}  // namespace
}  // namespace pixelvane::test
