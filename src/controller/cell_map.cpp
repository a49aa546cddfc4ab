/*
 * Translates between raw EEPROM cell values and the numbers, texts and list indexes the windows
 * show, mostly as pairs of functions, one for each direction. The functions keep no state: the
 * clock and the type digit come in as arguments. Depending on the function, a value that does not
 * fit is held at the nearest end or answered with -1 or an empty optional, so callers have to
 * check the result before using it as a cell.
 */
#include "controller/cell_map.h"

#include <climits>
#include <cmath>

#include "common/format.h"
#include "controller/value_conversion.h"

namespace korvald {

namespace {

// Offset 0 sits apart at cell 10, with cells 11 to 14 used for single settings; the two memories
// are contiguous, 40 to 47 and 50 to 57.
constexpr int kActiveCells[8] = {10, 16, 17, 18, 19, 20, 21, 22};
constexpr int kMemory1First = 40;
constexpr int kMemory2First = 50;

constexpr double kCountsPerMsFirst = 5000.0;
constexpr double kCountsPerMsSecond = 0.4;

constexpr double kVoltsPerTenthValueType4 = 0.007953551260637874;
constexpr float kVoltsPerSixthValueType2 = 0.009345794f;
constexpr double kValuesPerVoltType4 = 12.573;
constexpr float kValuesPerVoltType2 = 17.833334f;

constexpr int kRpmLimitDividend = 19620000;
constexpr int kRpmLimitOffset = 25;
constexpr float kRpmLimitScale = 0.0001f;

// Rounds to the nearer whole value, a fraction of exactly 0.5 staying down.
int roundHalfDown(double p) {
    // The negated test also catches NaN, which must not reach the cast to int.
    if (!(p >= 0.0)) {
        return 0;
    }
    if (p >= 255.0) {
        return 255;
    }
    int whole = static_cast<int>(p);
    return p - whole > 0.5 ? whole + 1 : whole;
}

} // namespace

int cellOf(int offset, SettingsBlock block) {
    if (offset < 0 || offset > 7) {
        return -1;
    }
    switch (block) {
    case SettingsBlock::Active:
        return kActiveCells[offset];
    case SettingsBlock::Memory1:
        return kMemory1First + offset;
    case SettingsBlock::Memory2:
        return kMemory2First + offset;
    }
    return -1;
}

std::string pulseTextFromCount(std::uint16_t count) {
    return formatFixed(count * 0.0005, 2);
}

std::uint16_t pulseCountFromMs(float ms) {
    // The two factors make 2000 counts per ms, so 1.5 ms gives 3000; the final cast cuts off a
    // fraction.
    double counts = ms * kCountsPerMsFirst * kCountsPerMsSecond;
    if (!(counts >= 0.0)) {
        return 0;
    }
    if (counts >= 65535.0) {
        return 0xFFFF;
    }
    return static_cast<std::uint16_t>(counts);
}

float voltsFromLowVoltageValue(int value, int typeDigit) {
    if (typeDigit == kTypeDigitOther) {
        return static_cast<float>(value * 6) * kVoltsPerSixthValueType2;
    }
    return static_cast<float>((value * 10) * kVoltsPerTenthValueType4);
}

int lowVoltageValueFromVolts(float volts, int typeDigit) {
    if (typeDigit == kTypeDigitOther) {
        float p = volts * kValuesPerVoltType2;
        return roundHalfDown(p);
    }
    return roundHalfDown(volts * kValuesPerVoltType4);
}

int rpmLimitEntryFromCode(std::uint8_t code) {
    int q = kRpmLimitDividend / (code + kRpmLimitOffset);
    // Adding 5000 before the cut rounds to the nearest 10000: code 73 gives 19620000 / 98 =
    // 200204, then 20.
    return static_cast<int>((q + 5000) * static_cast<double>(kRpmLimitScale));
}

std::optional<int> rpmLimitCodeFromEntry(int entry) {
    // Widened first so that the product cannot overflow before the range test. Entry 20 gives
    // 19620000 / 200000 = 98, and less 25 that is code 73.
    long long divisor = static_cast<long long>(entry) * 10000;
    if (divisor == 0 || divisor > INT_MAX || divisor < INT_MIN) {
        return std::nullopt;
    }
    return kRpmLimitDividend / static_cast<int>(divisor) - kRpmLimitOffset;
}

int timingEntryFromCells(std::uint8_t flags, std::uint8_t timingCode) {
    if ((flags & kFlagTimingFixed) == 0) {
        return kTimingAuto;
    }
    switch (timingCode) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    case 16:
        return 4;
    default:
        // With the fixed flag set, a code outside the five known ones is shown as entry 1, "
        // 7,5°".
        return 1;
    }
}

std::optional<std::uint8_t> timingCodeFromEntry(int index) {
    if (index < 0 || index > 4) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(1 << index);
}

int brakeEntryFromCells(std::uint8_t flags, std::uint8_t brakeStrength) {
    if ((flags & kFlagEmfBrake) == 0) {
        return 0;
    }
    // A strength past the list gives -1; brakeCellsFromEntry turns -1 into 0xFF with the brake on,
    // which reads back as -1.
    return brakeStrength < kBrakeEntries.size() ? brakeStrength : -1;
}

BrakeCells brakeCellsFromEntry(int index) {
    if (index < 0) {
        return {0xFF, true};
    }
    return {static_cast<std::uint8_t>(index), index != 0};
}

PwmOption pwmOptionFromCode(int clockMHz, std::uint8_t pwmCode) {
    // Code 9 means 7,8 kHz at 8 MHz but 15,6 kHz otherwise, so a code cannot be read without the
    // clock.
    if (isEightMHz(clockMHz)) {
        return pwmCode == 9 ? PwmOption::Freq7k8 : PwmOption::None;
    }
    if (pwmCode == 9) {
        return PwmOption::Freq15k6;
    }
    return pwmCode == 10 ? PwmOption::Freq7k8 : PwmOption::None;
}

std::optional<std::uint8_t> pwmCodeFromOption(PwmOption option, int clockMHz) {
    switch (option) {
    case PwmOption::Freq7k8:
        return static_cast<std::uint8_t>(isEightMHz(clockMHz) ? 9 : 10);
    case PwmOption::Freq15k6:
        if (isEightMHz(clockMHz)) {
            return std::nullopt;
        }
        return static_cast<std::uint8_t>(9);
    case PwmOption::None:
        break;
    }
    return std::nullopt;
}

int maxFrequencyFromGovernor(std::uint16_t governorValue) {
    float f = static_cast<float>(governorFrequency(governorValue, 16));
    // The cast drops any fraction that displayStep leaves.
    return static_cast<int>(displayStep(f));
}

} // namespace korvald
