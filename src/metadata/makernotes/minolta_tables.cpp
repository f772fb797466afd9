#include <iterator>

#include "metadata/makernotes/maker_tables.h"

namespace pixelvane {

// clang-format off
// Minolta notes: a bare directory at byte 0.
const TTagEntry minolta_tag_table[] = {
    {.tag_number = 0x0000, .tag_name = "ModelID", .caption = "ModelID"},
    {.tag_number = 0x0E00, .tag_name = "PIMdata", .caption = "PIMdata"},
};
static_assert(std::size(minolta_tag_table) == 2);
// clang-format on

}  // namespace pixelvane
