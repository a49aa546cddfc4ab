/*
 * Checks the conversions between the controller's stored cells and the values a user sees or
 * enters, mostly with tables of worked cases. Where a conversion has a counterpart, several tests
 * go there and back, including cases where the way back does not give the same value. Input out of
 * range is treated in different ways: pulse widths and voltages are held at the ends, while other
 * conversions return no value or -1. The identity test works on shared session state and therefore
 * resets it before and after.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/format.h"
#include "controller/cell_map.h"

namespace korvald {
namespace {

TEST(CellOf, GivesEachBlockItsCells) {
    // The active block is not in one piece: offset 0 is cell 10, while offsets 1 to 7 are cells 16
    // to 22. The two memories run on without a gap from 40 and 50.
    const int active[8] = {10, 16, 17, 18, 19, 20, 21, 22};
    for (int offset = 0; offset < 8; ++offset) {
        EXPECT_EQ(cellOf(offset, SettingsBlock::Active), active[offset]) << offset;
        EXPECT_EQ(cellOf(offset, SettingsBlock::Memory1), 40 + offset) << offset;
        EXPECT_EQ(cellOf(offset, SettingsBlock::Memory2), 50 + offset) << offset;
    }
    EXPECT_EQ(cellOf(offsets::kPwmCode, SettingsBlock::Memory1), 41);
    EXPECT_EQ(cellOf(offsets::kPwmCode, SettingsBlock::Memory2), 51);
    // Offsets run from 0 to 7. Outside them the answer is -1 and not a neighbouring cell; plain
    // addition would give 49 for the second case.
    EXPECT_EQ(cellOf(8, SettingsBlock::Active), -1);
    EXPECT_EQ(cellOf(-1, SettingsBlock::Memory2), -1);
}

TEST(ModelMemory, IsEmptyOnlyWithItsFrequencyCellErased) {
    // 0xFF is what an erased EEPROM cell reads. A stored 0 counts as content.
    EXPECT_TRUE(isEmptyMemory(0xFF));
    EXPECT_FALSE(isEmptyMemory(9));
    EXPECT_FALSE(isEmptyMemory(10));
    EXPECT_FALSE(isEmptyMemory(0));
}

TEST(VersionWord, SplitsIntoTypeAndFirmware) {
    // The first byte becomes the high one. The type is the top four bits, 4 in 0x4012, and the
    // firmware number is the low byte, 0x12.
    std::uint16_t v = versionWord(0x40, 0x12);
    EXPECT_EQ(v, 0x4012);
    EXPECT_EQ(typeDigit(v), 4);
    EXPECT_EQ(firmwareNumber(v), 0x12);
    EXPECT_EQ(typeDigit(0x2005), 2);
    // The memories begin exactly at 0x4003.
    EXPECT_TRUE(hasModelMemories(0x4003));
    EXPECT_FALSE(hasModelMemories(0x4002));
    EXPECT_TRUE(nothingValidRead(kVersionNothingRead));
    EXPECT_TRUE(nothingValidRead(kVersionRejected));
    EXPECT_FALSE(nothingValidRead(0x4012));
}

TEST(VersionWord, Version4006HasNoBlockedMotorProtection) {
    // Two conditions meet here. 0x4006 is refused although its feature byte has bit 0x02 set, and
    // the later 0x4012 is refused because 0x1D lacks that bit.
    EXPECT_FALSE(offersBlockedMotorProtection(0x4006, 0x1F));
    EXPECT_TRUE(offersBlockedMotorProtection(0x4007, 0x02));
    EXPECT_FALSE(offersBlockedMotorProtection(0x4012, 0x1D));
}

TEST(ControllerIdentity, StartsWithNothingReadAndResets) {
    // An earlier test in the same process may have left an identity behind.
    resetSession();
    EXPECT_EQ(controllerIdentity().versionWord, 50000);
    EXPECT_EQ(controllerIdentity().clockMHz, 0);
    // Three values that differ from the reset state, so that the second reset has something to
    // clear.
    controllerIdentity() = {0x4012, 0x1F, 16};
    resetSession();
    EXPECT_EQ(controllerIdentity().versionWord, kVersionNothingRead);
    EXPECT_EQ(controllerIdentity().featureByte, 0);
    EXPECT_EQ(controllerIdentity().clockMHz, 0);
}

TEST(PulseWidth, EntriesBecomeCountsAndShowAgain) {
    struct Case {
        float ms;
        std::uint16_t count;
        const char* shown;
    };
    // A millisecond is 2000 counts, and the fraction is cut off. As a float 1.9 lies slightly
    // below 1.9, so it gives 3799 and not 3800; 3799 / 2000 = 1.8995 still shows as "1.90".
    const Case cases[] = {
        {1.5f, 3000, "1.50"},  {1.9f, 3799, "1.90"}, {2.0f, 4000, "2.00"},
        {1.79f, 3579, "1.79"}, {0.8f, 1600, "0.80"}, {0.0f, 0, "0.00"},
    };
    for (const Case& c : cases) {
        std::uint16_t count = pulseCountFromMs(c.ms);
        EXPECT_EQ(count, c.count) << c.ms << " ms";
        EXPECT_EQ(pulseTextFromCount(count), c.shown) << c.ms << " ms";
    }
    // 3799 is 14 * 256 + 215, hence 0x0E and 0xD7.
    EXPECT_EQ(highByte(3799), 0x0E);
    EXPECT_EQ(lowByte(3799), 0xD7);
}

TEST(PulseWidth, EntriesBeyondSixteenBitsAreHeldAtTheEnds) {
    // Holding has to come before the conversion to an integer, which is undefined for NaN and for
    // values that do not fit. The last case is the end itself: 32.7675 * 2000 = 65535.
    EXPECT_EQ(pulseCountFromMs(-1.0f), 0);
    EXPECT_EQ(pulseCountFromMs(1e9f), 0xFFFF);
    EXPECT_EQ(pulseCountFromMs(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(pulseCountFromMs(32.7675f), 0xFFFF);
}

TEST(LowVoltage, ValuesShowAsVolts) {
    EXPECT_EQ(formatFixed(voltsFromLowVoltageValue(151, 4), 1), "12.0");
    EXPECT_EQ(formatFixed(voltsFromLowVoltageValue(69, 4), 1), "5.5");
    EXPECT_EQ(formatFixed(voltsFromLowVoltageValue(53, 2), 1), "3.0");
    EXPECT_EQ(formatFixed(voltsFromLowVoltageValue(160, 2), 1), "9.0");
    // Type 2 is computed in single precision.
    EXPECT_EQ(voltsFromLowVoltageValue(100, 2), static_cast<float>(600) * 0.009345794f);
}

TEST(LowVoltage, VoltsBecomeValuesWithHalvesKeptDown) {
    struct Case {
        float volts;
        int type;
        int value;
    };
    // Values go to the nearest whole number, except that an exact half goes down. For type 2, 7.0
    // V is 124.83 and gives 125, while 3.0 V is 53.5 and gives 53, where rounding halves up or to
    // even would both give 54.
    const Case cases[] = {
        {12.0f, 4, 151}, // 150.876
        {5.5f, 4, 69},   // 69.15
        {20.0f, 4, 251}, // 251.46
        {3.0f, 2, 53},   // 53.5 exactly in single precision: the integer part alone
        {9.0f, 2, 160},  // 160.5 exactly
        {10.5f, 2, 187}, // 187.250
        {4.5f, 2, 80},   // 80.25
        {6.0f, 2, 107},  // 107.000004
        {7.0f, 2, 125},  // 124.83334
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lowVoltageValueFromVolts(c.volts, c.type), c.value)
            << c.volts << " V, type " << c.type;
    }
    // Type 4 shows its value back as the volts entered.
    EXPECT_EQ(formatFixed(voltsFromLowVoltageValue(lowVoltageValueFromVolts(12.0f, 4), 4), 1),
              "12.0");
}

TEST(LowVoltage, VoltsOutsideAByteAreHeldAtTheEnds) {
    // The result must fit one cell, so it is held within 0 to 255. NaN has a case of its own
    // because comparisons with it are false, and a plain range check can let it through.
    EXPECT_EQ(lowVoltageValueFromVolts(-3.0f, 4), 0);
    EXPECT_EQ(lowVoltageValueFromVolts(1e30f, 4), 255);
    EXPECT_EQ(lowVoltageValueFromVolts(std::numeric_limits<float>::quiet_NaN(), 2), 0);
}

TEST(RpmLimit, CodesShowAsWholeNumbers) {
    // The entry falls as the code rises: code 0 is the highest, 78, and code 255 the lowest, 7.
    const std::pair<int, int> cases[] = {
        {0, 78}, {11, 54}, {7, 61}, {255, 7}, {1, 75},
    };
    for (const auto& [code, entry] : cases) {
        EXPECT_EQ(rpmLimitEntryFromCode(static_cast<std::uint8_t>(code)), entry) << "code " << code;
    }
}

TEST(RpmLimit, EntriesBecomeCodes) {
    // The code comes back unbounded, so that a caller can see that 79 (-1) and 6 (302) lie outside
    // a byte. Only 78 down to 7 stay within 0 to 255.
    const std::pair<int, int> cases[] = {
        {78, 0}, {60, 7}, {7, 255}, {79, -1}, {6, 302}, {54, 11}, {-5, -417}, {1963, -25},
    };
    for (const auto& [entry, code] : cases) {
        EXPECT_EQ(rpmLimitCodeFromEntry(entry), code) << "entry " << entry;
    }
    // The cell takes the low 8 bits: 79 stores 0xFF (shown as 7), 6 stores 46.
    EXPECT_EQ(*rpmLimitCodeFromEntry(79) & 0xFF, 0xFF);
    // The cast keeps the low 8 bits as the cell does, so -1 becomes 255.
    EXPECT_EQ(rpmLimitEntryFromCode(static_cast<std::uint8_t>(*rpmLimitCodeFromEntry(79))), 7);
    // 302 - 256 = 46.
    EXPECT_EQ(*rpmLimitCodeFromEntry(6) & 0xFF, 46);
    // 60 does not show again as itself.
    EXPECT_EQ(rpmLimitEntryFromCode(static_cast<std::uint8_t>(*rpmLimitCodeFromEntry(60))), 61);
}

TEST(RpmLimit, EntriesWithoutACodeAreReported) {
    for (int entry :
         {0, 214749, -214749, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
        EXPECT_FALSE(rpmLimitCodeFromEntry(entry).has_value()) << "entry " << entry;
    }
    // The largest entry with a code. Ten thousand times 214748 is 2147480000, which still fits a
    // 32-bit int; the same for 214749 does not.
    EXPECT_TRUE(rpmLimitCodeFromEntry(214748).has_value());
}

TEST(Timing, CellsSelectAnEntry) {
    struct Case {
        std::uint8_t flags;
        std::uint8_t code;
        int index;
    };
    // Bit 0x01 of the flags decides first: when it is clear the entry is 5 whatever the code, even
    // with the other seven bits set (0xFE). When it is set, codes 1, 2, 4, 8 and 16 select 0 to 4,
    // and the codes 3 and 0 fall back to entry 1.
    const Case cases[] = {
        {0x01, 1, 0}, {0x01, 2, 1}, {0x01, 4, 2}, {0x01, 8, 3}, {0x01, 16, 4},
        {0x01, 3, 1}, {0xFF, 0, 1}, {0x00, 1, 5}, {0xFE, 8, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timingEntryFromCells(c.flags, c.code), c.index)
            << "flags " << int(c.flags) << " code " << int(c.code);
    }
    EXPECT_STREQ(kTimingEntries[timingEntryFromCells(0x01, 3)], " 7,5°");
    EXPECT_STREQ(kTimingEntries[kTimingAuto], "auto");
}

TEST(Timing, EntriesGiveCodesExceptAuto) {
    const std::uint8_t codes[] = {1, 2, 4, 8, 16};
    for (int index = 0; index < 5; ++index) {
        EXPECT_EQ(timingCodeFromEntry(index), codes[index]) << index;
        EXPECT_EQ(timingEntryFromCells(kFlagTimingFixed, codes[index]), index);
    }
    // Auto is expressed by the cleared flag and not by a code, so a caller has to handle the empty
    // result before storing.
    EXPECT_FALSE(timingCodeFromEntry(kTimingAuto).has_value());
    EXPECT_FALSE(timingCodeFromEntry(-1).has_value());
}

TEST(Brake, CellsSelectAnEntry) {
    // With flag 0x40 clear the brake is off, although the cell still holds 2. A cell of 0 means
    // off even with the flag set.
    EXPECT_STREQ(kBrakeEntries[brakeEntryFromCells(0x00, 2)], " off");
    EXPECT_STREQ(kBrakeEntries[brakeEntryFromCells(0x40, 2)], "medium");
    EXPECT_EQ(brakeEntryFromCells(0x40, 0), 0);
    EXPECT_EQ(brakeEntryFromCells(0xFF, 3), 3);
    // No entry matches a strength of 4. The -1 must not be used as an index into kBrakeEntries.
    EXPECT_EQ(brakeEntryFromCells(0x40, 4), -1);
}

TEST(Brake, EntriesGiveCellsAndFlag) {
    struct Case {
        int index;
        std::uint8_t cell;
        bool on;
    };
    // The index is also the cell's value, and the flag is off for index 0 alone. No selection, -1,
    // becomes 0xFF, its low 8 bits, with the flag on.
    const Case cases[] = {
        {0, 0, false}, {1, 1, true}, {2, 2, true}, {3, 3, true}, {-1, 0xFF, true}};
    for (const Case& c : cases) {
        BrakeCells cells = brakeCellsFromEntry(c.index);
        EXPECT_EQ(cells.brakeStrength, c.cell) << c.index;
        EXPECT_EQ(cells.emfBrake, c.on) << c.index;
    }
}

TEST(Pwm, CodeAndClockGiveAnOption) {
    struct Case {
        int clock;
        std::uint8_t code;
        PwmOption option;
    };
    // Code 9 depends on the clock: 15k6 at 16 MHz but 7k8 at 8 MHz. A clock of 0, the state after
    // a reset of the session, is taken like 16.
    const Case cases[] = {
        {16, 9, PwmOption::Freq15k6}, {16, 10, PwmOption::Freq7k8}, {8, 9, PwmOption::Freq7k8},
        {8, 10, PwmOption::None},     {16, 0xFF, PwmOption::None},  {0, 9, PwmOption::Freq15k6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pwmOptionFromCode(c.clock, c.code), c.option)
            << "clock " << c.clock << " code " << int(c.code);
    }
}

TEST(Pwm, OptionAndClockGiveACode) {
    EXPECT_EQ(pwmCodeFromOption(PwmOption::Freq7k8, 8), 9);
    EXPECT_EQ(pwmCodeFromOption(PwmOption::Freq7k8, 16), 10);
    EXPECT_EQ(pwmCodeFromOption(PwmOption::Freq15k6, 16), 9);
    EXPECT_FALSE(pwmCodeFromOption(PwmOption::Freq15k6, 8).has_value());
    EXPECT_FALSE(pwmCodeFromOption(PwmOption::None, 16).has_value());
    for (int clock : {8, 16}) {
        for (PwmOption option : {PwmOption::Freq7k8, PwmOption::Freq15k6}) {
            // 15k6 at 8 MHz has no code and is passed over; the three other pairs must come back
            // as the same option.
            if (auto code = pwmCodeFromOption(option, clock)) {
                EXPECT_EQ(pwmOptionFromCode(clock, *code), option) << clock;
            }
        }
    }
}

TEST(MaxFrequency, FollowsTheGovernorValue) {
    // The frequency falls as the governor value rises. 99 and 100 share 2650, and 0 has a defined
    // result of 14000.
    const std::pair<int, int> cases[] = {
        {3247, 100}, {304, 1000}, {99, 2650}, {100, 2650}, {0, 14000},
    };
    for (const auto& [value, hz] : cases) {
        EXPECT_EQ(maxFrequencyFromGovernor(static_cast<std::uint16_t>(value)), hz) << value;
    }
}

} // namespace
} // namespace korvald
