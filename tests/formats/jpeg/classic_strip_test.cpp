/*
 * Builds small JPEGs in memory from an SOI marker, chosen segments and a ready-made picture, runs
 * them through the classic clean and compares the copy byte for byte with a string put together by
 * hand. The first two tests go through clean_bytes. The last one also calls plan, write and verify
 * one by one, in that order, since the check needs both the source and the plan the copy was
 * written from.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_source.h"
#include "base/format_error.h"
#include "byte_builder.h"
#include "formats/clean_file.h"
#include "formats/jpeg/classic_strip.h"
#include "formats/jpeg/jpeg_format.h"
#include "jpeg_segments.h"

namespace pixelvane {
namespace {

using namespace test::jpeg;

const std::string default_jfif(reinterpret_cast<const char*>(default_jfif_app0), sizeof default_jfif_app0);
const std::string exif = exif_with(6);
// The explicit length 14 keeps the closing zero byte, which a plain C string would lose.
const std::string photoshop = test::segment(0xED, std::string("Photoshop 3.0\0", 14));

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
}

// The JPEG row in its classic mode: the leading APP0, APP1, APP13 and COM
// go while they come in that order, and a JFIF header stands in front of a
// picture decoders read in JFIF colours.
TEST(classic_strip, drops_the_leading_segments_in_their_order) {
    // Without its two-byte SOI, so that segments can be put between a new SOI and the rest.
    const std::string body = test::tiny_jpeg().substr(2);
    struct Case {
        const char* what;
        std::vector<std::string> segments;
        std::vector<std::string> kept;
    };
    // clang-format off
    const Case cases[] = {
        {"none",                   {},                                 {}},
        {"all four in order",      {jfif, exif, photoshop, com},       {}},
        {"Exif alone",             {exif},                             {}},
        {"Exif then comment",      {exif, com},                        {}},
        {"comment before Exif",    {com, exif},                        {exif}},
        {"ICC after the Exif",     {exif, icc, com},                   {icc, com}},
        {"two Exif segments",      {exif, exif},                       {exif}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = "\xFF\xD8" + join(c.segments) + body;
        const std::optional<std::string> copy = clean_bytes(jpeg_format(), source, {.mode = CleanMode::classic});
        ASSERT_TRUE(copy);
        // One default JFIF header is expected in each case, also where the source had none. With
        // {com, exif} the comment is last in the order, so the Exif after it stays; of two Exif
        // segments only the first goes.
        EXPECT_EQ("\xFF\xD8" + default_jfif + join(c.kept) + body, *copy);
    }
}

TEST(classic_strip, leaves_the_jfif_header_out_for_other_colours) {
    for (const test::Coding coding : {test::Coding::rgb_adobe, test::Coding::cmyk, test::Coding::ycck}) {
        const std::string picture = test::coded_jpeg(coding);
        const std::string source = "\xFF\xD8" + com + picture.substr(2);
        const std::optional<std::string> copy = clean_bytes(jpeg_format(), source, {.mode = CleanMode::classic});
        ASSERT_TRUE(copy);
        // The added comment goes and no JFIF header comes in, which leaves exactly the original
        // picture.
        EXPECT_EQ(picture, *copy);
    }
}

TEST(classic_strip, refuses_what_libjpeg_refuses_and_a_copy_that_is_not_the_plan) {
    // The APP1 length reads "xx", 0x7878 or 30840 bytes, but only 10 follow the marker.
    EXPECT_THROW(clean_bytes(jpeg_format(), "\xFF\xD8\xFF\xE1" + std::string(10, 'x'), {.mode = CleanMode::classic}),
                 format_error);
    const std::string source = "\xFF\xD8" + exif + test::tiny_jpeg().substr(2);
    MemoryBytes src(source);
    const ClassicStripPlan plan = plan_classic_strip(src);
    MemoryBytes out_source(source);
    StringSink sink(out_source);
    write_classic_strip(plan, sink);
    // Three wrong copies: one byte short, the 18-byte JFIF segment after SOI missing, and one byte
    // changed at the same length.
    for (const std::string& wrong : {sink.out.substr(0, sink.out.size() - 1), "\xFF\xD8" + sink.out.substr(2 + 18),
                                     std::string(sink.out).replace(sink.out.size() - 3, 1, "\x01")}) {
        MemoryBytes written(wrong);
        EXPECT_THROW(verify_classic_strip(src, written, plan), format_error);
    }
    // The unaltered copy passes, so the throws above come from the changes.
    MemoryBytes right(sink.out);
    EXPECT_NO_THROW(verify_classic_strip(src, right, plan));
}

}  // namespace
}  // namespace pixelvane
