// The whole-number scanner at every field width, held against the C library's strtoll over the
// same field, and its saturation where a number does not fit; the float reader for a standard
// library without from_chars, held against from_chars at every length of every text.
#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
TEST(ScanFloatTest, TheReaderWithoutFromCharsAgreesWithIt) {
    const char* const texts[] = {
        "0",
        "1.90",
        "2.3",
        "0.79",
        "12.5",
        ".5",
        "5.",
        ".",
        "",
        "-",
        "e5",
        "1e",
        "1e+",
        "1e-",
        "1.5e3x",
        "1E2",
        "1e-2",
        "00012.5000",
        "0x1p3",
        "0X10",
        "inf",
        "nan",
        "1.2.3",
        "1,5",
        "123456789012345678901234567890",
        "0.000000000000000000000000000000000000001",
        "3.4028235e38",
        "3.4028236e38",
        "1e39",
        "1e-40",
        "1e-45",
        "1e-46",
        "7.006492321624087e-46",
        "1.4012984643248170e-45",
        "0e999999",
        "0.1e-999",
        "9.999999999e37",
        "16777217",
        "0.30000001192092896",
        "2.0000001",
        "1.17549435e-38",
        "4.5e",
        "20.0 V",
    };
    for (const char* text : texts) {
        // The scanner hands on a field only from its first digit or point: from_chars alone
        // would take "inf" and "nan" there, which no window can judge.
        if (text[0] != '.' && (text[0] < '0' || text[0] > '9')) {
            float unused = 0.0f;
            EXPECT_FALSE(detail::decimalFloat(text, text + std::strlen(text), unused)) << text;
            continue;
        }
        const std::size_t length = std::strlen(text);
        for (std::size_t n = 0; n <= length; ++n) {
            float expected = -1.0f;
            const bool want = std::from_chars(text, text + n, expected).ec == std::errc();
            float got = -1.0f;
            const bool have = detail::decimalFloat(text, text + n, got);
            EXPECT_EQ(have, want) << '"' << std::string(text, n) << '"';
            if (have && want) {
                EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
                    << '"' << std::string(text, n) << "\": " << got << " != " << expected;
            }
        }
    }
}
#endif

} // namespace
} // namespace korvald
