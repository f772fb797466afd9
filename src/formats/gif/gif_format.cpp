/*
 * Describes GIF as one table row that ties its name, extension and signature test to the survey,
 * clean and verify functions.
 */
#include "formats/gif/gif_format.h"

#include <string_view>

#include "formats/gif/gif_cleaner.h"

namespace pixelvane {

namespace {

// A head shorter than six bytes gives a shorter signature, which matches neither.
bool recognise_gif(std::string_view head) {
    const std::string_view signature = head.substr(0, 6);
    return signature == "GIF87a" || signature == "GIF89a";
}

constexpr std::string_view gif_extensions[] = {".gif"};

}  // namespace

const FormatRow& gif_format() {
    static const FormatRow row{
        .name = "GIF",
        .recognise = recognise_gif,
        .extensions = gif_extensions,
        .survey = gif::survey_gif,
        .clean = gif::clean_gif,
        .verify = gif::verify_gif,
        .verify_planned = gif::verify_gif_planned,
    };
    return row;
}

}  // namespace pixelvane
