#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <system_error>

#include "base/format_error.h"
#include "byte_builder.h"
#include "metadata/img_data.h"

namespace pixelvane {
namespace {

using test::segment;

const std::string jfif(reinterpret_cast<const char*>(default_jfif_app0), sizeof default_jfif_app0);
const std::string app0 = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
const std::string app2 = segment(0xE2, "ICC_PROFILE");
const std::string app13 = segment(0xED, std::string("Photoshop 3.0\0", 14));
const std::string com = segment(0xFE, "comment");
const std::string xmp = segment(0xE1, "http://ns.adobe.com/xap/1.0/");

class Writer : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string source = dir.file("src.jpg");
    std::string target = dir.file("out.jpg");
    std::string body = test::tiny_jpeg().substr(2);

    // Reads the source, drops everything and writes the copy.
    std::string strip(const std::vector<std::string>& segments) {
        test::write_file(source, "\xFF\xD8" + join(segments) + body);
        TimgData d(build_traces_and_tags);
        EXPECT_TRUE(d.read_metadata(source));
        d.drop_all_metadata();
        d.save_jpeg_copy(target);
        return test::read_file(target);
    }
    static std::string join(const std::vector<std::string>& parts) {
        std::string out;
        for (const auto& p : parts) out += p;
        return out;
    }
};

TEST_F(Writer, skips_leading_metadata_in_fixed_order_only) {
    const std::string exif = test::exif_app1();
    struct Case {
        const char* what;
        std::vector<std::string> source;
        std::vector<std::string> copied;  // what follows the default header
    };
    const Case cases[] = {
        {"all four", {app0, exif, app13, com}, {}},
        {"second app1 kept", {exif, xmp}, {xmp}},
        {"app1 before app0", {exif, app0}, {app0}},
        {"app13 after app2", {app0, exif, app2, app13}, {app2, app13}},
        {"com before app13", {app0, exif, com, app13}, {app13}},
        {"comment only", {com}, {}},
        {"iptc then exif", {app13, exif}, {exif}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ("\xFF\xD8" + jfif + join(c.copied) + body, strip(c.source));
    }
}

TEST_F(Writer, writes_kept_segments_as_read_with_one_header) {
    test::write_file(source, "\xFF\xD8" + app0 + test::exif_app1() + app13 + com + body);
    TimgData d(build_traces_and_tags);
    ASSERT_TRUE(d.read_metadata(source));
    d.save_jpeg_copy(target);
    // Exif wins over APP0 as the header; IPTC and comment follow as read.
    EXPECT_EQ("\xFF\xD8" + test::exif_app1() + app13 + com + body, test::read_file(target));

    d.drop_exif();
    d.save_jpeg_copy(target);
    EXPECT_EQ("\xFF\xD8" + app0 + app13 + com + body, test::read_file(target));

    d.drop_comment();  // also forgets the APP0
    d.save_jpeg_copy(target);
    EXPECT_EQ("\xFF\xD8" + jfif + app13 + body, test::read_file(target));
}

TEST_F(Writer, rejects_a_source_libjpeg_cannot_read_before_creating_the_target) {
    const std::string tiff = dir.file("a.tif");
    std::string bytes = std::string("II\x2A\0\x08\0\0\0", 8);
    bytes.resize(64, '\0');
    test::write_file(tiff, bytes);
    TimgData d(build_traces_and_tags);
    ASSERT_TRUE(d.read_metadata(tiff));
    EXPECT_THAT([&] { d.save_jpeg_copy(target); },
                testing::ThrowsMessage<format_error>(testing::StartsWith("JPEG error #")));
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(Writer, source_removed_after_the_read_fails_without_a_target) {
    test::write_file(source, "\xFF\xD8" + com + body);
    TimgData d(build_traces_and_tags);
    ASSERT_TRUE(d.read_metadata(source));
    std::filesystem::remove(source);
    EXPECT_THROW(d.save_jpeg_copy(target), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(Writer, exclusive_save_refuses_an_existing_target) {
    test::write_file(source, "\xFF\xD8" + com + body);
    test::write_file(target, "someone else's");
    TimgData d(build_traces_and_tags);
    ASSERT_TRUE(d.read_metadata(source));
    d.drop_all_metadata();
    EXPECT_THROW(d.save_jpeg_copy(target, true), std::system_error);
    EXPECT_EQ("someone else's", test::read_file(target));
    std::filesystem::remove(target);
    std::filesystem::create_symlink(source, target);
    EXPECT_THROW(d.save_jpeg_copy(target, true), std::system_error);  // never through a link
}

// The decoded pixels, or nothing when libjpeg gives up on the file (a
// damaged image must stay exactly as damaged).
std::pair<bool, std::vector<std::uint8_t>> pixels_of(const std::string& path) {
    try {
        return {true, test::decode_pixels(path)};
    } catch (const std::runtime_error&) {
        return {false, {}};
    }
}

// Every JPEG of the corpus, and a few made here, decodes to the same pixels
// after stripping, and the copy is SOI, the default header (where it keeps
// the colours), then the source from the end of its leading metadata.
TEST_F(Writer, stripping_is_lossless) {
    std::vector<std::string> files = test::corpus_files({".jpg", ".jpeg", ".jpe"});
    for (int size : {1, 17, 64}) {
        const std::string made = dir.file("made" + std::to_string(size) + ".jpg");
        test::write_file(made, test::jpeg_with({app0, test::exif_app1(), com}, size, size + 3));
        files.push_back(made);
    }
    int compared = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        TimgData d(build_traces_and_tags);
        if (!d.read_metadata(path)) continue;
        d.drop_all_metadata();
        try {
            d.save_jpeg_copy(target);
        } catch (const format_error& e) {
            // Truncated files whose header libjpeg cannot read are refused.
            EXPECT_EQ(0, std::string(e.what()).rfind("JPEG error #", 0));
            continue;
        }
        const std::string src = test::read_file(path);
        const std::string out = test::read_file(target);
        ASSERT_GE(out.size(), 20u);
        // The default header is left out where it would change the colours
        // (CMYK and YCCK files in the corpus).
        const std::size_t head = out.compare(0, 20, "\xFF\xD8" + jfif) == 0 ? 20 : 2;
        EXPECT_EQ(src.substr(src.size() - (out.size() - head)), out.substr(head));
        EXPECT_EQ(pixels_of(path), pixels_of(target));
        ++compared;
    }
    EXPECT_GE(compared, 3);
}

}  // namespace
}  // namespace pixelvane
