// Canon CR3 raw files: recognised by their content, surveyed for what they
// hold, refused by the cleaner; their four TIFF structures joined into one
// that the decoders read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/format_error.h"
#include "format_row_test_support.h"
#include "formats/video/canon_raw.h"
#include "formats/video/video_format.h"
#include "formats/video/video_movie.h"
#include "tiff_builder.h"
#include "video/movie_builder.h"

namespace pixelvane {
namespace {

using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;
using video_test::be32;
using video_test::box;

// Opens the payload of the uuid box inside moov; canon_raw_file puts the CNCV and CMT boxes right
// behind it.
constexpr std::string_view canon_uuid("\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48", 16);

// One directory of a TIFF structure of its own, as a CMT box holds it.
std::string cmt(bool big, const std::function<void(test::tiff_builder&, int)>& fill) {
    test::tiff_builder t(big);
    // The callback passes the directory's number to each add call. Offsets in the result count
    // from the start of this structure, so joining several means moving them.
    fill(t, t.add_directory());
    return t.bytes();
}

struct CanonMetadata {
    // An empty string means that the file has no such box.
    std::string cmt1, cmt2, cmt3, cmt4, xmp;
};

// All four structures use one byte order, because joined_canon_exif leaves out a structure in the
// other order.
CanonMetadata camera_metadata(bool big) {
    return {
        .cmt1 = cmt(big,
                    [](test::tiff_builder& t, int d) {
                        // Longer than the four bytes an entry can hold, so the value lies outside
                        // the entry and its offset has to be right after the join.
                        t.add_ascii(d, 0x010F, "Canon");
                        t.add_ascii(d, 0x0110, "Canon EOS R5");
                    }),
        .cmt2 = cmt(big,
                    [](test::tiff_builder& t, int d) {
                        t.add_rational(d, 0x829A, {{1, 250}});
                    }),
        .cmt3 = cmt(big,
                    [](test::tiff_builder& t, int d) {
                        t.add_ascii(d, 0x0006, "Canon EOS R5");  // ImageType
                        t.add_long(d, 0x000C, 123456);           // serial number
                    }),
        .cmt4 = cmt(big,
                    [](test::tiff_builder& t, int d) {
                        t.add_bytes(d, 0x0000, 1, std::string("\x02\x03\x00\x00", 4));
                        // This entry is what makes the survey name GPS; a version on its own is
                        // not enough.
                        t.add_ascii(d, 0x0001, "N");
                    }),
        .xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>",
    };
}

// A CR3 file: ftyp crx, the movie box holding Canon's uuid box with the CMT
// boxes given, the XMP uuid box, the media data.
std::string canon_raw_file(const CanonMetadata& m) {
    std::string canon = std::string(canon_uuid) + box("CNCV", "CanonCR3_001/00.09.00/00.00.00");
    const std::pair<const char*, const std::string*> parts[] = {
        {"CMT1", &m.cmt1}, {"CMT2", &m.cmt2}, {"CMT3", &m.cmt3}, {"CMT4", &m.cmt4}};
    for (const auto& [type, bytes] : parts)
        if (!bytes->empty()) canon += box(type, *bytes);
    // Major brand crx, version 1, then the compatible brands crx and isom: 24 bytes with the box
    // header, so the 64-byte heads used below contain the whole box.
    std::string file = box("ftyp", "crx " + be32(1) + "crx isom") + box("moov", box("uuid", canon));
    if (!m.xmp.empty()) file += box("uuid", std::string(video::xmp_uuid) + m.xmp);
    return file + box("mdat", std::string(64, '\x11'));
}

TEST(canon_raw, is_recognised_by_its_brand_and_refused_by_the_cleaner) {
    const std::string file = canon_raw_file(camera_metadata(false));
    EXPECT_TRUE(video_format().recognise(file.substr(0, 64)));
    EXPECT_TRUE(is_canon_raw_head(file.substr(0, 64)));
    EXPECT_FALSE(is_movie_head(file.substr(0, 64)));
    // Here crx is only a compatible brand behind qt, and that does not make a Canon raw file.
    EXPECT_FALSE(is_canon_raw_head(box("ftyp", "qt  " + be32(0) + "crx ")));
    EXPECT_THAT([&] { test::clean_with(video_format(), file); }, ThrowsMessage<format_error>(StrEq(raw_camera_text)));
    // Verifying is refused too, even with a copy that equals its source.
    EXPECT_THAT([&] { test::verify_with(video_format(), file, file); },
                ThrowsMessage<format_error>(StrEq(raw_camera_text)));
}

TEST(canon_raw, survey_names_what_the_file_holds) {
    const CanonMetadata full = camera_metadata(false);
    CanonMetadata no_position = full;
    no_position.cmt4 =
        cmt(false, [](test::tiff_builder& t, int d) { t.add_bytes(d, 0x0000, 1, std::string("\x02\x03\x00\x00", 4)); });
    no_position.xmp.clear();
    CanonMetadata only_xmp;
    only_xmp.xmp = full.xmp;
    struct Case {
        const char* name;
        CanonMetadata metadata;
        std::vector<std::string> kinds;
    };
    const Case cases[] = {
        {"full", full, {"Exif", "maker note", "GPS", "XMP"}},
        {"GPS version only, no XMP", no_position, {"Exif", "maker note"}},
        {"XMP only", only_xmp, {"XMP"}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FormatSurvey s = test::survey_with(video_format(), canon_raw_file(c.metadata), true);
        // True even for the row without metadata, so the flag does not depend on the CMT or XMP
        // boxes.
        EXPECT_TRUE(s.raw_camera);
        EXPECT_EQ(s.kinds, c.kinds);
    }
    const FormatSurvey s = test::survey_with(video_format(), canon_raw_file(full), true);
    ASSERT_EQ(s.blocks.size(), 2U);
    EXPECT_EQ(s.blocks[0].kind, MetadataBlock::Kind::exif);
    EXPECT_EQ(s.blocks[0].bytes, joined_canon_exif(full.cmt1, full.cmt2, full.cmt3, full.cmt4));
    EXPECT_EQ(s.blocks[1].kind, MetadataBlock::Kind::xmp);
    EXPECT_EQ(s.blocks[1].bytes, full.xmp);
}

// A reader of the joined structure, as a decoder follows it.
struct TiffReader {
    // A reference, so the string has to outlive the reader.
    const std::string& bytes;
    bool big;
    std::uint32_t number(std::size_t at, std::size_t width) const {
        // Builds the value a byte at a time, for widths up to four. With width 2 in MM the shifts
        // are 8 and 0, so 00 08 gives 8; in II they are 0 and 8. Reading past the end throws,
        // which fails the test.
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < width; ++i)
            v |= std::uint32_t(std::uint8_t(bytes.at(at + i))) << (8 * (big ? width - 1 - i : i));
        return v;
    }
    // The tags of the directory at offset, with the offset of each value.
    std::map<std::uint16_t, std::uint32_t> directory(std::uint32_t at) const {
        std::map<std::uint16_t, std::uint32_t> out;
        const std::uint32_t count = number(at, 2);
        for (std::uint32_t i = 0; i < count; ++i) {
            // An entry has its tag, type, count and value field at 0, 2, 4 and 8. A value over
            // four bytes lies at the offset in that field, a shorter one in the field itself. In a
            // directory at 8 the second entry starts at 8 + 2 + 12 = 22, and its short value would
            // be at 30.
            const std::size_t e = at + 2 + 12 * i;
            const std::uint32_t type = number(e + 2, 2);
            // Types other than SHORT, LONG and RATIONAL count as one byte a value, which fits the
            // byte and text entries used here.
            const std::size_t size = type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1;
            out[std::uint16_t(number(e, 2))] = size * number(e + 4, 4) > 4 ? number(e + 8, 4) : std::uint32_t(e + 8);
        }
        return out;
    }
    std::uint32_t count_of(std::uint32_t at, std::uint16_t tag) const {
        // Gives the entry's count, which for the maker note is its length in bytes, or 0 when the
        // tag is missing.
        for (std::uint32_t i = 0; i < number(at, 2); ++i)
            if (number(at + 2 + 12 * i, 2) == tag) return number(at + 2 + 12 * i + 4, 4);
        return 0;
    }
    std::string text(std::uint32_t at, std::size_t n) const { return bytes.substr(at, n); }
};

TEST(canon_raw, joined_structure_reads_as_one_exif_in_either_byte_order) {
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        const CanonMetadata m = camera_metadata(big);
        const std::string joined = joined_canon_exif(m.cmt1, m.cmt2, m.cmt3, m.cmt4);
        const TiffReader r{joined, big};
        ASSERT_EQ(joined.substr(0, 2), big ? "MM" : "II");
        ASSERT_EQ(r.number(4, 4), 8U);  // IFD0 right after the header
        const auto ifd0 = r.directory(8);
        EXPECT_EQ(r.text(ifd0.at(0x010F), 5), "Canon");
        EXPECT_EQ(r.text(ifd0.at(0x0110), 12), "Canon EOS R5");
        // The map tells where a value lies, not what it is, so the four-byte pointer still has to
        // be read from there.
        const std::uint32_t exif_at = r.number(ifd0.at(0x8769), 4);
        const auto exif = r.directory(exif_at);
        EXPECT_EQ(r.number(exif.at(0x829A), 4), 1U);
        EXPECT_EQ(r.number(exif.at(0x829A) + 4, 4), 250U);
        // The maker note's offsets count from the structure's start, and its
        // values lie inside the bytes its entry gives.
        const std::uint32_t note_at = exif.at(0x927C);
        // The note is read as a bare directory, without a TIFF header before it.
        const auto note = r.directory(note_at);
        EXPECT_EQ(r.text(note.at(0x0006), 12), "Canon EOS R5");
        EXPECT_EQ(r.number(note.at(0x000C), 4), 123456U);
        EXPECT_LE(note.at(0x0006) + 12, note_at + r.count_of(exif_at, 0x927C));
        const auto gps = r.directory(r.number(ifd0.at(0x8825), 4));
        EXPECT_EQ(r.text(gps.at(0x0001), 1), "N");
    }
    // A structure in the other byte order, or none at all, is left out.
    const CanonMetadata ii = camera_metadata(false), mm = camera_metadata(true);
    // Only the Exif structure is MM. It is dropped, yet IFD0 still points to an Exif directory,
    // because the maker note is an entry of one.
    const std::string mixed = joined_canon_exif(ii.cmt1, mm.cmt2, ii.cmt3, ii.cmt4);
    const TiffReader mixed_reader{mixed, false};
    EXPECT_EQ(mixed_reader.directory(8).count(0x8769), 1U);  // the maker note stays
    // With no usable structure the result is empty, not a header without directories.
    EXPECT_EQ(joined_canon_exif("", "", "", ""), "");
    EXPECT_EQ(joined_canon_exif("not a TIFF", "", "", ""), "");
}

}  // namespace
}  // namespace pixelvane
