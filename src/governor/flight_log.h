#pragma once
// The controller's flight log: the cut-off counters and, on this controller type, the record of
// the last three flights, since the last reset and over all flights. One read for the Log File
// window and for front ends that print; the texts are the window's.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controller/cell_map.h"
#include "session/session.h"

namespace korvald {

// The log's cells. Speeds are 16-bit values, high byte in the lower cell.
namespace logcells {
inline constexpr int kCounters[4] = {cells::kCutoffTransmitter, cells::kCutoffOvertemperature,
                                     cells::kCutoffUndervoltage, cells::kCutoffBlockedMotor};
inline constexpr int kFlightMaxTemp[3] = {39, 40, 41};
inline constexpr int kResetTemperature = 42;
inline constexpr int kAllTemperature = 43;
inline constexpr int kFlightSpeedHigh[3] = {44, 46, 48};
inline constexpr int kResetSpeedHigh = 50;
inline constexpr int kFlightMaxCurrent[3] = {52, 53, 54};
inline constexpr int kResetCurrent = 55;
inline constexpr int kAllCurrent = 56;
inline constexpr int kFlightVolts[3] = {57, 58, 59};
inline constexpr int kFlightCurrent[3] = {61, 62, 63};
} // namespace logcells

struct FlightLog {
    int typeDigit = 0;
    // Transmitter failure, overtemperature, undervoltage, blocked motor.
    std::array<std::uint8_t, 4> counters{};
    // The rest is read on this controller type only.
    bool hasRecord = false;
    // Temperature codes of flights A, B, C, since reset and over all flights.
    std::array<std::uint8_t, 5> temperatures{};
    std::array<std::optional<std::uint16_t>, 3> flightSpeeds; // nullopt: erased
    std::array<std::uint8_t, 3> flightVolts{}; // read only where the flight's speed is recorded
    std::optional<std::uint16_t> resetSpeed;
    MotorGearData motor;
};

// Reads the log in the window's order once setup mode is ready; the held identity gives the type
// and the clock. motorData is asked once, where the window takes its motor data: after the
// temperatures, before the currents.
FlightLog readFlightLog(const std::function<MotorGearData()>& motorData);

// The window's texts of a speed value ("%4d") and of a voltage code ("%1.1f").
std::string propellerSpeedText(std::uint16_t speedValue, const MotorGearData& motor);
std::string motorSpeedText(std::uint16_t speedValue, const MotorGearData& motor);
std::string flightVoltsText(std::uint8_t code);

// What the window shows, a field a line: `group` is "Cut Off", "Motor - Gear", "Max Values since
// Reset", "All Flights" or "Flight A".."Flight C"; `text` is the field's text as shown and `unit`
// its unit label ("" where it has none).
struct FlightLogField {
    std::string group;
    std::string label;
    std::string text;
    std::string unit;
};
std::vector<FlightLogField> flightLogFields(const FlightLog& log);

// The fields as CSV: a header with units, then a row per record (Flight A to C, since reset with
// the cut-off counters a reset clears with it, all flights); a cell is the number the window
// shows, empty where it shows none; a temperature beyond the scale ("<60", ">130") is empty too,
// and the last column says "below" or "above".
std::string flightLogCsv(const std::vector<FlightLogField>& fields);

} // namespace korvald
