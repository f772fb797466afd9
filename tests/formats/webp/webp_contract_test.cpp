// The WebP row on the checked-in WebP files, decoded with libwebp.
#include "row_contract.h"
#include "webp_test_support.h"

namespace pixelvane::test {
namespace {

std::optional<std::string> decode_webp_frames(const std::string& bytes) {
    const std::optional<Decoded> decoded = decode_webp(bytes);
    if (!decoded) return std::nullopt;
    std::string pixels;
    for (const auto& frame : decoded->frames) pixels.append(frame.begin(), frame.end());
    return pixels;
}

PIXELVANE_ROW_CONTRACT_TEST(WebpRowContract, "webp", decode_webp_frames);

}  // namespace
}  // namespace pixelvane::test
