// The one identification: what each asker refuses, and the identity it holds after.
#include <gtest/gtest.h>

#include <cstdint>

#include "settings/identification.h"
#include "settings/settings_reader.h"
#include "sim_fixture.h"

namespace korvald {
namespace {

class IdentificationTest : public SimFixture {};

// Differs from 0x4012 and 0x2012, the words built from the controller's memory below, so a word
// left alone can be told from one freshly read.
constexpr std::uint16_t kBefore = 0x4011; // held from an earlier read

// Runs one row per pairing of a changed memory cell and a purpose, and checks the refusal, the
// word held in the reading and the link result together.
TEST_F(IdentificationTest, EachAskerRefusesWhatItsWindowRefuses) {
    struct Change {
        int cell;
        std::uint8_t value;
    };
    struct Case {
        const char* what;
        Change change;
        IdentifyFor purpose;
        RefusalKind kind;
        // Expected in the returned reading, not in controllerIdentity(), which must keep kBefore
        // in all rows.
        std::uint16_t heldWord;
    };
    constexpr auto S = IdentifyFor::Settings;
    constexpr auto R = IdentifyFor::Report;
    constexpr auto T = IdentifyFor::Tolerance;
    constexpr auto L = IdentifyFor::Lock;
    // Cells 32 and 33 are the high and low bytes of the version word, so 0x20 in cell 32 beside
    // 0x12 in cell 33 gives 0x2012. A missing marker stops three purposes before they take a word,
    // so they still hold kBefore, while Lock goes on and reads 0x4012.
    const Case cases[] = {
        {"no marker", {12, 0x00}, S, RefusalKind::NotSetUp, kBefore},
        {"no marker", {12, 0x00}, R, RefusalKind::NotSetUp, kBefore},
        {"no marker", {12, 0x00}, T, RefusalKind::NotSetUp, kBefore},
        {"no marker", {12, 0x00}, L, RefusalKind::None, 0x4012},
        {"blank version", {32, 0xFF}, S, RefusalKind::NotSetUp, kVersionNotSetUp},
        {"blank version", {32, 0xFF}, T, RefusalKind::NotSetUp, kVersionNotSetUp},
        {"blank version", {32, 0xFF}, L, RefusalKind::NotSetUp, kVersionNotSetUp},
        {"type 2", {32, 0x20}, S, RefusalKind::OtherType, kVersionRejected},
        {"type 2", {32, 0x20}, R, RefusalKind::OtherType, kVersionRejected},
        {"type 2", {32, 0x20}, T, RefusalKind::None, 0x2012},
        {"type 2", {32, 0x20}, L, RefusalKind::None, 0x2012},
        {"format 23", {35, 23}, S, RefusalKind::FormatTooNew, kVersionRejected},
        {"format 23", {35, 23}, R, RefusalKind::FormatTooNew, kVersionRejected},
        // The lock and tolerance windows open again on the word they read.
        {"format 23", {35, 23}, T, RefusalKind::FormatTooNew, 0x4012},
        {"format 23", {35, 23}, L, RefusalKind::FormatTooNew, 0x4012},
        {"format 22", {35, 22}, S, RefusalKind::None, 0x4012},
    };
    for (const Case& c : cases) {
        // Loading the preset again undoes the cell changed by the row before.
        world.applyPreset("default");
        world.controller.eeprom[33] = 0x12;
        // A Change carries one cell, but a blank version needs both bytes at 0xFF, so the low byte
        // is blanked here.
        if (c.change.cell == 32 && c.change.value == 0xFF) {
            world.controller.eeprom[33] = 0xFF;
        }
        world.controller.eeprom[c.change.cell] = c.change.value;
        controllerIdentity().versionWord = kBefore;
        SettingsReading r = identifyOnly(c.purpose);
        // Several rows share a name, so the purpose's number is added to tell them apart in a
        // failure message.
        const std::string what =
            std::string(c.what) + " / " + std::to_string(static_cast<int>(c.purpose));
        EXPECT_EQ(r.identity.refusal.kind, c.kind) << what;
        EXPECT_EQ(r.identity.held.versionWord, c.heldWord) << what;
        EXPECT_EQ(r.result.failure,
                  c.kind == RefusalKind::None ? LinkFailure::None : LinkFailure::Refused)
            << what;
        EXPECT_EQ(r.result.text, refusalText(c.kind)) << what;
        // Only a window's own read holds what it found.
        EXPECT_EQ(controllerIdentity().versionWord, kBefore) << what;
    }
}

// korvald-cli identify still describes a controller it refuses.
TEST_F(IdentificationTest, AReportOfARefusedControllerHasItsFacts) {
    // The type digit is the high half of cell 32: 0x20 gives 2, which this purpose refuses. The
    // facts must be filled in all the same.
    world.applyPreset("default");
    world.controller.eeprom[32] = 0x20;
    SettingsReading r = identifyOnly(IdentifyFor::Report);
    EXPECT_EQ(r.identity.refusal.kind, RefusalKind::OtherType);
    EXPECT_EQ(r.facts.typeDigit, 2);
    EXPECT_EQ(r.facts.formatLevel, world.controller.eeprom[35]);
    EXPECT_NE(r.facts.clockMHz, 0);
}

} // namespace
} // namespace korvald
