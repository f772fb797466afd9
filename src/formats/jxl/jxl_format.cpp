/*
 * Describes JPEG XL to the rest of the program as one row: a test on a file's first bytes, its
 * extension, and the functions that survey, clean and verify it.
 */
#include "formats/jxl/jxl_format.h"

#include <string_view>

#include "formats/jxl/jxl_boxes.h"
#include "formats/jxl/jxl_cleaner.h"

namespace pixelvane {

namespace {

bool recognise_jxl(std::string_view head) {
    // substr clamps to the head's length, so a head shorter than a signature compares unequal.
    return head.substr(0, jxl::codestream_signature.size()) == jxl::codestream_signature ||
           head.substr(0, jxl::container_signature.size()) == jxl::container_signature;
}

constexpr std::string_view jxl_extensions[] = {".jxl"};

}  // namespace

const FormatRow& jxl_format() {
    static const FormatRow row{
        .name = "JPEG XL",
        .recognise = recognise_jxl,
        .extensions = jxl_extensions,
        .survey = jxl::survey_jxl,
        .clean = jxl::clean_jxl,
        .verify = jxl::verify_jxl,
        .verify_planned = jxl::verify_jxl_planned,
    };
    return row;
}

}  // namespace pixelvane
