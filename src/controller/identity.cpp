/*
 * Each check returns an empty Refusal when its cells pass, and otherwise a kind whose message
 * refusalText fills in. The checks keep no state and do not call one another, so the caller has to
 * run them in order and stop at the first refusal. The memory check needs the version word as well
 * as the memory's own cell.
 */
#include "controller/identity.h"

#include "common/format.h"

namespace korvald {

namespace {

Refusal refusal(RefusalKind kind, SettingsBlock block = SettingsBlock::Active) {
    return {kind, refusalText(kind, block)};
}

} // namespace

std::string refusalText(RefusalKind kind, SettingsBlock block) {
    switch (kind) {
    case RefusalKind::None:
        return "";
    case RefusalKind::NotSetUp:
        return "Available after setup with RC!";
    case RefusalKind::OtherType:
        return "PC program not suitable,\nPlease download the compatible software !";
    case RefusalKind::FormatTooNew:
        return "Please download the latest version of this software!";
    case RefusalKind::NoMemories:
        return "Function not available with \nthis version of controller!";
    case RefusalKind::EmptyMemory:
        // Every block but Memory1 gets the second text, so a caller must pass the block along: the
        // default Active would name memory 2.
        return block == SettingsBlock::Memory1 ? "Modellspeicher1 leer!" : "Modellspeicher2 leer!";
    }
    return "";
}

Refusal setupMarkerRefusal(std::uint8_t markerCell) {
    return markerCell == kSetupMarkerValue ? Refusal{} : refusal(RefusalKind::NotSetUp);
}

Refusal versionRefusal(std::uint16_t versionWord) {
    return versionWord == kVersionNotSetUp ? refusal(RefusalKind::NotSetUp) : Refusal{};
}

Refusal typeRefusal(std::uint16_t versionWord) {
    return typeDigit(versionWord) == kTypeDigitThis ? Refusal{} : refusal(RefusalKind::OtherType);
}

Refusal formatRefusal(int formatLevel) {
    return formatLevel > kMaxFormatLevel ? refusal(RefusalKind::FormatTooNew) : Refusal{};
}

Refusal memoryRefusal(std::uint16_t versionWord, std::uint8_t pwmCell, SettingsBlock block) {
    if (block == SettingsBlock::Active) {
        return {};
    }
    // Firmware support is decided first; without model memories the PWM cell is not judged at all.
    if (!hasModelMemories(versionWord)) {
        return refusal(RefusalKind::NoMemories);
    }
    return isEmptyMemory(pwmCell) ? refusal(RefusalKind::EmptyMemory, block) : Refusal{};
}

std::string versionTypText(std::uint8_t versionHigh, std::uint8_t versionLow,
                           std::uint8_t featureByte) {
    return formatText("V %02X", versionHigh) + "." + formatText("%02X", versionLow) + "-" +
           formatText("%02X", featureByte);
}

} // namespace korvald
