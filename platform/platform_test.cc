#include "platform/platform.h"

#include <gtest/gtest.h>

TEST(Platform, Header) { EXPECT_TRUE(plat::Status::Ok().ok()); }
