#include "platform/file_io.h"

#include <gtest/gtest.h>

namespace {

TEST(JoinPathTest, Cases) {
  EXPECT_EQ(JoinPath(".", "a.bmp"), "a.bmp");
  EXPECT_EQ(JoinPath("art", "a.bmp"), "art/a.bmp");
  EXPECT_EQ(JoinPath("art/", "a.bmp"), "art/a.bmp");
  EXPECT_EQ(JoinPath("/", "a.bmp"), "/a.bmp");
}

}  // namespace
