/*
 * Checks what the JPEG segment classifier says about header segments: whether the copy keeps one,
 * whether it is a JFIF header, which metadata kinds it holds and what orientation its Exif gives.
 * The cases hold raw segment bytes, which last_verdict feeds in file order to one new classifier,
 * handing back the final verdict. The order counts, because the classifier carries state from one
 * segment to the next. names_of turns the kind bits of a verdict into words, so that a failing
 * comparison can be read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "byte_builder.h"
#include "formats/common/exif_orientation.h"
#include "formats/jpeg/segment_kinds.h"
#include "jpeg_segments.h"

namespace pixelvane {
namespace {

using test::segment;
using namespace test::jpeg;
using Names = std::vector<std::string>;

// The marker is the second byte, after the 0xFF that starts a segment, so the bytes must hold at
// least two.
HeaderSegment header_segment(const std::string& bytes) {
    return HeaderSegment{.marker = std::uint8_t(bytes[1]), .bytes = bytes};
}

// Walks the kinds in enum order, not in the order found, so expected lists must follow that order
// too: a thumbnail resource before an IPTC one still gives {"IPTC", "Photoshop block"}.
Names names_of(KindSet kinds) {
    Names out;
    for (unsigned k = 0; k < metadata_kind_count; ++k)
        if (kinds & kind_bit(MetadataKind(k))) out.emplace_back(kind_name(MetadataKind(k)));
    return out;
}

// The verdict on the last of the segments, classified in order.
SegmentVerdict last_verdict(const std::vector<std::string>& segments) {
    // One classifier serves the whole list; a new one per segment would forget the ICC profile or
    // Photoshop block that came before an Exif.
    SegmentClassifier classifier;
    SegmentVerdict v;
    for (const std::string& s : segments) v = classifier.classify(header_segment(s));
    return v;
}

TEST(segment_kinds, tells_what_each_segment_holds_and_whether_the_copy_keeps_it) {
    struct Case {
        const char* what;
        std::string segment;
        bool keep;
        bool jfif;
        Names kinds;
    };
    // keep and kinds are separate answers: a JFIF header with a thumbnail is kept, yet names the
    // thumbnail as metadata. The "other APP1" row lacks the two zero bytes that end the Exif
    // signature, so it counts as plain application data.
    const Case cases[] = {
        {"JFIF", jfif, true, true, {}},
        {"JFIF with a thumbnail", jfif_thumb, true, true, {"JFIF thumbnail"}},
        {"JFXX", jfxx, false, false, {"JFXX thumbnail"}},
        {"other APP0", other_app0, false, false, {"application data"}},
        {"Exif", test::exif_app1(), false, false, {"Exif"}},
        {"XMP", xmp, false, false, {"XMP"}},
        {"extended XMP", ext_xmp, false, false, {"XMP"}},
        {"other APP1", segment(0xE1, "Exif"), false, false, {"application data"}},
        {"ICC profile", icc, true, false, {}},
        {"FlashPix", fpxr, false, false, {"FlashPix"}},
        {"multi-picture", mpf, false, false, {"multi-picture data"}},
        {"other APP2", segment(0xE2, "ICC_PROFILE"), false, false, {"application data"}},
        {"IPTC", iptc, false, false, {"IPTC"}},
        {"Photoshop thumbnail", ps_thumb, false, false, {"Photoshop block"}},
        {"APP13 of another program", segment(0xED, "Adobe_CM"), false, false, {"application data"}},
        {"Adobe", adobe, true, false, {}},
        {"APP14 not Adobe", other_app14, false, false, {"application data"}},
        {"comment", com, false, false, {"comment"}},
        {"APP3", app3, false, false, {"application data"}},
        {"APP12", ducky, false, false, {"application data"}},
        {"APP15", app15, false, false, {"application data"}},
        {"quantisation table", segment(0xDB, std::string(65, '\x01')), true, false, {}},
        {"restart interval", segment(0xDD, test::be16(4)), true, false, {}},
        {"frame header", segment(0xC0, std::string(15, '\x01')), true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SegmentVerdict v = last_verdict({c.segment});
        EXPECT_EQ(c.keep, v.keep);
        EXPECT_EQ(c.jfif, v.jfif);
        EXPECT_EQ(c.kinds, names_of(v.kinds));
    }
}

// An Exif segment is named after the ICC profile or Photoshop block that
// stands before it in the file.
TEST(segment_kinds, names_exif_after_what_stands_before_it) {
    const std::string exif = test::exif_app1();
    struct Case {
        const char* what;
        std::vector<std::string> segments;  // the Exif segment last
        const char* kind;
    };
    // Where two such blocks precede the Exif, the expected name is that of the nearer one:
    // {ps_thumb, iptc, exif} gives IPTC, and {iptc, icc, exif} gives the ICC profile.
    const Case cases[] = {
        {"alone", {jfif, exif}, "Exif"},
        {"after an ICC profile", {icc, exif}, "Exif behind the ICC profile"},
        {"after IPTC", {iptc, exif}, "Exif behind the IPTC block"},
        {"after a Photoshop block", {ps_thumb, exif}, "Exif behind the Photoshop block"},
        {"after IPTC and a Photoshop block", {ps_thumb, iptc, exif}, "Exif behind the IPTC block"},
        {"after IPTC and an ICC profile", {iptc, icc, exif}, "Exif behind the ICC profile"},
        {"after another program's APP13", {segment(0xED, "Adobe_CM"), exif}, "Exif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Names{c.kind}, names_of(last_verdict(c.segments).kinds));
    }
}

// Photoshop resources: "8BIM", id, a name padded to an even size, data
// size, data padded to an even size. Resource 0x0404 is the IPTC record.
TEST(segment_kinds, walks_the_photoshop_resources) {
    const std::string iptc_record = resource(0x0404, "\x1C\x02\x05x");
    // A resource named "abc": length byte and three letters, no pad byte.
    const std::string named = "8BIM" + test::be16(0x0409) +
                              "\x03"
                              "abc" +
                              test::be16(0) + test::be16(3) + "xyz" + '\0';
    struct Case {
        const char* what;
        std::string resources;
        Names kinds;
    };
    // After the IPTC record, zeros count as padding and add no kind, while other bytes add
    // "Photoshop block". A record that promises four bytes of data and has two is still named
    // IPTC.
    const Case cases[] = {
        {"IPTC alone", iptc_record, {"IPTC"}},
        {"IPTC and a thumbnail", resource(0x040C, "thumb!") + iptc_record, {"IPTC", "Photoshop block"}},
        {"IPTC behind a named resource", named + iptc_record, {"IPTC", "Photoshop block"}},
        {"IPTC behind an odd-sized resource", resource(0x0409, "odd") + iptc_record, {"IPTC", "Photoshop block"}},
        {"IPTC then zero padding", iptc_record + std::string(7, '\0'), {"IPTC"}},
        {"IPTC then bytes that are no resource", iptc_record + "junk", {"IPTC", "Photoshop block"}},
        {"IPTC whose data is cut short", iptc_record.substr(0, iptc_record.size() - 2), {"IPTC"}},
        {"no resources", "", {"Photoshop block"}},
        {"a cut-off resource", "8BIM\x04\x04", {"Photoshop block"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.kinds, names_of(last_verdict({photoshop_block(c.resources)}).kinds));
    }
}

TEST(segment_kinds, reads_the_orientation_of_an_exif_segment) {
    // The Exif the strip writes: nothing but the orientation, so nothing to drop.
    const SegmentVerdict written = last_verdict({segment(0xE1, std::string("Exif\0\0", 6) + orientation_tiff(6))});
    // An Exif with nothing but the orientation names no kind although keep is false, so keep alone
    // does not tell whether metadata was found.
    EXPECT_EQ(6, written.orientation);
    EXPECT_TRUE(written.orientation_only);
    EXPECT_FALSE(written.keep);
    EXPECT_EQ(Names{}, names_of(written.kinds));

    const SegmentVerdict camera = last_verdict({exif_with(8)});
    EXPECT_EQ(8, camera.orientation);
    EXPECT_FALSE(camera.orientation_only);
    EXPECT_EQ(Names{"Exif"}, names_of(camera.kinds));

    EXPECT_EQ(0, last_verdict({exif_with(0)}).orientation);
}

}  // namespace
}  // namespace pixelvane
