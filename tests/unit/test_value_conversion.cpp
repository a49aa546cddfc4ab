/*
 * Checks the conversions between the numbers the controller stores and what a person reads or
 * types: temperature codes, governor values, log voltages, speeds and the rounding used for
 * display. Tables of inputs and expected results carry many of the tests, and the failing input is
 * added to the message. The temperature tests pin the stored table first, then the text
 * interpolated from it, then the way back from degrees to a code. The governor tests likewise go
 * from frequency to value and back again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/format.h"
#include "controller/value_conversion.h"

namespace korvald {
namespace {

TEST(TemperatureTable, DecodesTheStoredText) {
    // Codes fall as degrees rise, so a lower code is a hotter reading. The closing 255/255 pair is
    // no temperature: code 255 shows as dashes.
    const TemperatureEntry expected[kTemperatureTableSize] = {
        {126, 60}, {98, 70},  {77, 80},  {59, 90},  {54, 95},  {45, 100},  {42, 105},
        {35, 110}, {31, 115}, {27, 120}, {24, 125}, {21, 130}, {255, 255},
    };
    const TemperatureEntry* table = temperatureTable();
    for (int i = 0; i < kTemperatureTableSize; ++i) {
        EXPECT_EQ(table[i].code, expected[i].code) << "entry " << i;
        EXPECT_EQ(table[i].degrees, expected[i].degrees) << "entry " << i;
    }
}

TEST(TemperatureText, ShowsEveryRegionOfTheTable) {
    struct Case {
        int code;
        const char* text;
    };
    // Between two entries the text is interpolated linearly: 119 lies 7 of the 28 codes from 126
    // to 98, so 60 + 10 * 7 / 28 = 62.5. The neighbours 127/126 and 21/20 pin both ends of the
    // range.
    const Case cases[] = {
        {255, "------"}, {254, "<60"}, {127, "<60"}, {126, "60"}, {119, "63"}, // 62.5 rounds up
        {99, "70"},      {98, "70"},   {45, "100"},  {33, "113"},              // 112.5
        {22, "128"},     {21, "130"},  {20, ">130"}, {0, ">130"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(temperatureText(c.code).text, c.text) << "code " << c.code;
    }
}

TEST(TemperatureText, GivesDegreesOnlyWhenItInterpolates) {
    EXPECT_FLOAT_EQ(*temperatureText(98).degrees, 70.0f);
    EXPECT_FLOAT_EQ(*temperatureText(22).degrees, 128.333333f);
    EXPECT_FLOAT_EQ(*temperatureText(33).degrees, 112.5f);
    EXPECT_FLOAT_EQ(*temperatureText(124).degrees, 60.714286f);
    // Outside codes 21 to 126 the text is only a bound or dashes, so a caller must test the
    // optional before reading it.
    for (int code : {255, 200, 127, 20, 0}) {
        EXPECT_FALSE(temperatureText(code).degrees.has_value()) << "code " << code;
    }
}

TEST(TemperatureCode, MatchesTheTableOfDegrees) {
    // For 61 degrees, code 124 gives 60.7 and code 123 gives 61.07, so 124 is chosen. Above 130
    // the hottest code, 21, is kept up to 999.
    const std::pair<int, int> cases[] = {
        {60, 126}, {61, 124}, {70, 98},  {75, 88},  {80, 77},  {90, 59},  {100, 45},
        {110, 35}, {120, 27}, {125, 24}, {130, 21}, {131, 21}, {999, 21},
    };
    for (const auto& [degrees, code] : cases) {
        EXPECT_EQ(temperatureCode(degrees), code) << degrees << " degrees";
    }
}

TEST(TemperatureCode, HasNoCodeBelowSixtyOrFromAThousandOn) {
    for (int degrees : {59, 0, -40, std::numeric_limits<int>::min(), 1000, 5000}) {
        EXPECT_EQ(temperatureCode(degrees), kNoTemperatureCode) << degrees << " degrees";
    }
}

TEST(TemperatureCode, IsTheFirstCodeAtOrBelowTheEntry) {
    // The code's temperature does not exceed the entry, and the code before it is hotter.
    for (int degrees = 60; degrees <= 130; ++degrees) {
        int code = temperatureCode(degrees);
        // An assertion, because the lines below dereference the degrees, which exist only for a
        // real code.
        ASSERT_NE(code, kNoTemperatureCode) << degrees;
        EXPECT_LE(*temperatureText(code).degrees, static_cast<float>(degrees)) << degrees;
        // Code 21 has no hotter neighbour to compare with: code 20 carries no degrees, and reading
        // its empty optional would be undefined.
        if (code > 21) {
            EXPECT_GT(*temperatureText(code - 1).degrees, static_cast<float>(degrees)) << degrees;
        }
    }
}

TEST(DisplayStep, RoundsToTheStepOfEachRow) {
    // The step grows with the value: 994.9 goes to a multiple of 10, 2652.07 to one of 50 and
    // 79562 to one of 500. Halves round up, as 995 and 99750 show.
    const std::pair<float, float> cases[] = {
        {995.0f, 1000.0f},     {994.9f, 990.0f},       {0.0f, 0.0f},           {1024.9f, 1000.0f},
        {1025.0f, 1000.0f}, // the single-precision 0.02 lies just below
        {2652.07f, 2650.0f},   {9999.0f, 10000.0f},    {49999.0f, 50000.0f},   {50000.0f, 50000.0f},
        {99750.0f, 100000.0f}, {100000.0f, 100000.0f}, {159124.0f, 159000.0f}, {79562.0f, 79500.0f},
    };
    for (const auto& [x, expected] : cases) {
        EXPECT_EQ(displayStep(x), expected) << "x = " << x;
    }
}

struct GovernorCase {
    int frequency;
    std::uint16_t at16;
    std::uint16_t at8;
};

TEST(GovernorValueFromFrequency, MatchesBothClockRates) {
    // The 8 MHz value is the 16 MHz one halved and cut to a whole number: 3247 / 2 = 1623.5 gives
    // 1623.
    const GovernorCase cases[] = {
        {100, 3247, 1623}, {500, 631, 315}, {1000, 304, 152},
        {2000, 140, 70},   {2500, 107, 53}, {2666, 99, 49},
    };
    for (const GovernorCase& c : cases) {
        EXPECT_EQ(governorValueFromFrequency(c.frequency, 16), c.at16) << c.frequency << " Hz";
        EXPECT_EQ(governorValueFromFrequency(c.frequency, 8), c.at8) << c.frequency << " Hz";
        // Any clock value other than 8 is a 16 MHz controller.
        EXPECT_EQ(governorValueFromFrequency(c.frequency, 0), c.at16) << c.frequency << " Hz";
    }
    EXPECT_EQ(governorValueFromFrequency(100, 16), 0x0CAF);
}

TEST(GovernorValueFromFrequency, HasNoValueWithoutAFrequency) {
    EXPECT_EQ(governorValueFromFrequency(0, 16), 0xFFFF);
    EXPECT_EQ(governorValueFromFrequency(-100, 8), 0xFFFF);
    // A very high frequency ends at 0, the bottom of the unsigned range, and so stays distinct
    // from the 0xFFFF that means no value.
    EXPECT_EQ(governorValueFromFrequency(1000000, 16), 0);
}

// What the governor window shows after writing a frequency and reading it back.
float shownFrequency(int frequency, int clock) {
    std::uint16_t v = governorValueFromFrequency(frequency, clock);
    return displayStep(static_cast<float>(governorFrequency(v, clock)));
}

TEST(GovernorFrequency, ReadsBackWrittenFrequencies) {
    struct Case {
        int written;
        int clock;
        float shown;
    };
    // At 16 MHz 2666 Hz is stored as 99, which reads back near 2674 and shows as 2650. At 8 MHz
    // 1000 Hz is stored as 152 and reads back near 933, hence 930.
    const Case cases[] = {
        {100, 16, 100.0f}, {1000, 16, 1000.0f}, {2666, 16, 2650.0f},
        {1000, 8, 930.0f}, {500, 8, 480.0f}, // the write halves 23.3 as well, the read does not
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shownFrequency(c.written, c.clock), c.shown) << c.written << " Hz at " << c.clock;
    }
}

TEST(GovernorFrequency, GivesTheFlightLogSpeeds) {
    EXPECT_NEAR(governorFrequency(100, 16), 2652.07, 0.01);
    EXPECT_DOUBLE_EQ(governorFrequency(100, 8), governorFrequency(100, 16) * 0.5);
    // The flight log multiplies by 60 before holding the value as single precision.
    EXPECT_EQ(displayStep(static_cast<float>(governorFrequency(100, 16) * 60)), 159000.0f);
    EXPECT_EQ(displayStep(static_cast<float>(governorFrequency(100, 8) * 60)), 79500.0f);
}

TEST(LogVolts, ShowsOneDecimal) {
    // If the scale is linear from zero, these texts leave it only about 0.0794 to 0.0798 volts per
    // code.
    const std::pair<int, const char*> cases[] = {
        {151, "12.0"},
        {255, "20.3"},
        {1, "0.1"},
        {0, "0.0"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(formatFixed(logVolts(code), 1), text) << "code " << code;
    }
}

TEST(Speeds, FollowPolesAndGear) {
    // Electrical speed is divided by pole pairs: 159000 / (10 / 2) = 31800. The rotor then turns
    // slower by the gear ratio: 31800 / 8 = 3975.
    EXPECT_EQ(motorSpeed(159000.0, 10), 31800);
    EXPECT_EQ(rotorSpeed(159000, 10, 8.0f), 3975);
    EXPECT_EQ(motorSpeed(159000.0, 2), 159000);
    EXPECT_EQ(rotorSpeed(159000, 2, 1.0f), 159000);
    EXPECT_EQ(rotorSpeed(6000, 2, 1.0f), 6000);
    // Truncation toward zero at each step: 1000 / 3 = 333.3 -> 333, then 666 / 4 = 166.
    EXPECT_EQ(rotorSpeed(1000, 4, 3.0f), 166);
}

TEST(Speeds, NeverFaultOnUnusableMotorData) {
    EXPECT_EQ(motorSpeed(159000.0, 0), 0);
    EXPECT_EQ(rotorSpeed(159000, 0, 1.0f), 0);
    // The quotient is far beyond an int, and converting such a value, a NaN or an infinity would
    // be undefined, so the result must be 0.
    EXPECT_EQ(rotorSpeed(159000, 2, 1e-30f), 0);
    EXPECT_EQ(rotorSpeed(159000, 2, std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(motorSpeed(std::numeric_limits<double>::infinity(), 2), 0);
}

} // namespace
} // namespace korvald
