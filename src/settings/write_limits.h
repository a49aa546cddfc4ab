#pragma once
// The limits the main window's Write checks, and the checks themselves, shared with the settings
// file's load so that a file can hold nothing the window would refuse. Each check gives the
// Write's message, or nullptr when the value passes; the caller shows it its own way.
#include <cstdint>
#include <optional>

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

// Pulse widths in milliseconds, as the entries read back.
inline const char* pulseWidthFailure(float full, float stop, float neutral) {
    if (full < kFullSpeedMin || full > kFullSpeedMax) {
        return "full speed 1.8 - 2.3 !";
    }
    if (stop < kStopMin || stop > kStopMax) {
        return "stop 0.8 - 1.4 !";
    }
    if (static_cast<double>(full) - neutral < kNeutralToFullMin) {
        return "neutral-full speed >= 0.25ms !";
    }
    if (static_cast<double>(neutral) - stop < kStopToNeutralMin) {
        return "neutral-stop >= 0.08ms !";
    }
    return nullptr;
}

inline const char* cutoffFailure(std::optional<int> degrees) {
    if (!degrees || *degrees < kCutoffMinDegrees || *degrees > kCutoffMaxDegrees) {
        return "temperature from 60 to 130°C!";
    }
    return nullptr;
}

// 0 is no LiPo count at all.
inline const char* lipoCountFailure(int lipos) {
    if (lipos > 0 && (lipos < kLipoMin || lipos > kLipoMax)) {
        return "number of Lipolys 2 - 5!";
    }
    return nullptr;
}

// With rpm control on.
inline const char* governorFailure(bool brakeOn, bool overtempOn, std::uint16_t governor,
                                   bool switchOff) {
    if (brakeOn) {
        return "rpm control: break not possible!";
    }
    if (overtempOn) {
        return "Overtemp. cutoff with RPM-controller not possible!";
    }
    if (governor == 0 || governor > kGovernorMax) {
        return "rpm control: values missing!";
    }
    if (switchOff) {
        return "Low voltage cutoff with RPM-controller not possible!";
    }
    return nullptr;
}

// A fixed low-voltage limit on this controller type.
inline const char* fixedVoltsFailure(float volts) {
    if (volts < kType4VoltsMin || volts > kType4VoltsMax) {
        return "Limit: 5.5V - 20V!";
    }
    return nullptr;
}

inline const char* controlSpeedFailure(int speed) {
    return speed < kSettingMin || speed > kSettingMax ? "Softanlauf 1 - 50!" : nullptr;
}

inline const char* startupPowerFailure(int power) {
    return power < kSettingMin || power > kSettingMax ? "Leistung Anlauf 1 - 50!" : nullptr;
}

inline const char* rpmLimitFailure(std::optional<int> rpm) {
    return !rpm || *rpm < kRpmLimitMin || *rpm > kRpmLimitMax ? "RPM limit 7 - 78 !" : nullptr;
}

} // namespace korvald::writelimits
