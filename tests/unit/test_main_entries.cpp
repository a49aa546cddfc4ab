/*
 * Runs tables of typed texts through the number parsers and compares each result with an optional
 * value, where nullopt means that the text gives no number.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "settings/main_entries.h"

namespace korvald {
namespace {

struct DecimalCase {
    const char* text;
    std::optional<float> value;
};

TEST(MainEntriesTest, DecimalEntriesAreReadAsSinglePrecision) {
    const DecimalCase cases[] = {
        {"1.79", 1.79f},       {"1,79", 1.79f},        {" 12,0 ", 12.0f},     {"12,5,3", 12.5f},
        {"-0,5", -0.5f},       {"+2", 2.0f},           {".5", 0.5f},          {"2.0ms", 2.0f},
        {"", std::nullopt},    {" ", std::nullopt},    {"abc", std::nullopt}, {"nan", std::nullopt},
        {"inf", std::nullopt}, {"1e99", std::nullopt}, {"--1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decimalEntry(c.text), c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(decimalEntryOrZero("x"), 0.0f);
    // Rounded to single precision: just below the double 1.79.
    EXPECT_LT(static_cast<double>(*decimalEntry("1.79")), 1.79);
}

struct WholeCase {
    const char* text;
    int width;
    std::optional<int> value;
};

// Text beyond the width is cut off, not refused: "1234" with width 3 gives 123. "12ab" stops at
// the letter, while a text without leading digits gives nullopt.
TEST(MainEntriesTest, WholeEntriesTakeAtMostTheirWidth) {
    const WholeCase cases[] = {
        {"  3", 3, 3},           {" 20", 3, 20},         {"1234", 3, 123},
        {"-12", 3, -12},         {"  78", 8, 78},        {"123456789", 8, 12345678},
        {"12ab", 3, 12},         {"", 3, std::nullopt},  {" ", 3, std::nullopt},
        {"x1", 8, std::nullopt}, {"-", 3, std::nullopt}, {">130", 3, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wholeEntry(c.text, c.width), c.value) << '"' << c.text << '"';
    }
}

} // namespace
} // namespace korvald
