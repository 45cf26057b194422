#include <gtest/gtest.h>
#include "platform/Files.h"
TEST(Files, Smoke) { EXPECT_EQ(FileSeek(25, 0), -1); }
