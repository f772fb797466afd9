// The JPEG row on the checked-in JPEG files, decoded with libjpeg.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "row_contract.h"

namespace pixelvane::test {
namespace {

// manager must stay the first member: libjpeg hands the handler only a pointer to its
// jpeg_error_mgr, and error_exit casts that to the whole struct to reach jump.
struct JumpingErrors {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
};

// The primary picture as libjpeg decodes it to its output colour space.
std::optional<std::string> decode_jpeg(const std::string& bytes) {
    jpeg_decompress_struct info{};
    JumpingErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    // libjpeg does not expect error_exit to return, and its default handler ends the process; the
    // jump turns a fatal decode error into a nullopt instead.
    errors.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JumpingErrors*>(c->err)->jump, 1); };
    std::string pixels;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    const std::size_t stride = std::size_t(info.output_width) * std::size_t(info.output_components);
    pixels.resize(stride * info.output_height);
    // Each read advances output_scanline, which both places the next row in pixels and ends the
    // loop.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels.data() + stride * info.output_scanline);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

PIXELVANE_ROW_CONTRACT_TEST(JpegRowContract, "jpeg", decode_jpeg);

}  // namespace
}  // namespace pixelvane::test
