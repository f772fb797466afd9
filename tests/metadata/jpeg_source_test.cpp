/*
 * Writes JPEG bytes into a temporary directory, loads them through JpegImage and checks both
 * directions: save_from appends the right tail of the source to an already open descriptor, and
 * load_from_file turns each kind of bad input into a format_error. One image object serves each
 * test throughout, so a failed load has to leave it usable for the next.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "byte_builder.h"
#include "metadata/format_error.h"
#include "metadata/jpeg_source.h"

namespace pixelvane {
namespace {

// The copy must give back exactly the source's bytes from any offset, to a
// target at any position, whether the kernel can splice into the target or
// not (it cannot into a file opened for appending).
TEST(jpeg_image, saves_the_exact_bytes_from_any_offset) {
    test::TempDir dir;
    const std::string source = dir.file("src.jpg");
    const std::string bytes = test::jpeg_with({test::segment(0xFE, std::string(5000, 'c'))}, 300, 200);
    test::write_file(source, bytes);
    JpegImage image;
    image.load_from_file(source);
    ASSERT_EQ(std::int64_t(bytes.size()), image.size());

    struct Case {
        const char* what;
        std::int64_t offset;
        std::size_t prefix;
        int extra_flags;
    };
    // Offset 5006 is 2 bytes of SOI, 2 of marker, 2 of length and the 5000 of text, so a copy from
    // there leaves the long comment segment out.
    const Case cases[] = {
        {"from the start", 0, 0, 0},
        {"after a header", 5006, 20, 0},
        {"prefix of a page", 7, 4096, 0},
        {"append-only target", 5006, 20, O_APPEND},
        {"at the end", std::int64_t(bytes.size()), 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = dir.file("out");
        // The cases share one target name; O_TRUNC empties what the previous case left, otherwise
        // a shorter result would keep an old tail.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | c.extra_flags, 0600);
        ASSERT_GE(fd, 0);
        const std::string prefix(c.prefix, 'p');
        // This write also moves the descriptor to c.prefix, and save_from has to continue from
        // there rather than from 0.
        ASSERT_EQ(ssize_t(prefix.size()), ::write(fd, prefix.data(), prefix.size()));
        image.save_from(c.offset, fd);
        ::close(fd);
        // At offset bytes.size() substr gives an empty string instead of throwing, so that case
        // expects the prefix alone.
        EXPECT_EQ(prefix + bytes.substr(std::size_t(c.offset)), test::read_file(target));
    }
}

TEST(jpeg_image, load_reports_the_open_error_or_the_libjpeg_message_number) {
    test::TempDir dir;
    JpegImage image;
    try {
        image.load_from_file(dir.file("missing.jpg"));
        FAIL();
    } catch (const format_error& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("No such file or directory"));
    }
    test::write_file(dir.file("soi.jpg"), "\xFF\xD8");
    EXPECT_THROW(image.load_from_file(dir.file("soi.jpg")), format_error);
    test::write_file(dir.file("text.jpg"), "plain text");
    try {
        image.load_from_file(dir.file("text.jpg"));
        FAIL();
    } catch (const format_error& e) {
        // rfind with position 0 can match only at the start, so the result 0 means the message
        // begins with this text.
        EXPECT_EQ(0, std::string(e.what()).rfind("JPEG error #", 0));
    }
}

}  // namespace
}  // namespace pixelvane
