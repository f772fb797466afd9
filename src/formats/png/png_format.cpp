/*
 * Ties the PNG recogniser, file extensions and cleaner functions into the one FormatRow that
 * png_format hands out.
 */
#include "formats/png/png_format.h"

#include <iterator>
#include <string_view>

#include "formats/png/png_chunks.h"
#include "formats/png/png_cleaner.h"

namespace pixelvane {

namespace {

constexpr std::string_view png_extensions[] = {".png", ".apng"};

// substr stops at the end of head, so a file shorter than the signature compares unequal.
bool recognise_png(std::string_view head) { return head.substr(0, png::signature.size()) == png::signature; }

}  // namespace

const FormatRow& png_format() {
    static const FormatRow row{
        .name = "PNG",
        .recognise = recognise_png,
        .extensions = png_extensions,
        .survey = png::survey_png,
        .clean = png::clean_png,
        .verify = png::verify_png,
        .verify_planned = png::verify_png_planned,
    };
    return row;
}

}  // namespace pixelvane
