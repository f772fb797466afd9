/*
 * Describes WebP to the format layer: how to recognise it from its first bytes, its file
 * extension, and the cleaner functions to call.
 */
#include "formats/webp/webp_format.h"

#include <string_view>

#include "formats/webp/riff_chunks.h"
#include "formats/webp/webp_cleaner.h"

namespace pixelvane {

namespace {

// "RIFF", the RIFF size (4), "WEBP".
bool recognise_webp(std::string_view head) {
    // The length test comes first, since substr throws when its start lies past the end.
    return head.size() >= std::size_t(webp::riff_header_size) && head.substr(0, 4) == "RIFF" &&
           head.substr(std::size_t(webp::riff_size_origin), 4) == "WEBP";
}

constexpr std::string_view webp_extensions[] = {".webp"};

}  // namespace

const FormatRow& webp_format() {
    // The row is built once, on the first call, and the reference stays valid afterwards.
    static const FormatRow row{
        .name = "WebP",
        .recognise = recognise_webp,
        .extensions = webp_extensions,
        .survey = webp::survey_webp,
        .clean = webp::clean_webp,
        .verify = webp::verify_webp,
        .verify_planned = webp::verify_webp_planned,
    };
    return row;
}

}  // namespace pixelvane
