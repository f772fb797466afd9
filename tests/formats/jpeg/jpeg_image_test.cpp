#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "base/format_error.h"
#include "byte_builder.h"
#include "formats/jpeg/jpeg_image.h"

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
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | c.extra_flags, 0600);
        ASSERT_GE(fd, 0);
        const std::string prefix(c.prefix, 'p');
        ASSERT_EQ(ssize_t(prefix.size()), ::write(fd, prefix.data(), prefix.size()));
        image.save_from(c.offset, fd);
        ::close(fd);
        EXPECT_EQ(prefix + bytes.substr(std::size_t(c.offset)), test::read_file(target));
    }
}

// Progress comes in steps of at most a few MiB, spliced or not, and ends
// with the whole.
TEST(jpeg_image, reports_the_copy_step_by_step) {
    test::TempDir dir;
    const std::string source = dir.file("src.jpg");
    const std::string bytes = test::jpeg_with({}) + std::string(5 << 20, 'x');
    test::write_file(source, bytes);
    JpegImage image;
    image.load_from_file(source);
    for (const int extra_flags : {0, O_APPEND}) {
        SCOPED_TRACE(extra_flags ? "append-only target" : "spliced");
        const int fd = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | extra_flags, 0600);
        ASSERT_GE(fd, 0);
        std::vector<std::int64_t> done;
        image.save_from(100, fd, [&](std::int64_t d, std::int64_t total) {
            EXPECT_EQ(std::int64_t(bytes.size()) - 100, total);
            done.push_back(d);
        });
        ::close(fd);
        ASSERT_GE(done.size(), 5u);
        EXPECT_EQ(std::int64_t(bytes.size()) - 100, done.back());
        for (std::size_t i = 1; i < done.size(); ++i) {
            EXPECT_GT(done[i], done[i - 1]);
            EXPECT_LE(done[i] - done[i - 1], std::int64_t(4) << 20);
        }
    }
}

TEST(jpeg_image, load_reports_the_open_error_or_the_libjpeg_message_number) {
    test::TempDir dir;
    JpegImage image;
    EXPECT_THAT([&] { image.load_from_file(dir.file("missing.jpg")); },
                testing::ThrowsMessage<std::system_error>(testing::HasSubstr("No such file or directory")));
    test::write_file(dir.file("soi.jpg"), "\xFF\xD8");
    EXPECT_THROW(image.load_from_file(dir.file("soi.jpg")), format_error);
    test::write_file(dir.file("text.jpg"), "plain text");
    EXPECT_THAT([&] { image.load_from_file(dir.file("text.jpg")); },
                testing::ThrowsMessage<format_error>(testing::StartsWith("JPEG error #")));
}

// What JpegImage makes of a file, by descriptor with `head` bytes already
// read: the header check's result, then the copy after a lead.
std::string loaded_by_descriptor(const std::string& path, std::size_t head, std::int64_t offset) {
    const std::string bytes = test::read_file(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "open failed";
    JpegImage image;
    try {
        image.load_from_descriptor(fd, std::int64_t(bytes.size()), bytes.substr(0, head));
    } catch (const format_error& e) {
        return e.what();
    }
    test::TempDir dir;
    const std::string target = dir.file("out");
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::int64_t written = image.write_copy(out, "LEAD", offset);
    ::close(out);
    const std::string copy = test::read_file(target);
    return std::int64_t(copy.size()) == written ? copy : "size answered " + std::to_string(written);
}

std::string loaded_by_name(const std::string& path, std::int64_t offset) {
    JpegImage image;
    try {
        image.load_from_file(path);
    } catch (const format_error& e) {
        return e.what();
    }
    const std::string bytes = test::read_file(path);
    return "LEAD" + (offset < std::int64_t(bytes.size()) ? bytes.substr(std::size_t(offset)) : std::string());
}

// Bytes the caller has read already serve the header check and the copy as
// the file itself would: the same libjpeg answer for damaged files, the same
// bytes for good ones, wherever the held bytes end.
TEST(jpeg_image, held_start_of_the_file_reads_as_the_file) {
    test::TempDir dir;
    const std::string big_segment = test::segment(0xE2, std::string(60000, 'i'));
    const std::string good = test::jpeg_with({test::segment(0xFE, std::string(9000, 'c')), big_segment}, 200, 150);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"soi alone", "\xFF\xD8"},
        {"text", "plain text"},
        {"cut in the header", good.substr(0, 9500)},
        {"cut in a skipped segment", good.substr(0, 12000)},
        {"good", good},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("f.jpg");
        test::write_file(path, c.bytes);
        for (const std::size_t head :
             {std::size_t(0), std::size_t(3), std::size_t(4096), std::size_t(9100), c.bytes.size()}) {
            for (const std::int64_t offset : {std::int64_t(2), std::int64_t(9012), std::int64_t(c.bytes.size())}) {
                SCOPED_TRACE(std::string(c.what) + ", head " + std::to_string(head) + ", offset " +
                             std::to_string(offset));
                EXPECT_EQ(loaded_by_name(path, offset), loaded_by_descriptor(path, head, offset));
            }
        }
    }
}

}  // namespace
}  // namespace pixelvane
