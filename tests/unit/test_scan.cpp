// The whole-number scanner at every field width, held against the C library's strtoll over the
// same field, and its saturation where a number does not fit.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../common/scan_reference.h"
#include "common/scan.h"

namespace korvald {
namespace {

using korvald::testutil::scanReference;

TEST(ScanIntegerTest, EveryWidthAgreesWithTheCLibrary) {
    std::vector<std::string> texts;
    for (std::size_t n : {1u, 9u, 15u, 16u, 17u, 18u, 19u, 20u, 21u, 32u, 40u}) {
        for (char digit : {'9', 'F', 'f', '7', '1'}) {
            std::string digits(n, digit);
            for (const char* prefix : {"", "-", "+", "0x", "-0x", "  ", " -0X", "00"}) {
                texts.push_back(prefix + digits);
                texts.push_back(prefix + digits + "g12");
            }
        }
    }
    // The largest values and one past them.
    texts.insert(texts.end(), {"9223372036854775807", "9223372036854775808", "-9223372036854775808",
                               "-9223372036854775809", "7FFFFFFFFFFFFFFF", "8000000000000000",
                               "-8000000000000000", "-8000000000000001", "0x", "-", "", "  x1",
                               "- 5", "0x 5", "\t\v+0Xag"});
    for (int base : {10, 16}) {
        for (int width = 0; width <= 45; ++width) {
            for (const std::string& text : texts) {
                EXPECT_EQ(scanInteger(text, width, base), scanReference(text, width, base))
                    << '"' << text << "\" width " << width << " base " << base;
            }
        }
    }
}

TEST(ScanIntegerTest, NumbersBeyondLongLongSaturate) {
    struct Case {
        const char* text;
        int width;
        int base;
        long long value;
    };
    const Case cases[] = {
        {"FFFFFFFFFFFFFFFF", 0, 16, LLONG_MAX},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 0, 16, LLONG_MAX},
        {"-FFFFFFFFFFFFFFFF", 0, 16, LLONG_MIN},
        {"8000000000000000", 16, 16, LLONG_MAX},
        {"-8000000000000000", 17, 16, LLONG_MIN}, // exactly the smallest value
        {"7FFFFFFFFFFFFFFF", 0, 16, LLONG_MAX},   // exactly the largest
        {"99999999999999999999", 0, 10, LLONG_MAX},
        {"-99999999999999999999", 0, 10, LLONG_MIN},
        {"99999999999999999999", 18, 10, 999999999999999999LL}, // the width still counts
        {"1234567890123456789012345", 22, 10, LLONG_MAX},       // wider than it once was
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scanInteger(c.text, c.width, c.base), c.value) << c.text << " " << c.width;
    }
}

} // namespace
} // namespace korvald
