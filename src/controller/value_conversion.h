#pragma once
// Raw controller codes (temperature, speed, voltage) to shown values and back. Pure functions:
// nothing here talks to the controller or keeps state.
#include <cstdint>
#include <optional>
#include <string>

namespace korvald {

// The text for a value the controller does not have.
inline constexpr const char* kNoValueText = "------";

// Temperature codes fall as the temperature rises. The table is kept as the firmware documents it:
// pairs of hexadecimal digits, code then degrees, ending with the marker ff ff.
inline constexpr const char* kTemperatureTableText =
    "7e3c62464d503b5a365f2d642a69236e1f731b78187d1582ffff";

struct TemperatureEntry {
    int code;
    int degrees;
};

// The decoded table, end marker included (13 entries).
const TemperatureEntry* temperatureTable();
inline constexpr int kTemperatureTableSize = 13;

// A code that no temperature maps to.
inline constexpr int kNoTemperatureCode = -1;

struct TemperatureReading {
    std::string text;             // "------", "<60", ">130" or the degrees as "%1.0f"
    std::optional<float> degrees; // set only when the code lies inside the table
};

// code 0 to 255 (an 8-bit sensor reading).
TemperatureReading temperatureText(int code);

// The smallest code whose temperature is at or below `degrees`; kNoTemperatureCode when none
// qualifies (below 60) or for 1000 degrees and more.
int temperatureCode(int degrees);

// Rounds a frequency or speed to the step the windows show it in (10, 50, 100, 500 or 1000).
float displayStep(float x);

// Clock value of cell 30: 8 means an 8 MHz controller, anything else 16 MHz.
inline bool isEightMHz(int clockValue) {
    return clockValue == 8;
}

// Electrical frequency of the motor phases in Hz for a 16-bit governor or speed value, in double
// precision. The governor window holds the result as float; the flight log multiplies by 60 first.
double governorFrequency(std::uint16_t value, int clockValue);

// The 16-bit governor value for a frequency of 100 to 2666 Hz. A frequency of 0 or below has no
// value and gives 0xFFFF (no frequency set); results below 0 are held at 0.
std::uint16_t governorValueFromFrequency(int frequency, int clockValue);

// Battery volts of an 8-bit flight-log voltage code.
double logVolts(int code);

// Speeds shown from an electrical speed (frequency x 60, revolutions per minute).
// Motor speed: 2 x electrical / poles, truncated. Rotor speed: 2 x trunc(electrical / ratio) /
// poles with integer division. A pole count of 0 or a result out of range gives 0 rather than a
// fault.
int motorSpeed(double electricalRpm, int poleCount);
int rotorSpeed(int electricalRpm, int poleCount, float gearRatio);

} // namespace korvald
