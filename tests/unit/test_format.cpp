#include <gtest/gtest.h>

#include <cmath>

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

TEST(MinutesAndSeconds, ReadsAsAPersonSaysAWait) {
    const struct {
        double seconds;
        const char* expected;
    } cases[] = {
        {1054.0, "17 min 34 s"},
        {40.0, "40 s"},
        {39.2, "40 s"},      // a part of a second still to wait is a second
        {59.5, "1 min 0 s"}, // rounded up past the minute
        {60.0, "1 min 0 s"},
        {61.0, "1 min 1 s"},
        {3930.2, "65 min 31 s"}, // the slowest adapter's update
        {0.0, "0 s"},
        {0.4, "1 s"},
        {12.000000000001, "12 s"}, // a rounding hair above a whole second
        {-3.0, "0 s"},
        {std::nan(""), "0 s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(minutesAndSeconds(c.seconds), c.expected) << c.seconds;
    }
    // Beyond any real wait it still says a number, not an overflow.
    EXPECT_EQ(minutesAndSeconds(1e300).find('-'), std::string::npos);
}

} // namespace
} // namespace korvald
