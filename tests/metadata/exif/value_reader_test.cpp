#include <gtest/gtest.h>

#include "byte_builder.h"
#include "metadata/exif/image_info.h"
#include "metadata/exif/value_reader.h"

namespace pixelvane {
namespace {

TEST(value_reader, value_type_sizes) {
    const int expected[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    for (std::uint32_t t = 0; t < 13; ++t) EXPECT_EQ(expected[t], type_size(t)) << t;
    EXPECT_EQ(0, type_size(13));
    EXPECT_EQ(0, type_size(0xFFFF));
}

TEST(value_reader, every_named_type_has_the_layout_of_its_code) {
    for (const tiff_type t : {tiff_type::byte, tiff_type::ascii, tiff_type::ushort, tiff_type::ulong,
                              tiff_type::urational, tiff_type::sbyte, tiff_type::undefined, tiff_type::sshort,
                              tiff_type::slong, tiff_type::srational, tiff_type::float32, tiff_type::float64}) {
        SCOPED_TRACE(int(t));
        EXPECT_NE(value_kind::none, layout_of(t).kind);
        EXPECT_EQ(type_size(std::uint32_t(t)), type_size(t));
    }
}

}  // namespace
}  // namespace pixelvane
