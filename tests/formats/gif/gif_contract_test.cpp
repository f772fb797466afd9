// The GIF row on the checked-in GIF files, every frame decoded (ImageMagick).
#include "gif_builder.h"
#include "row_contract.h"

namespace pixelvane::test {
namespace {

std::optional<std::string> decode_gif_frames(const std::string& bytes) {
    std::string error;
    const std::optional<gif_test::Frames> frames = gif_test::decode_frames(bytes, &error);
    if (!frames) return std::nullopt;
    return std::to_string(frames->count) + ":" + frames->rgba;
}

PIXELVANE_ROW_CONTRACT_TEST(GifRowContract, "gif", decode_gif_frames);

}  // namespace
}  // namespace pixelvane::test
