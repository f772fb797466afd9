// The TIFF row on the checked-in TIFF files, decoded with libtiff.
#include "libtiff_pages.h"
#include "row_contract.h"

namespace pixelvane::test {
namespace {

// Every page's decompressed strips or tiles, and its RGBA rendering.
std::optional<std::string> decode_tiff_pages(const std::string& bytes) {
    const std::vector<DecodedPage> pages = decode_pages(bytes);
    if (pages.empty()) return std::nullopt;
    std::string pixels;
    for (const DecodedPage& page : pages) {
        for (const std::string& chunk : page.chunks) pixels += chunk;
        pixels.append(reinterpret_cast<const char*>(page.rgba.data()), page.rgba.size() * sizeof(std::uint32_t));
    }
    return pixels;
}

PIXELVANE_ROW_CONTRACT_TEST(TiffRowContract, "tiff", decode_tiff_pages);

}  // namespace
}  // namespace pixelvane::test
