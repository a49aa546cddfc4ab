#pragma once
// Whether this program may serve the controller it found, decided from the identity cells (setup
// marker, version word, feature byte, format level, memory cell), and the refusal it then gives.
// The checks are taken in the order the cells are read: each read stops at the first refusal.
#include <cstdint>
#include <string>

#include "controller/cell_map.h"

namespace korvald {

enum class RefusalKind {
    None,
    NotSetUp,     // no setup marker, or the version cells blank
    OtherType,    // a controller type this program does not serve
    FormatTooNew, // a settings format newer than this program knows
    NoMemories,   // a model memory asked of firmware without them
    EmptyMemory,  // a model memory nothing was written into
};

struct Refusal {
    RefusalKind kind = RefusalKind::None;
    std::string text; // the window's message

    bool refused() const { return kind != RefusalKind::None; }
};

// The message of each refusal as every window and korvald-cli gives it.
std::string refusalText(RefusalKind kind, SettingsBlock block = SettingsBlock::Active);

Refusal setupMarkerRefusal(std::uint8_t markerCell);
Refusal versionRefusal(std::uint16_t versionWord);
Refusal typeRefusal(std::uint16_t versionWord);
Refusal formatRefusal(int formatLevel);
// Only for a model memory; the active set is always there.
Refusal memoryRefusal(std::uint16_t versionWord, std::uint8_t pwmCell, SettingsBlock block);

// "V 40.12-1F": version high and low byte, then the feature byte.
std::string versionTypText(std::uint8_t versionHigh, std::uint8_t versionLow,
                           std::uint8_t featureByte);

} // namespace korvald
