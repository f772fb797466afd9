// The JPEG XL row on the checked-in JPEG XL files, decoded with libjxl.
#include "jxl_test_support.h"
#include "row_contract.h"

namespace pixelvane::test {
namespace {

std::optional<std::string> decode_jxl_frames(const std::string& bytes) {
    const std::optional<Decoded> decoded = decode_jxl(bytes);
    if (!decoded) return std::nullopt;
    std::string pixels;
    for (const auto& frame : decoded->frames) pixels.append(frame.begin(), frame.end());
    return pixels;
}

PIXELVANE_ROW_CONTRACT_TEST(JxlRowContract, "jxl", decode_jxl_frames);

}  // namespace
}  // namespace pixelvane::test
