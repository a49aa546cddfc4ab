/*
 * Converts temperatures by interpolating in a table, governor values and frequencies by a
 * reciprocal formula, and volts and speeds by scaling. Both temperature directions go through
 * interpolatedTemperature and one table decoded on first use, so a change there moves both. Input
 * without a usable result gives nullopt, a marker value or 0 instead of an error.
 */
#include "controller/value_conversion.h"

#include <array>
#include <climits>
#include <cmath>

#include "common/format.h"
#include "common/hex.h"

namespace korvald {

namespace {

std::array<TemperatureEntry, kTemperatureTableSize> decodeTable() {
    std::array<TemperatureEntry, kTemperatureTableSize> table{};
    // Each entry takes four digits, so the text and kTemperatureTableSize must change together.
    const char* p = kTemperatureTableText;
    for (auto& entry : table) {
        entry.code = hexDigitValue(p[0]) * 16 + hexDigitValue(p[1]);
        entry.degrees = hexDigitValue(p[2]) * 16 + hexDigitValue(p[3]);
        p += 4;
    }
    return table;
}

constexpr int kEndMarker = 255;

// Walks the table pairwise; a code lies in the first pair that encloses it, both ends included.
std::optional<double> interpolatedTemperature(int code) {
    const TemperatureEntry* table = temperatureTable();
    if (code == kEndMarker || code > table[0].code) {
        return std::nullopt;
    }
    for (int i = 0; table[i].code != kEndMarker; ++i) {
        const TemperatureEntry& here = table[i];
        const TemperatureEntry& next = table[i + 1];
        if (next.code == kEndMarker) {
            return std::nullopt; // below the last entry's code: hotter than the table
        }
        // Codes fall while degrees rise, hence the reversed bounds. If code 100 meant 60 degrees
        // and code 80 meant 70, code 90 would give 0.5 * 10 + 60 = 65.
        if (next.code <= code && code <= here.code) {
            double slope = static_cast<double>(next.degrees - here.degrees) /
                           static_cast<double>(here.code - next.code);
            return slope * (here.code - code) + here.degrees;
        }
    }
    return std::nullopt;
}

// The float-to-int conversions below are undefined outside int's range; such values show as 0.
int truncToInt(double x) {
    // The negated test also catches NaN. The bounds lie one outside int's range because a fraction
    // beyond INT_MAX still truncates to INT_MAX.
    if (!(x > static_cast<double>(INT_MIN) - 1.0 && x < static_cast<double>(INT_MAX) + 1.0)) {
        return 0;
    }
    return static_cast<int>(x);
}

} // namespace

const TemperatureEntry* temperatureTable() {
    static const std::array<TemperatureEntry, kTemperatureTableSize> table = decodeTable();
    return table.data();
}

TemperatureReading temperatureText(int code) {
    const TemperatureEntry* table = temperatureTable();
    // The marker is tested first, as 255 would otherwise pass for a code colder than the table.
    if (code == kEndMarker) {
        return {kNoValueText, std::nullopt};
    }
    if (code > table[0].code) {
        return {formatText("<%02d", table[0].degrees), std::nullopt};
    }
    std::optional<double> degrees = interpolatedTemperature(code);
    if (!degrees) {
        return {formatText(">%02d", table[kTemperatureTableSize - 2].degrees), std::nullopt};
    }
    return {formatFixed(*degrees, 0), static_cast<float>(*degrees)};
}

int temperatureCode(int degrees) {
    if (degrees >= 1000) {
        return kNoTemperatureCode;
    }
    // Bounded search: below the table's lowest temperature nothing qualifies.
    for (int code = 0; code < kEndMarker; ++code) {
        // Codes run upwards and temperatures downwards, so the first match is the smallest code.
        // Codes hotter than the table give nullopt and are skipped.
        std::optional<double> t = interpolatedTemperature(code);
        if (t && static_cast<float>(*t) <= static_cast<float>(degrees)) {
            return code;
        }
    }
    return kNoTemperatureCode;
}

float displayStep(float x) {
    struct Row {
        double from;
        double addend;
        float multiplier;
        double step;
    };
    static const Row rows[] = {
        {100000.0, 500.0, 0.001f, 1000.0}, {50000.0, 250.0, 0.002f, 500.0},
        {10000.0, 50.0, 0.01f, 100.0},     {1000.0, 25.0, 0.02f, 50.0},
        {-INFINITY, 5.0, 0.1f, 10.0},
    };
    double value = x;
    for (const Row& row : rows) {
        // Rows run from the highest threshold down, so the first match decides: 1234 gives
        // trunc(1259 * 0.02) * 50 = 1250.
        if (value >= row.from) {
            return static_cast<float>(std::trunc((value + row.addend) * row.multiplier) * row.step);
        }
    }
    return x; // NaN
}

double governorFrequency(std::uint16_t value, int clockValue) {
    float s = static_cast<float>(value + 23.3);
    double f = 327000.0 / s;
    if (isEightMHz(clockValue)) {
        f *= 0.5;
    }
    return f;
}

std::uint16_t governorValueFromFrequency(int frequency, int clockValue) {
    if (frequency <= 0) {
        return 0xFFFF;
    }
    int q = 327000 / frequency;
    float t = static_cast<float>(q - 23.3);
    if (isEightMHz(clockValue)) {
        t = static_cast<float>(t * 0.5);
    }
    int v = static_cast<int>(t); // |t| stays below 327000
    // At 16 MHz, 320 Hz gives q = 1021 and t = 997.7, which rounds up to 998.
    if (t - v > 0.49) {
        ++v;
    }
    if (v < 0) {
        return 0;
    }
    return static_cast<std::uint16_t>(v);
}

double logVolts(int code) {
    return code * 10 * 0.007953551260637874;
}

int motorSpeed(double electricalRpm, int poleCount) {
    if (poleCount == 0) {
        return 0;
    }
    return truncToInt(2.0 * electricalRpm / poleCount);
}

int rotorSpeed(int electricalRpm, int poleCount, float gearRatio) {
    if (poleCount == 0) {
        return 0;
    }
    // The quotient is truncated before the poles divide it: 10000 at ratio 3 with 10 poles gives
    // 3333, then 6666 / 10 = 666. The wide type keeps the doubling from overflowing.
    long long m = truncToInt(electricalRpm / static_cast<double>(gearRatio));
    long long speed = 2 * m / poleCount;
    if (speed < INT_MIN || speed > INT_MAX) {
        return 0;
    }
    return static_cast<int>(speed);
}

} // namespace korvald
