/*
 * Replaces a JPEG's leading metadata segments with a fixed lead and keeps the remaining bytes as
 * one run. Planning reads the header through libjpeg to choose the lead, then finds where the kept
 * run begins. Writing and checking follow that plan without working it out again, so the source
 * has to stay as it was when planned.
 */
#include "formats/jpeg/classic_strip.h"

#include <algorithm>

#include "base/format_error.h"
#include "formats/jpeg/jpeg_image.h"
#include "formats/jpeg/markers.h"

namespace pixelvane {

namespace {

// How many of the kept bytes the check of a copy compares with the source:
// enough to cover the image's header segments, without reading the file
// again.
constexpr std::int64_t compared_rest = std::int64_t(1) << 16;

}  // namespace

std::int64_t classic_rest_start(ByteSource& src) {
    std::int64_t position = 2;
    for (const jpeg_marker::Code code : jpeg_marker::classic_skip_order) {
        const std::string head = read_bytes(src, position, 4);
        auto byte = [&](std::size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0u; };
        // The length field counts its own two bytes but not the marker's two, hence the extra 2:
        // length bytes 00 10 at position 2 give 16 + 2, so position becomes 20. A short read
        // yields zeros and matches no code.
        if (byte(1) == unsigned(code)) position += 256 * std::int64_t(byte(2)) + byte(3) + 2;
    }
    return position;
}

ClassicStripPlan plan_classic_strip(ByteSource& src) {
    const bool jfif_colours = check_jpeg_header(src);
    ClassicStripPlan plan;
    plan.lead = {char(jpeg_marker::fill), char(jpeg_marker::soi)};
    if (jfif_colours) plan.lead.append(reinterpret_cast<const char*>(default_jfif_app0), sizeof default_jfif_app0);
    plan.source_size = src.size();
    // A declared length may run past the end of the file; the clamp keeps the size of the kept run
    // from going negative.
    plan.rest_start = std::min(classic_rest_start(src), plan.source_size);
    return plan;
}

void write_classic_strip(const ClassicStripPlan& plan, ByteSink& out) {
    out.write(plan.lead);
    out.copy_source(plan.rest_start, plan.source_size);
}

void verify_classic_strip(ByteSource& source, ByteSource& written, const ClassicStripPlan& plan) {
    if (written.size() != plan.output_size())
        fail_format("the copy holds " + std::to_string(written.size()) + " bytes, not the " +
                    std::to_string(plan.output_size()) + " planned");
    const auto lead_size = std::int64_t(plan.lead.size());
    if (read_bytes(written, 0, plan.lead.size()) != plan.lead) fail_format("the copy does not start as planned");
    const std::int64_t compared = std::min(compared_rest, plan.source_size - plan.rest_start);
    if (!same_range(source, plan.rest_start, written, lead_size, compared))
        fail_format("the copy does not hold the image data");
}

}  // namespace pixelvane
