#pragma once
// The lock byte (cell 13) and the signal tolerance (cell 26): their codes and bits, shared by
// their windows, settings files and korvald-cli.
#include <cstdint>
#include <string>

#include "controller/cell_map.h"

namespace korvald {

// What the lock byte says of the two lock functions.
inline bool rcSetupLocked(std::uint8_t lock) {
    return (lock & kLockRcSetupFree) == 0;
}
inline bool testprogramLocked(std::uint8_t lock) {
    return (lock & kLockTestprogramLocked) != 0;
}

// The lock byte with the two choices applied; bits 2 to 7 stay.
inline std::uint8_t lockByteWithChoices(std::uint8_t held, bool lockRcSetup, bool lockTestprogram) {
    std::uint8_t lock = held;
    if (lockRcSetup) {
        lock &= static_cast<std::uint8_t>(~kLockRcSetupFree);
    } else {
        lock |= kLockRcSetupFree;
    }
    if (lockTestprogram) {
        lock |= kLockTestprogramLocked;
    } else {
        lock &= static_cast<std::uint8_t>(~kLockTestprogramLocked);
    }
    return lock;
}

// Cell 26: 1 small, 2 medium, 3 high; anything else selects no option.
inline constexpr std::uint8_t kToleranceSmall = 1;
inline constexpr std::uint8_t kToleranceMedium = 2;
inline constexpr std::uint8_t kToleranceHigh = 3;

// The tolerance's name as korvald-cli and settings files give it, in the window's words:
// "small", "medium", "high", or "none" for a cell that holds none of them.
inline const char* toleranceName(std::uint8_t v) {
    return v == kToleranceSmall    ? "small"
           : v == kToleranceMedium ? "medium"
           : v == kToleranceHigh   ? "high"
                                   : "none";
}

// The code a name stands for, 0 for none; "low" is what older files and scripts say for small.
inline std::uint8_t toleranceFromName(const std::string& name) {
    for (std::uint8_t t : {kToleranceSmall, kToleranceMedium, kToleranceHigh}) {
        if (name == toleranceName(t)) {
            return t;
        }
    }
    return name == "low" ? kToleranceSmall : 0;
}

} // namespace korvald
