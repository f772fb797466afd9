#include <gtest/gtest.h>

#include "app/strip_batch.h"

namespace pixelvane {
namespace {

TEST(strip_batch, file_rec_splits_like_a_drop) {
    const FileRec rec = file_rec_of("/home/a b/x.jpg");
    EXPECT_EQ("x.jpg", rec.name);
    EXPECT_EQ("/home/a b/", rec.dir);
}

}  // namespace
}  // namespace pixelvane
