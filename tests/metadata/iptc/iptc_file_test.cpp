/*
 * Checks loading IPTC from JPEG files on disk, using three small files written before each test. A
 * load goes through the owning container, which reads the file, and the entries are then parsed
 * from the APP13 segment it found. The tests cover an object apart from the container's own, the
 * container's own object, and the text listing made from a container.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "byte_builder.h"
#include "iptc_builder.h"
#include "metadata/img_data.h"
#include "metadata/iptc/iptc_data.h"

namespace pixelvane {
namespace {

using test::iptc::app13_segment;
using test::iptc::dataset;

class iptc_files : public ::testing::Test {
protected:
    // Must stay declared before the paths, since their initializers call dir.file() and members
    // are initialized in declaration order.
    test::TempDir dir;
    std::string with_city = dir.file("city.jpg");
    std::string with_keywords = dir.file("keywords.jpg");
    std::string without_iptc = dir.file("plain.jpg");

    void SetUp() override {
        // Two different datasets give two entries here, while the two keywords in the next file
        // merge into one.
        test::write_file(with_city, test::jpeg_with({app13_segment(dataset(2, 5, "Title") + dataset(2, 90, "Rome"))}));
        test::write_file(with_keywords,
                         test::jpeg_with({app13_segment(dataset(2, 25, "sky") + dataset(2, 25, "New York"))}));
        test::write_file(without_iptc, test::jpeg_with({test::segment(0xFE, "a comment")}));
    }
};

TEST_F(iptc_files, load_from_file_parses_the_owners_segment) {
    TimgData container(build_nothing);
    TIPTCdata iptc(&container);
    EXPECT_TRUE(iptc.load_from_file(with_keywords));
    EXPECT_EQ("sky,\"New York\"", iptc.value_of("Keywords", ""));
    EXPECT_NE(&iptc, container.iptc());

    // A failed load also empties the list, so the keywords of the previous file do not linger. A
    // readable file without IPTC reports false just as a missing one does.
    EXPECT_FALSE(iptc.load_from_file(without_iptc));
    EXPECT_FALSE(iptc.has_entries());
    EXPECT_FALSE(iptc.load_from_file(dir.file("missing.jpg")));

    // Without an owner there is no container to read the file, so even a file with IPTC fails.
    TIPTCdata orphan(nullptr);
    EXPECT_FALSE(orphan.load_from_file(with_city));
}

TEST_F(iptc_files, load_from_file_on_the_containers_own_object_keeps_it) {
    // The read releases the container's IPTC list; the object whose
    // operation runs stays alive and stays the container's.
    struct Case {
        const char* file;
        bool loaded;
        std::int32_t entries;
    };
    TimgData container(build_nothing);
    ASSERT_TRUE(container.read_metadata(with_city));
    TIPTCdata* own = container.iptc();
    ASSERT_NE(nullptr, own);
    // Successful and failing loads alternate, so entries left over from the previous file would
    // show up in the count.
    for (const Case& c : {Case{"keywords.jpg", true, 1}, Case{"plain.jpg", false, 0}, Case{"city.jpg", true, 2},
                          Case{"missing.jpg", false, 0}}) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(c.loaded, own->load_from_file(dir.file(c.file)));
        EXPECT_EQ(c.entries, own->entry_count());
        EXPECT_EQ(own, container.iptc());
    }
}

TEST_F(iptc_files, listing_shows_caption_and_value_per_entry) {
    TimgData container(build_nothing);
    ASSERT_TRUE(container.read_metadata(with_city));
    // The left side is the caption, "Object name", not the tag name "ObjectName".
    EXPECT_EQ((std::vector<std::string>{"Object name = Title", "City = Rome"}), iptc_listing(container));
    ASSERT_TRUE(container.read_metadata(with_keywords));
    EXPECT_EQ((std::vector<std::string>{"Keywords = sky,\"New York\""}), iptc_listing(container));
    ASSERT_TRUE(container.read_metadata(without_iptc));
    EXPECT_EQ((std::vector<std::string>{}), iptc_listing(container));
}

}  // namespace
}  // namespace pixelvane
