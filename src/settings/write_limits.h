#pragma once
// The limits the main window's Write checks, shared with the settings file's load so that a file
// can hold nothing the window would refuse.
#include <cstdint>

namespace korvald::writelimits {

// The limits are those the firmware checks, a little below the round numbers the messages name,
// and they are compared against the single-precision entries.
inline constexpr double kFullSpeedMin = 1.79;
inline constexpr double kFullSpeedMax = 2.3;
inline constexpr double kStopMin = 0.79;
inline constexpr double kStopMax = 1.4;
inline constexpr double kNeutralToFullMin = 0.24;
inline constexpr double kStopToNeutralMin = 0.079;
inline constexpr int kCutoffMinDegrees = 60;
inline constexpr int kCutoffMaxDegrees = 130;
inline constexpr int kLipoMin = 2;
inline constexpr int kLipoMax = 5;
inline constexpr float kType4VoltsMin = 5.5f;
inline constexpr float kType4VoltsMax = 20.0f;
inline constexpr int kSettingMin = 1; // control speed and startup power
inline constexpr int kSettingMax = 50;
inline constexpr int kRpmLimitMin = 7; // the entries whose code fits the cell
inline constexpr int kRpmLimitMax = 78;
// The highest governor value the Write takes with rpm control on.
inline constexpr std::uint16_t kGovernorMax = 65000;

} // namespace korvald::writelimits
