#pragma once
// The one identification of the controller: reads the identity cells over a link in setup mode,
// in the order the window that asks reads them, and says what it found and whether this program
// serves it. Nothing here talks to the user; each window and korvald-cli shows the refusal its
// own way.
#include <cstdint>
#include <string>

#include "controller/cell_map.h"
#include "controller/identity.h"
#include "link/link_result.h"

namespace korvald {

// Who asks; the windows have always checked different things:
// Settings: the main window's Read, settings files and korvald-cli read (marker, version, type,
//   format level, the memory; the clock once served);
// Report: korvald-cli identify (as Settings, but the format level and clock are read before the
//   checks, so that a refused controller is still described);
// Tolerance: the Signal Tolerance window (marker, version, format level);
// Lock: the Lock Functions window (version, format level): a locked controller stays reachable.
enum class IdentifyFor { Settings, Report, Tolerance, Lock };

struct ControllerFacts {
    std::string version; // "V 40.12-1F" as the "Version/Typ" field shows it; "" if not read
    std::uint16_t versionWord = 0;
    int typeDigit = 0;
    int clockMHz = 0;
    int featureByte = 0;
    int formatLevel = 0;
    bool setUp = false;
};

struct Identification {
    Refusal refusal;
    ControllerFacts facts;
    // The session's identity with what was read written into it, as the asking window holds it
    // (a refused type or, for Settings, format level holds kVersionRejected).
    ControllerIdentity held;

    bool ok() const { return !refusal.refused(); }
};

// Reads the cells; the session is not changed (see holdIdentity).
Identification identifyController(IdentifyFor purpose, SettingsBlock block = SettingsBlock::Active);

// The windows' reads keep what they found for every other window.
void holdIdentity(const Identification& id);

// A refusal as a step's result; ok when there is none.
LinkResult refusalResult(const Refusal& refusal);

} // namespace korvald
