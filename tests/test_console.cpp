#include <gtest/gtest.h>
#include "console/Console.h"
#include "platform/headless/Headless.h"
TEST(Console, Smoke) { HeadlessReset(); PutText(0,0,7,"%-10d", 4096); EXPECT_EQ(HeadlessRow(0).substr(0,10), "4096      "); }
