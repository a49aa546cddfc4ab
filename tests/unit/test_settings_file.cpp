// Settings files: saving, the strict reading of a file, the checks and the exact restore.
#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "common/format.h"
#include "controller/cell_map.h"
#include "protocol/setup_protocol.h"
#include "settings/settings_file.h"
#include "settings/settings_reader.h"
#include "sim_fixture.h"

namespace korvald {
namespace {

using Eeprom = std::array<uint8_t, sim::kCells>;

class SettingsFileTest : public SimFixture {
  protected:
    std::string save() {
        SavedSettings s = readUserSettings();
        EXPECT_TRUE(s.result.ok()) << s.result.text;
        return settingsFileText(s.file);
    }
    SettingsFile parsed(const std::string& text) {
        ParsedSettingsFile p = parseSettingsFile(text);
        EXPECT_EQ(p.error, "");
        return p.file;
    }
    // Plans and, when the plan stands, writes; the refusal's text otherwise.
    std::string load(const std::string& text) {
        LoadPlan plan = planSettingsLoad(parsed(text));
        if (!plan.result.ok()) {
            return plan.result.text;
        }
        LinkResult r = applySettingsLoad(plan);
        return r.ok() ? "" : r.text;
    }
    Eeprom& eeprom() { return world.controller.eeprom; }
    // The controller's cells as a file of the given file's identity.
    SettingsFile held(const SettingsFile& like) {
        SettingsFile f = like;
        for (auto& [c, v] : f.cells) {
            v = eeprom()[static_cast<std::size_t>(c)];
        }
        return f;
    }
    static std::string replaced(std::string text, const std::string& from, const std::string& to) {
        std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    }
};

TEST_F(SettingsFileTest, SavingLoadingAndSavingAgainGivesTheSameFileAndWritesNothing) {
    std::string first = save();
    Eeprom before = eeprom();
    LoadPlan plan = planSettingsLoad(parsed(first));
    ASSERT_TRUE(plan.result.ok()) << plan.result.text;
    EXPECT_TRUE(plan.writes.empty());
    EXPECT_TRUE(plan.differences.empty());
    EXPECT_TRUE(applySettingsLoad(plan).ok());
    EXPECT_EQ(eeprom(), before);
    EXPECT_EQ(save(), first);
    EXPECT_NE(first.find("full speed = 1.90\n"), std::string::npos);
    EXPECT_NE(first.find("cell 08 = 0xD8\n"), std::string::npos);
}

TEST_F(SettingsFileTest, AFileFromAnotherControllerMakesTheSettingsCellsEqualAndNothingElse) {
    // Controller A: other settings in the active set, memory 2 used, governor, lock, tolerance.
    eeprom()[8] = 0xA0; // full speed 2.00 ms (4000 = 0x0FA0)
    eeprom()[9] = 0x0F;
    eeprom()[17] = 3;
    eeprom()[19] = 25;
    for (int i = 0; i < 8; ++i) {
        eeprom()[static_cast<std::size_t>(50 + i)] = eeprom()[static_cast<std::size_t>(40 + i)];
    }
    eeprom()[54] = 33;
    eeprom()[13] = 0x00;
    eeprom()[26] = 3;
    eeprom()[27] = 0x12;
    eeprom()[28] = 0x34;
    eeprom()[36] = 4;
    eeprom()[60] = 0x30;
    Eeprom a = eeprom();
    std::string fileA = save();

    // Controller B: the demo's controller with counters, log cells and another firmware.
    world.applyPreset("default");
    eeprom()[23] = 7;
    eeprom()[24] = 8;
    eeprom()[34] = 9;
    eeprom()[39] = 0x11;
    eeprom()[61] = 0x22;
    eeprom()[33] = 0x13;
    Eeprom b = eeprom();
    LoadPlan plan = planSettingsLoad(parsed(fileA));
    ASSERT_TRUE(plan.result.ok()) << plan.result.text;
    ASSERT_EQ(plan.warnings.size(), 1u);
    EXPECT_NE(plan.warnings[0].find("V 40.12-1F"), std::string::npos);
    EXPECT_NE(
        std::find(plan.differences.begin(), plan.differences.end(), "full speed: 1.90 -> 2.00"),
        plan.differences.end());
    EXPECT_NE(std::find(plan.differences.begin(), plan.differences.end(),
                        "startup-power (1 - 50) (memory 2): - -> 33"),
              plan.differences.end());
    ASSERT_TRUE(applySettingsLoad(plan).ok());

    std::vector<int> settings = userSettingsCells(true);
    for (std::size_t c = 0; c < sim::kCells; ++c) {
        bool isSetting =
            std::find(settings.begin(), settings.end(), static_cast<int>(c)) != settings.end();
        EXPECT_EQ(eeprom()[c], isSetting ? a[c] : b[c]) << "cell " << c;
    }
}

TEST_F(SettingsFileTest, RefusalsWriteNothing) {
    std::string good = save();
    struct Case {
        const char* name;
        std::function<void(Eeprom&)> controller;
        std::string file;
        const char* message;
    };
    // The full speed cell 9 raised to 0x12 (1.90 -> 2.41 ms): outside the window's check.
    std::string outOfRange = replaced(replaced(good, "cell 09 = 0x0E", "cell 09 = 0x12"),
                                      "full speed = 1.90", "full speed = 2.41");
    const Case cases[] = {
        {"another type", [](Eeprom& e) { e[32] = 0x30; }, good, "PC program not suitable"},
        {"another clock", [](Eeprom& e) { e[30] = 8; }, good, "16 MHz controller"},
        {"another format level", [](Eeprom& e) { e[35] = 19; }, good, "format level"},
        {"no model memories", [](Eeprom& e) { e[33] = 0x02; }, good, "model memories"},
        {"a value outside the checks", [](Eeprom& e) { e[19] = 30; }, outOfRange,
         "full speed 1.8 - 2.3 !"},
    };
    for (const Case& c : cases) {
        world.applyPreset("default");
        eeprom()[19] = 12; // a difference the load would write
        c.controller(eeprom());
        Eeprom before = eeprom();
        std::string message = load(c.file);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
        EXPECT_EQ(eeprom(), before) << c.name;
    }
}

TEST_F(SettingsFileTest, AUsedMemory2OverAnEmptyMemory1IsRefusedAsTheWindowsWriteRefusesIt) {
    for (int i = 0; i < 8; ++i) {
        eeprom()[static_cast<std::size_t>(50 + i)] = eeprom()[static_cast<std::size_t>(40 + i)];
        eeprom()[static_cast<std::size_t>(40 + i)] = 0xFF;
    }
    std::string onlyMemory2 = save();
    for (int i = 0; i < 8; ++i) {
        eeprom()[static_cast<std::size_t>(50 + i)] = 0xFF;
    }
    std::string bothEmpty = save();

    world.applyPreset("default");
    Eeprom before = eeprom();
    EXPECT_EQ(load(onlyMemory2), "Modellspeicher1 zuerst beschreiben!");
    EXPECT_EQ(eeprom(), before);
    // Emptying memory 1 leaves no memory 2 behind: nothing the window's rule is about.
    EXPECT_EQ(load(bothEmpty), "");
    EXPECT_EQ(eeprom()[40], 0xFF);
}

// A controller that stops answering part-way reads as 0 from then on: neither the printed read
// nor a saved file may hold those zeros, and a load plans nothing on them.
TEST_F(SettingsFileTest, AControllerThatStopsAnsweringOnTheWayGivesNoValues) {
    save(); // brings the controller into its setup mode
    long before = world.controller.bytesExchanged();
    save();
    const long whole = world.controller.bytesExchanged() - before;
    std::string file = save();
    for (long answered : {whole / 2, whole - 4}) {
        SCOPED_TRACE(testing::Message() << answered << " of " << whole);
        world.controller.resetFaults();
        readUserSettings(); // back in setup mode after the last drop
        world.controller.faults.dropAfter = answered;
        SavedSettings saved = readUserSettings();
        EXPECT_EQ(saved.result.text, "no connection!");
        EXPECT_TRUE(saved.file.cells.empty());

        world.controller.resetFaults();
        readSettingsLines(SettingsBlock::Active);
        world.controller.faults.dropAfter = answered / 2;
        SettingsReading lines = readSettingsLines(SettingsBlock::Active);
        EXPECT_EQ(lines.result.text, "no connection!");
        EXPECT_TRUE(lines.lines.empty());

        world.controller.resetFaults();
        readUserSettings();
        Eeprom unchanged = eeprom();
        world.controller.faults.dropAfter = answered;
        LoadPlan plan = planSettingsLoad(parsed(file));
        EXPECT_FALSE(plan.result.ok());
        EXPECT_TRUE(plan.writes.empty());
        world.controller.resetFaults();
        EXPECT_EQ(eeprom(), unchanged);
    }
}

TEST_F(SettingsFileTest, ValuesTheWindowsWriteWouldRefuseAreRefused) {
    SettingsFile good = parsed(save());
    struct Case {
        int cell;
        uint8_t value;
        const char* message;
    };
    const Case cases[] = {
        {5, 0x05, "stop 0.8 - 1.4 !"}, // 0x0598 counts: 0.72 ms
        {14, 0, "Softanlauf 1 - 50!"},
        {14, 51, "Softanlauf 1 - 50!"},
        {19, 51, "Leistung Anlauf 1 - 50!"},
        {44, 0, "memory 1: Leistung Anlauf 1 - 50!"},
        {36, 6, "number of Lipolys 2 - 5!"},
        {60, 0xFF, "temperature from 60 to 130°C!"},
        {16, 11, "Frequency?"},
        {22, 0, "Low Voltage?"},
        {26, 0, "signal tolerance"},
    };
    for (const Case& c : cases) {
        SettingsFile f = good;
        f.cells[c.cell] = c.value;
        EXPECT_EQ(settingsCheckFailure(f).rfind(c.message, 0), 0u)
            << "cell " << c.cell << ": " << settingsCheckFailure(f);
    }
    EXPECT_EQ(settingsCheckFailure(good), "");

    // With rpm control on, the governor value the Write takes: 1 to 65000.
    SettingsFile governed = good;
    const int flags = cellOf(offsets::kFlags, SettingsBlock::Active);
    governed.cells[flags] =
        static_cast<uint8_t>((good.cells.at(flags) | kFlagGovernor) & ~kFlagEmfBrake);
    governed.cells[cellOf(offsets::kOvertempSwitch, SettingsBlock::Active)] = kOvertempOff;
    const std::pair<unsigned, const char*> governors[] = {{65000, ""},
                                                          {1, ""},
                                                          {65001, "rpm control: values missing!"},
                                                          {0, "rpm control: values missing!"}};
    for (const auto& g : governors) {
        governed.cells[cells::kGovernorHigh] = static_cast<uint8_t>(g.first >> 8);
        governed.cells[cells::kGovernorLow] = static_cast<uint8_t>(g.first & 0xFF);
        EXPECT_EQ(settingsCheckFailure(governed), g.second) << g.first;
    }
}

TEST_F(SettingsFileTest, AFileThatIsNotSoundNamesItsWrongLine) {
    std::string good = save();
    std::size_t cellsAt = good.find("cell 10");
    const std::pair<std::string, std::string> cases[] = {
        {"", "line 1: not a settings file"},
        {"[Desktop Entry]\nName=x\n", "line 1: not a settings file"},
        {good.substr(0, cellsAt), "the file is cut short"},
        {good.substr(0, good.size() - 1), "the file is cut short"},
        {replaced(good, "cell 10 = 0xD1\n", ""), "line "},
        {replaced(good, "type = 4", "type = 2"), "line 3: "},
        {replaced(good, "EMF brake = medium", "EMF brake = hard"), "does not agree"},
        {replaced(good, "cell 14 = 0x14", "cell 14 = 0x1"), "wanted \"cell NN = 0xVV\""},
        {replaced(good, "cell 14 = 0x14", "cell 12 = 0x66"), "not a settings cell"},
        {good + "more\n", "text after the end line"},
    };
    for (const auto& c : cases) {
        ParsedSettingsFile p = parseSettingsFile(c.first);
        EXPECT_NE(p.error.find(c.second), std::string::npos) << "[" << p.error << "]";
    }
}

// A brake cell without an entry in the window's list (the window's own Write stores 0xFF for no
// selection) shows as the window's list does then: nothing selected.
TEST_F(SettingsFileTest, ABrakeCellWithoutAListEntryShowsBlankAndSavesAndLoads) {
    auto brakeOf = [](const std::vector<SettingLine>& lines) {
        for (const SettingLine& l : lines) {
            if (l.label == "EMF brake") {
                return l.value;
            }
        }
        return std::string("(no line)");
    };
    for (uint8_t strength : {0x04, 0x05, 0xFF}) {
        SCOPED_TRACE(testing::Message() << "brake cell " << int(strength));
        world.applyPreset("default"); // the brake flag is on, in the active set and memory 1
        eeprom()[cellOf(offsets::kBrakeStrength, SettingsBlock::Active)] = strength;
        eeprom()[cellOf(offsets::kBrakeStrength, SettingsBlock::Memory1)] = strength;
        for (SettingsBlock b : {SettingsBlock::Active, SettingsBlock::Memory1}) {
            SettingsReading r = readSettingsLines(b);
            ASSERT_TRUE(r.result.ok()) << r.result.text;
            EXPECT_EQ(brakeOf(r.lines), "");
        }
        std::string text = save();
        std::size_t blanks = 0;
        for (std::size_t at = text.find("\nEMF brake = \n"); at != std::string::npos;
             at = text.find("\nEMF brake = \n", at + 1)) {
            ++blanks;
        }
        EXPECT_EQ(blanks, 2u);
        ParsedSettingsFile p = parseSettingsFile(text);
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(p.file.cells.at(17), strength);
        EXPECT_EQ(settingsFileText(p.file), text);
        LoadPlan plan = planSettingsLoad(p.file);
        ASSERT_TRUE(plan.result.ok()) << plan.result.text;
        EXPECT_TRUE(plan.writes.empty());
    }
}

// Pairs of controllers a load turns one into the other, both ways: each switch (a flag, a mode,
// a memory's marker) on one side, with values that only pass with it on the other.
struct LoadChange {
    const char* name;
    std::function<void(Eeprom&)> from;
    std::function<void(Eeprom&)> to;
};

void rpmControlOn(Eeprom& e) {
    e[10] = static_cast<uint8_t>((e[10] | kFlagGovernor) & ~kFlagEmfBrake);
    e[20] = kOvertempOff;
    e[11] = kGovernorMarkerValue;
    e[27] = 0x75; // 30000
    e[28] = 0x30;
}

const LoadChange kLoadChanges[] = {
    {"rpm control", [](Eeprom&) {}, rpmControlOn},
    {"rpm control against switching off",
     [](Eeprom& e) {
         e[22] = kModeSwitchOff;
         e[27] = 0x00; // a governor value that only rpm control would have to pass
         e[28] = 0x00;
     },
     rpmControlOn},
    {"LiPo cut-off",
     [](Eeprom& e) {
         e[22] = kModeIgnore;
         e[21] = kLowVoltageLipo;
         e[36] = 0;
     },
     [](Eeprom& e) {
         e[21] = kLowVoltageLipo;
         e[36] = 4;
     }},
    {"memory 2", [](Eeprom&) {},
     [](Eeprom& e) {
         for (std::size_t i = 0; i < 8; ++i) {
             e[50 + i] = e[40 + i];
         }
         e[57] = kModeSwitchOff;
         e[56] = kLowVoltageLipo;
         e[54] = 33;
     }},
    {"15,6 kHz against free wheeling", [](Eeprom&) {},
     [](Eeprom& e) {
         for (std::size_t block : {10, 40}) {
             e[block] = static_cast<uint8_t>(e[block] & ~kFlagFreeWheeling);
         }
         e[16] = 9;
         e[41] = 9;
     }},
};

// A load stopped after any of its cells leaves a controller whose settings the window's Write
// would take: no switch on without its values, no two settings on that exclude each other.
TEST_F(SettingsFileTest, ALoadStoppedAfterAnyCellLeavesSettingsTheWriteTakes) {
    for (const LoadChange& change : kLoadChanges) {
        for (bool forward : {true, false}) {
            SCOPED_TRACE(testing::Message() << change.name << (forward ? "" : ", undone"));
            world.applyPreset("default");
            (forward ? change.to : change.from)(eeprom());
            SettingsFile target = parsed(save());
            ASSERT_EQ(settingsCheckFailure(target), "");
            world.applyPreset("default");
            (forward ? change.from : change.to)(eeprom());
            SettingsFile state = held(target);
            ASSERT_EQ(settingsCheckFailure(state), "");
            LoadPlan plan = planSettingsLoad(target);
            ASSERT_TRUE(plan.result.ok()) << plan.result.text;
            ASSERT_FALSE(plan.writes.empty());
            std::string sent;
            for (const auto& [cell, value] : plan.writes) {
                state.cells[cell] = value;
                sent += " " + std::to_string(cell);
                EXPECT_EQ(settingsCheckFailure(state), "") << "after cells" << sent;
            }
            EXPECT_EQ(state.cells, target.cells);
        }
    }
}

// The port lost at any point of a load that turns rpm control on: the controller holds the
// cells the load reports written, never the flag without the value, and the failure says so.
TEST_F(SettingsFileTest, ALoadCutShortByALostPortReportsTheCellsItWrote) {
    rpmControlOn(eeprom());
    SettingsFile target = parsed(save());
    world.applyPreset("default");
    LoadPlan plan = planSettingsLoad(target);
    ASSERT_TRUE(plan.result.ok()) << plan.result.text;
    const Eeprom before = eeprom();

    // The serial line calls spent when each cell is stored: the points to cut at.
    constexpr long kPlenty = 1L << 40;
    std::vector<long> stored;
    world.controller.onEvent = [&](const sim::SimEvent& e) {
        if (e.kind == sim::SimEvent::CellWrite) {
            stored.push_back(kPlenty - world.serialCallsBeforeLoss);
        }
    };
    world.serialCallsBeforeLoss = kPlenty;
    ASSERT_TRUE(applySettingsLoad(plan).ok());
    world.controller.onEvent = nullptr;
    ASSERT_EQ(stored.size(), plan.writes.size());
    std::vector<long> cuts = {0};
    for (std::size_t i = 0; i < stored.size(); ++i) {
        long previous = i == 0 ? 0 : stored[i - 1];
        cuts.insert(cuts.end(), {stored[i] - 1, stored[i], (previous + stored[i]) / 2});
    }

    for (long cut : cuts) {
        SCOPED_TRACE(testing::Message() << "lost after " << cut << " line calls");
        world.serialCallsBeforeLoss = -1;
        eeprom() = before;
        ASSERT_TRUE(planSettingsLoad(target).result.ok());
        world.serialCallsBeforeLoss = cut;
        LoadProgress progress;
        LinkResult r = applySettingsLoad(plan, &progress);
        ASSERT_EQ(r.failure, LinkFailure::PortLost);
        EXPECT_EQ(r.text, "COM-Init-Error!\n" + progress.summary);
        EXPECT_EQ(progress.planned, plan.writes.size());
        const std::size_t n = progress.written.size();
        ASSERT_LT(n, plan.writes.size());
        std::string cellsNamed;
        for (std::size_t i = 0; i < n; ++i) {
            cellsNamed += (i == 0 ? "" : ", ") + formatText("%02d", plan.writes[i].first);
        }
        EXPECT_EQ(progress.summary,
                  std::to_string(n) + " of " + std::to_string(plan.writes.size()) +
                      " cells were written" +
                      (n == 0 ? "" : (n == 1 ? " (cell " : " (cells ") + cellsNamed + ")") +
                      "; load the file again to finish, or load a saved copy to undo");
        for (std::size_t i = 0; i < plan.writes.size(); ++i) {
            const auto& [cell, value] = plan.writes[i];
            if (i < n) {
                EXPECT_EQ(progress.written[i], cell);
                EXPECT_EQ(eeprom()[static_cast<std::size_t>(cell)], value) << "cell " << cell;
            } else if (i > n) {
                EXPECT_EQ(eeprom()[static_cast<std::size_t>(cell)],
                          before[static_cast<std::size_t>(cell)])
                    << "cell " << cell;
            }
        }
        EXPECT_EQ(settingsCheckFailure(held(target)), "");
    }
}

// A wrong echo: the window's message first, then how far the load came.
TEST_F(SettingsFileTest, AWriteErrorSaysWhichCellsWereWrittenAndHowToFinish) {
    eeprom()[8] = 0xA0;
    eeprom()[9] = 0x0F;
    eeprom()[14] = 30;
    eeprom()[19] = 15;
    eeprom()[26] = 2;
    SettingsFile target = parsed(save());
    world.applyPreset("default");
    world.controller.faults.cell = 14;
    LoadPlan plan = planSettingsLoad(target);
    ASSERT_TRUE(plan.result.ok()) << plan.result.text;
    LoadProgress progress;
    LinkResult r = applySettingsLoad(plan, &progress);
    EXPECT_EQ(r.failure, LinkFailure::WrongEcho);
    EXPECT_EQ(r.text, "writing error!\n2 of 5 cells were written (cells 09, 08); load the file "
                      "again to finish, or load a saved copy to undo");
    EXPECT_EQ(progress.written, (std::vector<int>{9, 8}));
    EXPECT_EQ(progress.planned, 5u);

    world.controller.resetFaults();
    EXPECT_TRUE(applySettingsLoad(plan, &progress).ok());
    EXPECT_EQ(progress.written, (std::vector<int>{9, 8, 14, 19, 26}));
    EXPECT_EQ(progress.summary, "");
}

TEST_F(SettingsFileTest, WindowsLineEndsReadAsTheirOwn) {
    std::string lf = save();
    std::string crlf;
    for (char c : lf) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    ParsedSettingsFile p = parseSettingsFile(crlf);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.file.cells, parsed(lf).cells);
    EXPECT_EQ(settingsFileText(p.file), lf);
    // Only a CR before the line end goes; one inside a line is the line's.
    EXPECT_NE(parseSettingsFile(replaced(lf, "type = 4", "type\r = 4")).error, "");
}

// Files say the tolerance in the window's words ("small"); older ones say "low", and still load
// to the same cells, with or without their cell lines.
TEST_F(SettingsFileTest, AnOlderFileSayingLowForSmallStillLoads) {
    const std::string now = save();
    ASSERT_NE(now.find("signal tolerance = small\n"), std::string::npos);
    const std::string older = replaced(now, "signal tolerance = small", "signal tolerance = low");
    ParsedSettingsFile p = parseSettingsFile(older);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.file.cells, parsed(now).cells);
    const std::string labelsOnly = older.substr(0, older.find("[cells]")) + "end\n";
    ParsedSettingsFile q = parseSettingsFile(labelsOnly);
    ASSERT_EQ(q.error, "");
    EXPECT_EQ(q.file.cells.at(26), 1);
    EXPECT_NE(
        parseSettingsFile(replaced(now, "signal tolerance = small", "signal tolerance = tiny"))
            .error,
        "");
}

// A wrong line is quoted so that a box or a terminal can show it: what would not print escaped,
// and no longer than a line.
TEST_F(SettingsFileTest, AWrongLineIsQuotedShortAndPrintable) {
    using namespace std::string_literals;
    std::string good = save();
    const std::string wanted = "\" does not agree with the cells (\"EMF brake = medium\")";
    const std::pair<std::string, std::string> cases[] = {
        {"EMF brake = " + std::string(60000, 'x'), "EMF brake = " + std::string(68, 'x') + "..."},
        {"EMF brake = me\0di\tum\x7F"s, "EMF brake = me\\x00di\\x09um\\x7F"},
        {"EMF brake = 15,0\xC2\xB0 \xB0 \xC2", "EMF brake = 15,0\xC2\xB0 \\xB0 \\xC2"},
        {"EMF brake = " + std::string(60, 'x') + "\x01\x02\x03",
         "EMF brake = " + std::string(60, 'x') + "\\x01\\x02..."},
    };
    for (const auto& [line, quoted] : cases) {
        ParsedSettingsFile p = parseSettingsFile(replaced(good, "EMF brake = medium", line));
        EXPECT_EQ(p.error, "line 13: \"" + quoted + wanted);
    }
}

} // namespace
} // namespace korvald
