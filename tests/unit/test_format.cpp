#include <gtest/gtest.h>

#include "common/format.h"

namespace korvald {
namespace {

struct FixedCase {
    double value;
    int decimals;
    int width;
    const char* expected;
};

TEST(FormatFixed, RoundsExactTiesAwayFromZero) {
    const FixedCase cases[] = {
        {112.5, 0, 1, "113"},     {113.5, 0, 1, "114"}, {0.125, 2, 1, "0.13"},
        {2.675, 2, 1, "2.67"}, // binary value lies below the tie
        {-112.5, 0, 1, "-113"},   {1.0, 2, 1, "1.00"},  {9.995, 2, 1, "9.99"},
        {99.5, 0, 4, " 100"},     {0.05, 1, 1, "0.1"},  {12.0, 1, 1, "12.0"},
        {999.96, 1, 1, "1000.0"}, {0.0, 2, 1, "0.00"},  {3.456, 2, 1, "3.46"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatFixed(c.value, c.decimals, c.width), c.expected)
            << c.value << " with " << c.decimals << " decimals";
    }
}

TEST(FormatText, FollowsPrintfForWholeNumbers) {
    EXPECT_EQ(formatText("%3d", 7), "  7");
    EXPECT_EQ(formatText("%02X", 0x0A), "0A");
    EXPECT_EQ(formatText("%4x", 22), "  16");
}

} // namespace
} // namespace korvald
