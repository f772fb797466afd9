/*
 * Checks walk_header and find_image_end on JPEGs put together from marker segments and small
 * pictures. walk_header hands the segments before the image data to a callback and returns the
 * offset of SOS; find_image_end starts from that offset and tells where the image data stops. The
 * tests run their walks through on_each_source, so an answer must not depend on how much a source
 * hands over at once. Offsets of good input are added up from the lengths of the joined pieces,
 * while those of damaged input stand in the expected messages.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/format_error.h"
#include "byte_builder.h"
#include "formats/jpeg/marker_walk.h"
#include "jpeg_segments.h"

namespace pixelvane {
namespace {

using test::segment;
using namespace test::jpeg;

// A source that hands over no more than it is asked for, each piece in a
// buffer of its own: a walk that reads past what it asked for, or keeps a
// view across calls, reads outside that buffer.
class StingyBytes : public ByteSource {
public:
    // Keeps only a view, so the string given here must outlive the source.
    explicit StingyBytes(std::string_view bytes) : bytes_(bytes) {}
    std::int64_t size() const override { return std::int64_t(bytes_.size()); }
    // An offset outside the bytes gives an empty view, and substr shortens a piece that would run
    // past the end: asking for 4 bytes with 3 left returns 3.
    std::string_view bytes_at(std::int64_t offset, std::size_t want) override {
        if (offset < 0 || offset >= size()) return {};
        const std::string_view piece = bytes_.substr(std::size_t(offset), want);
        // The new buffer has exactly the size of the piece, and assigning it frees the previous
        // one, so a memory checker can catch both an overread and a stale view.
        piece_ = std::make_unique<char[]>(piece.size());
        std::copy(piece.begin(), piece.end(), piece_.get());
        return {piece_.get(), piece.size()};
    }

private:
    std::string_view bytes_;
    std::unique_ptr<char[]> piece_;
};

// Each walk runs over both kinds of source and must answer the same.
template <typename Walk>
void on_each_source(const std::string& bytes, const Walk& walk) {
    {
        SCOPED_TRACE("whole bytes at hand");
        MemoryBytes src(bytes);
        walk(src);
    }
    {
        SCOPED_TRACE("no more than asked for");
        StingyBytes src(bytes);
        walk(src);
    }
}

// split drops the SOI, so each case puts its own start in front of the tables.
const Picture tiny = split(test::tiny_jpeg());

// start and marker_at differ when fill bytes come before the marker: start is at the first of
// them, marker_at at the FF directly before the marker code.
struct Visit {
    std::int64_t start;
    std::int64_t marker_at;
    unsigned marker;
    std::string bytes;
    bool operator==(const Visit&) const = default;
};

std::vector<Visit> visits_of(ByteSource& src, std::int64_t& sos) {
    std::vector<Visit> out;
    // The segment's bytes are copied into a string because the view may point into a buffer that
    // the source replaces on its next read.
    sos = walk_header(src, [&](const HeaderSegment& s) {
        out.push_back({s.start, s.marker_at, s.marker, std::string(s.bytes)});
    });
    return out;
}

TEST(marker_walk, visits_each_segment_where_it_lies) {
    // A comment, then fill bytes before an APP3 and before a TEM marker that
    // stands alone, then the picture's tables.
    const std::string tem("\xFF\x01", 2);
    // com takes 13 bytes, so the fill before app3 starts at 15 and its marker is at 17. app3 takes
    // 8 bytes, which puts the last fill byte at 25 and the TEM marker at 26.
    const std::string head = "\xFF\xD8" + com + "\xFF\xFF" + app3 + "\xFF" + tem;
    std::vector<Visit> expected = {
        {2, 2, 0xFE, com},
        {2 + std::int64_t(com.size()), 4 + std::int64_t(com.size()), 0xE3, app3},
        {4 + std::int64_t(com.size() + app3.size()), 5 + std::int64_t(com.size() + app3.size()), 0x01, tem},
    };
    std::int64_t at = std::int64_t(head.size());
    // The tables follow each other without fill bytes, so both offsets are the same. After the
    // loop, at is the offset of SOS.
    for (const std::string& t : tiny.tables) {
        expected.push_back({at, at, std::uint8_t(t[1]), t});
        at += std::int64_t(t.size());
    }
    on_each_source(head + join(tiny.tables) + tiny.image, [&](ByteSource& src) {
        std::int64_t sos = 0;
        EXPECT_EQ(expected, visits_of(src, sos));
        EXPECT_EQ(at, sos);
    });
}

TEST(marker_walk, a_structure_that_cannot_be_followed_is_refused) {
    const std::string body = join(tiny.tables) + tiny.image;
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // Offset 15 is the 2 bytes of SOI plus the 13 of com. With three fill bytes up to the end, the
    // error names the last one, at 17. Strings holding a zero byte need their length given, and
    // "abc" is a literal of its own because its letters would otherwise be read as part of the hex
    // escape before it.
    const Case cases[] = {
        {"no SOI", "\xFF\xD9" + body, "no start-of-image marker at offset 0"},
        {"empty", "", "no start-of-image marker at offset 0"},
        {"stray bytes", "\xFF\xD8" + com + "xx" + body, "stray bytes where a marker must be at offset 15"},
        {"length past the end",
         "\xFF\xD8" + com +
             std::string("\xFF\xFE\x40\x00"
                         "abc",
                         7),
         "a segment runs past the end of the file at offset 15"},
        {"length below 2", "\xFF\xD8" + std::string("\xFF\xFE\x00\x01", 4) + body,
         "a segment length below 2 at offset 2"},
        {"EOI before any image", "\xFF\xD8" + com + "\xFF\xD9", "end of image before any image data at offset 15"},
        {"second SOI", "\xFF\xD8\xFF\xD8" + body, "stray bytes where a marker must be at offset 2"},
        {"FF 00 where a marker must be", "\xFF\xD8" + std::string("\xFF\x00", 2) + body,
         "stray bytes where a marker must be at offset 2"},
        {"file ends in the header", "\xFF\xD8" + com, "the file ends before the image data at offset 15"},
        {"fill bytes to the end", "\xFF\xD8" + com + "\xFF\xFF\xFF",
         "the file ends before the image data at offset 17"},
        {"length cut off", "\xFF\xD8" + com + std::string("\xFF\xFE\x00", 3),
         "a segment runs past the end of the file at offset 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        on_each_source(c.bytes, [&](ByteSource& src) {
            EXPECT_THAT([&] { walk_header(src, [](const HeaderSegment&) {}); },
                        testing::ThrowsMessage<format_error>(
                            testing::StrEq(std::string("JPEG structure error: ") + c.message)));
        });
    }
}

TEST(marker_walk, image_data_ends_at_its_eoi_or_runs_to_the_end) {
    const Picture progressive = split(test::coded_jpeg(test::Coding::progressive, 24, 24));
    const std::string second_scan_at = "\xFF\xDA";
    // Segments between two progressive scans belong to the image data, even
    // one whose payload holds the bytes of an EOI.
    std::string scans = progressive.image;
    // The search starts at 2 to pass over the SOS that opens the image data, so the comment lands
    // directly before the next scan's SOS.
    scans.insert(scans.find(second_scan_at, 2), com);
    std::string scans_with_eoi_bytes = progressive.image;
    scans_with_eoi_bytes.insert(scans_with_eoi_bytes.find(second_scan_at, 2), segment(0xFE, "x\xFF\xD9y"));
    struct Case {
        const char* what;
        const Picture& picture;
        std::string image;  // from SOS
        std::string after;  // what follows it in the source
        bool eoi;           // the image data ends with an EOI
    };
    // In the hand-made scan, FF 00 is a stuffed data byte and FF D0 a restart marker, so neither
    // ends the image; the EOI after one fill byte does, at 20 bytes from SOS, and the FF D9 that
    // follows stays outside. A segment length past the end is no error here, unlike in
    // walk_header: the image data then runs to the end of the source with eoi false.
    const Case cases[] = {
        {"trailer holding a whole JPEG", tiny, tiny.image, test::jpeg_with({test::exif_app1(), com}), true},
        {"zero padding", tiny, tiny.image, std::string(100, '\0'), true},
        {"nothing after it", tiny, tiny.image, "", true},
        {"no EOI", tiny, tiny.image.substr(0, tiny.image.size() / 2), "", false},
        {"progressive cut short", progressive, progressive.image.substr(0, progressive.image.size() / 2), "", false},
        {"progressive scans with tables and a comment between them", progressive, scans, "trailer", true},
        {"a segment between scans holding FF D9", progressive, scans_with_eoi_bytes, "trailer", true},
        {"restart markers and stuffed bytes", tiny,
         std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x12\xFF\x00\x34\xFF\xD0\x56\xFF\xFF\xD9", 20),
         "\xFF\xD9", true},
        {"fill bytes before the EOI", tiny, tiny.image.substr(0, tiny.image.size() - 2) + "\xFF\xFF\xFF\xD9",
         "\xFF\xD9", true},
        {"a segment length past the end", tiny, std::string("\xFF\xDA\x40\x00\x01\x02", 6), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string header = "\xFF\xD8" + com + join(c.picture.tables);
        const std::string source = header + c.image + c.after;
        on_each_source(source, [&](ByteSource& src) {
            const std::int64_t sos = walk_header(src, [](const HeaderSegment&) {});
            // find_image_end starts from this offset, so the checks below mean nothing if it is
            // wrong.
            ASSERT_EQ(std::int64_t(header.size()), sos);
            const ImageEnd end = find_image_end(src, sos);
            // end is one past the last byte of the image data, so it counts the EOI but nothing in
            // after.
            EXPECT_EQ(std::int64_t(c.eoi ? header.size() + c.image.size() : source.size()), end.end);
            EXPECT_EQ(c.eoi, end.eoi);
        });
    }
}

}  // namespace
}  // namespace pixelvane
