#include <gtest/gtest.h>
#include "catalogue/CommaText.h"
TEST(CommaText, Empty) { EXPECT_EQ(MakeCommaText({}), ""); }
