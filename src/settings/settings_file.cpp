/*
 * Reads the user's cells from the connected controller, works out which of them a settings file
 * would change, and stores those changes one at a time. planSettingsLoad checks the file, reads
 * the controller through readUserSettings, refuses a mismatch and returns a plan with the
 * differences to show and the writes in order; applySettingsLoad sends just that plan. Because
 * they are separate calls, a caller can ask the user and make a backup in between. A plan
 * describes the controller as it was read, so it belongs to that controller and that moment. Both
 * phases rely on the link's held state to notice a connection lost on the way.
 */
#include "settings/settings_file.h"

#include <algorithm>
#include <functional>
#include <set>

#include "common/format.h"
#include "controller/cell_map.h"
#include "controller/value_conversion.h"
#include "platform/platform.h"
#include "protocol/setup_protocol.h"
#include "settings/lock_window.h"
#include "settings/main_entries.h"
#include "settings/settings_reader.h"
#include "settings/tolerance_window.h"
#include "settings/write_limits.h"

namespace korvald {

namespace {

using namespace writelimits;
using namespace settingsformat;

LinkResult refused(const std::string& text) {
    return linkFailed(LinkFailure::Refused, text);
}

using CellTest = std::function<bool(std::uint8_t)>;

// True when at least one bit of the mask is set, so a flags cell can be tested for one flag
// whatever its other bits hold.
CellTest bitSet(std::uint8_t mask) {
    // The mask is captured by value because the test is kept in a Switch or Exclusion and runs
    // long after this call has returned.
    return [mask](std::uint8_t v) { return (v & mask) != 0; };
}
CellTest equalTo(std::uint8_t wanted) {
    return [wanted](std::uint8_t v) { return v == wanted; };
}

// A cell whose value makes others count: a flag, a mode, a model memory's marker.
struct Switch {
    // One cell can appear in several switches: the flags cell has one entry for each flag that
    // gives other cells a meaning.
    int cell;
    CellTest on;
    // Cells that matter only while the test above holds. Their order here is irrelevant, since
    // safeWriteOrder sorts them by their place in the Write's order.
    std::vector<int> values;
};

std::vector<Switch> switchesOf(bool memories) {
    const int activeFlags = cellOf(offsets::kFlags, SettingsBlock::Active);
    std::vector<Switch> out = {
        {cells::kGovernorMarker,
         equalTo(kGovernorMarkerValue),
         {cells::kGovernorHigh, cells::kGovernorLow}},
        {activeFlags, bitSet(kFlagGovernor), {cells::kGovernorHigh, cells::kGovernorLow}},
    };
    std::vector<SettingsBlock> blocks = {SettingsBlock::Active};
    // Memory cells are looked at only when the firmware has memories; without them the same cells
    // are no settings at all.
    if (memories) {
        blocks.insert(blocks.end(), {SettingsBlock::Memory1, SettingsBlock::Memory2});
    }
    for (SettingsBlock b : blocks) {
        const int flags = cellOf(offsets::kFlags, b);
        const int lowValue = cellOf(offsets::kLowVoltageValue, b);
        out.push_back({flags, bitSet(kFlagEmfBrake), {cellOf(offsets::kBrakeStrength, b)}});
        out.push_back({flags, bitSet(kFlagTimingFixed), {cellOf(offsets::kTimingCode, b)}});
        // The RPM limit, like the LiPo cell count and the temperature cutoff, is a single cell
        // shared by all blocks, so the switches of several blocks can point at the same value.
        out.push_back({flags, bitSet(kFlagRpmLimit), {cells::kRpmLimit}});
        out.push_back({cellOf(offsets::kLowVoltageMode, b),
                       [](std::uint8_t v) { return v != kModeIgnore; },
                       {lowValue, cells::kLipoCells}});
        // The LiPo cell count hangs on two switches, the low voltage mode and this value. A load
        // that changes only the value to LiPo must still send the cell count first.
        out.push_back({lowValue, equalTo(kLowVoltageLipo), {cells::kLipoCells}});
        out.push_back({cellOf(offsets::kOvertempSwitch, b),
                       equalTo(kOvertempOn),
                       {cells::kTemperatureCutoff}});
        if (b != SettingsBlock::Active) {
            // A used memory's every setting counts, its own cells and those it shares.
            const int marker = cellOf(offsets::kPwmCode, b);
            Switch used{marker, [](std::uint8_t v) { return !isEmptyMemory(v); }, {}};
            for (int c : blockCells(b)) {
                // The marker is the switch itself and cannot be its own predecessor.
                if (c != marker) {
                    used.values.push_back(c);
                }
            }
            used.values.insert(used.values.end(),
                               {cells::kLipoCells, cells::kRpmLimit, cells::kTemperatureCutoff});
            out.push_back(used);
        }
    }
    return out;
}

// Two settings the Write refuses together.
struct Exclusion {
    int a;
    CellTest aOn;
    int b;
    CellTest bOn;
};

// The governor conflicts are checked for the active block alone, the PWM and free wheeling
// conflict for each block in use. The clock value is needed because the same PWM code is turned
// into an option by way of the clock.
std::vector<Exclusion> exclusionsOf(bool memories, int clockValue) {
    const int activeFlags = cellOf(offsets::kFlags, SettingsBlock::Active);
    std::vector<Exclusion> out = {
        {activeFlags, bitSet(kFlagGovernor),
         cellOf(offsets::kOvertempSwitch, SettingsBlock::Active), equalTo(kOvertempOn)},
        {activeFlags, bitSet(kFlagGovernor),
         cellOf(offsets::kLowVoltageMode, SettingsBlock::Active), equalTo(kModeSwitchOff)},
    };
    CellTest fast = [clockValue](std::uint8_t v) {
        return pwmOptionFromCode(clockValue, v) == PwmOption::Freq15k6;
    };
    for (SettingsBlock b :
         {SettingsBlock::Active, SettingsBlock::Memory1, SettingsBlock::Memory2}) {
        if (b == SettingsBlock::Active || memories) {
            out.push_back({cellOf(offsets::kPwmCode, b), fast, cellOf(offsets::kFlags, b),
                           bitSet(kFlagFreeWheeling)});
        }
    }
    return out;
}

// The writes reordered so that a load cut short anywhere leaves no switch on without its values
// and no two settings on that the Write refuses together: what a switch turns on is written
// before it, what it turns off after it, and a setting leaves a conflict before the other enters
// it. Otherwise the Write's order holds.
std::vector<std::pair<int, std::uint8_t>>
safeWriteOrder(const SettingsFile& now, const SettingsFile& file,
               const std::vector<std::pair<int, std::uint8_t>>& writes) {
    // Maps each cell to its position in the Write's order. It also serves as the set of cells this
    // load changes: a cell not in it already has its final value and needs no ordering.
    std::map<int, std::size_t> index;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        index[writes[i].first] = i;
    }
    auto written = [&](int c) { return index.count(c) != 0; };
    CellSource was = sourceOf(now);
    CellSource will = sourceOf(file);
    std::map<int, std::vector<int>> before; // a cell, and the cells to write ahead of it
    for (const Switch& s : switchesOf(withMemories(file))) {
        if (!written(s.cell)) {
            continue;
        }
        // Only a switch that changes state gives an order. One that stays on or stays off leaves
        // its values where the Write's order has them.
        const bool wasOn = s.on(was(s.cell));
        const bool willBeOn = s.on(will(s.cell));
        for (int v : s.values) {
            // One flags write can do both: if it turns the EMF brake on and fixed timing off, the
            // result is brake strength, then flags, then timing code.
            if (written(v) && !wasOn && willBeOn) {
                before[s.cell].push_back(v);
            } else if (written(v) && wasOn && !willBeOn) {
                before[v].push_back(s.cell);
            }
        }
    }
    for (const Exclusion& e : exclusionsOf(withMemories(file), clockValueOf(file))) {
        // With just one of the two cells changing there is nothing to put in order.
        if (!written(e.a) || !written(e.b)) {
            continue;
        }
        // Example: the governor goes on while the low voltage mode leaves switch-off. The mode
        // cell is then written before the flags cell, so the two are never on together.
        if (!e.aOn(was(e.a)) && e.aOn(will(e.a)) && e.bOn(was(e.b))) {
            before[e.a].push_back(e.b);
        }
        // The same rule with the roles swapped; the case where a leaves while b enters puts a
        // first.
        if (!e.bOn(was(e.b)) && e.bOn(will(e.b)) && e.aOn(was(e.a))) {
            before[e.b].push_back(e.a);
        }
    }
    std::vector<std::pair<int, std::uint8_t>> ordered;
    std::set<int> placed;
    std::set<int> placing;
    std::function<void(int)> place = [&](int c) {
        // A cell met again while its own predecessors are placed would be a cycle: it yields.
        if (placed.count(c) != 0 || placing.count(c) != 0) {
            // Returning here loses no write: a cell still being placed is added once its outer
            // call finishes, and one already placed must not be sent twice.
            return;
        }
        placing.insert(c);
        // This reference stays valid while the recursion below adds entries to the map, because
        // std::map does not move its elements on insertion. A vector or hash map holding the lists
        // directly would need a second look here.
        std::vector<int>& first = before[c];
        // Predecessors were collected switch by switch; sorting them by index brings back the
        // Write's order among them.
        std::sort(first.begin(), first.end(), [&](int x, int y) { return index[x] < index[y]; });
        for (int p : first) {
            place(p);
        }
        placing.erase(c);
        placed.insert(c);
        ordered.push_back(writes[index[c]]);
    };
    // Walking the writes in their original order keeps a cell without predecessors in its place,
    // unless a cell before it pulled it forward.
    for (const auto& w : writes) {
        place(w.first);
    }
    return ordered;
}

std::string cellList(const std::vector<int>& cells) {
    std::string out;
    for (int c : cells) {
        out += (out.empty() ? "" : ", ") + formatText("%02d", c);
    }
    return out;
}

std::string loadProgressText(const std::vector<int>& written, std::size_t planned) {
    std::string text =
        std::to_string(written.size()) + " of " + std::to_string(planned) + " cells were written";
    // With nothing written the bracket is left out: "0 of 5 cells were written; load the file
    // again ...".
    if (!written.empty()) {
        text += std::string(written.size() == 1 ? " (cell " : " (cells ") + cellList(written) + ")";
    }
    return text + "; load the file again to finish, or load a saved copy to undo";
}

} // namespace

SavedSettings readUserSettings() {
    SavedSettings out;
    SettingsReading id = identifyOnly(IdentifyFor::Settings);
    out.result = id.result;
    if (!out.result.ok()) {
        return out;
    }
    const ControllerIdentity& held = id.identity.held;
    SettingsFile& f = out.file;
    // The identity is filled in before the cells are read, because withMemories(f) below decides
    // from this record which cells belong to the user's settings.
    f.versionWord = held.versionWord;
    f.featureByte = held.featureByte;
    f.clockMHz = id.facts.clockMHz;
    f.formatLevel = id.facts.formatLevel;
    for (int c : userSettingsCells(withMemories(f))) {
        f.cells[c] = readSetupCell(static_cast<std::uint8_t>(c));
    }
    // Nothing read over a lost link is data.
    out.result = readHeld();
    // The single reads are not checked in the loop, so this one check covers them all. On failure
    // the cells are dropped, while the identity fields stay filled.
    if (!out.result.ok()) {
        f.cells.clear();
    }
    return out;
}

namespace {

// Why the file cannot go to this controller at all; empty when it can.
std::string mismatchWith(const SettingsFile& c, const SettingsFile& file) {
    // The first mismatch found is the only one reported. Passing all four tests also means both
    // sides have the same set of user cells, which the cell lookups in the later steps depend on.
    if (typeDigit(c.versionWord) != typeDigit(file.versionWord)) {
        return "the file is for controller type " + std::to_string(typeDigit(file.versionWord)) +
               ", this is type " + std::to_string(typeDigit(c.versionWord));
    }
    if (c.clockMHz != file.clockMHz) {
        return std::string(file.clockMHz == 8 ? "the file is for an " : "the file is for a ") +
               std::to_string(file.clockMHz) + " MHz controller, this one runs at " +
               std::to_string(c.clockMHz) + " MHz";
    }
    if (c.formatLevel != file.formatLevel) {
        return "the file has format level " + std::to_string(file.formatLevel) +
               ", this controller " + std::to_string(c.formatLevel);
    }
    if (withMemories(file) != withMemories(c)) {
        // On a firmware without model memories their cells hold the flight log.
        return withMemories(file) ? "the file has model memories; this controller's firmware has "
                                    "none"
                                  : "the file has no model memories; this controller's firmware "
                                    "has them";
    }
    return "";
}

// A file of label lines completed by the controller's cells it leaves open; the Write's
// message when the whole would not pass as a saved file would, else empty.
std::string completedFromController(SettingsFile& file, const SettingsFile& c) {
    // Must run after mismatchWith: at() throws for a cell the controller's record does not hold.
    for (int cell : file.keptCells) {
        file.cells[cell] = c.cells.at(cell);
    }
    // Here the file's lock byte carries only two choices, RC setup and test program. They are read
    // from it first and then merged into the controller's own lock byte, which replaces it.
    if (file.lockFromChoices) {
        const std::uint8_t chosen = file.cells.at(cells::kLockBits);
        file.cells[cells::kLockBits] = lockByteWithChoices(
            c.cells.at(cells::kLockBits), rcSetupLocked(chosen), testprogramLocked(chosen));
    }
    // The check is repeated because values taken from the controller can clash with values from
    // the file, although the file passed on its own.
    return settingsCheckFailure(file);
}

// The differences as the windows show them: "LABEL (memory N): OLD -> NEW".
void addShownDifferences(const SettingsFile& c, const SettingsFile& file,
                         std::vector<std::string>& differences) {
    std::vector<Section> was = sectionsOf(c);
    std::vector<Section> will = sectionsOf(file);
    // Sections are paired by position, not by title, which works because both sides are known to
    // have or lack memories alike.
    for (std::size_t s = 0; s < was.size() && s < will.size(); ++s) {
        std::string suffix =
            was[s].title.compare(0, 6, "memory") == 0 ? " (" + was[s].title + ")" : "";
        std::map<std::string, std::string> before;
        for (const SettingLine& l : was[s].lines) {
            before[l.label] = l.value;
        }
        std::set<std::string> seen;
        for (const SettingLine& l : will[s].lines) {
            seen.insert(l.label);
            auto it = before.find(l.label);
            // A label found on one side only is shown with a dash for the other, as in "LABEL: -
            // -> 5" here and "LABEL: 5 -> -" in the loop below.
            std::string old = it == before.end() ? "-" : it->second;
            if (old != l.value) {
                differences.push_back(l.label + suffix + ": " + old + " -> " + l.value);
            }
        }
        for (const SettingLine& l : was[s].lines) {
            if (seen.count(l.label) == 0) {
                differences.push_back(l.label + suffix + ": " + l.value + " -> -");
            }
        }
    }
}

// The cells behind the differences, as differences and as the writes in the Write's order.
void addCellChanges(const SettingsFile& c, const SettingsFile& file, LoadPlan& plan) {
    // Example: cell 9 going from 0x1F to 0x20 adds the line "cell 09: 0x1F -> 0x20" and the write
    // (9, 0x20). Equal cells add neither, so an identical file gives an empty plan.
    for (int cell : userSettingsCells(withMemories(file))) {
        std::uint8_t want = file.cells.at(cell);
        std::uint8_t have = c.cells.at(cell);
        if (want != have) {
            plan.differences.push_back(formatText("cell %02d: 0x", cell) +
                                       formatText("%02X", have) + " -> 0x" +
                                       formatText("%02X", want));
            plan.writes.emplace_back(cell, want);
        }
    }
}

// As the window's Write refuses it: a used memory 2 written over an empty memory 1 (the file's,
// once loaded).
bool memory2OverEmptyMemory1(const SettingsFile& file,
                             const std::vector<std::pair<int, std::uint8_t>>& writes) {
    // Only a write into one of memory 2's eight cells counts. A used memory 2 that the controller
    // already holds and the file leaves unchanged is no reason to refuse.
    auto writesMemory2 = [&] {
        for (const auto& w : writes) {
            for (int offset = 0; offset < 8; ++offset) {
                if (w.first == cellOf(offset, SettingsBlock::Memory2)) {
                    return true;
                }
            }
        }
        return false;
    };
    auto emptyIn = [&](SettingsBlock b) {
        return isEmptyMemory(file.cells.at(cellOf(offsets::kPwmCode, b)));
    };
    // withMemories has to be tested first: without memories their cells are absent from the file,
    // and at() in emptyIn would throw.
    return withMemories(file) && emptyIn(SettingsBlock::Memory1) &&
           !emptyIn(SettingsBlock::Memory2) && writesMemory2();
}

} // namespace

LoadPlan planSettingsLoad(const SettingsFile& given) {
    LoadPlan plan;
    SettingsFile file = given;
    std::string failure = settingsCheckFailure(file);
    if (!failure.empty()) {
        plan.result = refused(failure);
        return plan;
    }
    // The controller is first contacted here, so a file that fails its own check is refused
    // without any traffic on the link.
    SavedSettings now = readUserSettings();
    if (!now.result.ok()) {
        plan.result = now.result;
        return plan;
    }
    plan.current = now.file;
    const SettingsFile& c = now.file;
    failure = mismatchWith(c, file);
    if (!failure.empty()) {
        plan.result = refused(failure);
        return plan;
    }
    if (file.fromLabels) {
        failure = completedFromController(file, c);
        if (!failure.empty()) {
            plan.result = refused(failure);
            return plan;
        }
    }
    // The type digit already matches at this point, so what differs is the rest of the version or
    // the feature byte. That is worth a warning but does not stop the load.
    if (c.versionWord != file.versionWord || c.featureByte != file.featureByte) {
        plan.warnings.push_back("warning: the file comes from firmware " + versionText(file) +
                                ", this controller has " + versionText(c));
    }
    addShownDifferences(c, file, plan.differences);
    addCellChanges(c, file, plan);
    // This needs the finished list of writes, since the refusal depends on whether memory 2
    // changes. The differences stay in the refused plan, but its writes are cleared so that it
    // cannot change a cell.
    if (memory2OverEmptyMemory1(file, plan.writes)) {
        plan.writes.clear();
        plan.result = refused("Modellspeicher1 zuerst beschreiben!");
        return plan;
    }
    plan.writes = safeWriteOrder(c, file, plan.writes);
    plan.result = linkDone();
    return plan;
}

// A cell store is one command.
constexpr std::size_t kCommandsPerStore = 1;

// plan.result is not looked at here: a refused plan has no writes and would come back as done, so
// the caller has to check the result first.
LinkResult applySettingsLoad(const LoadPlan& plan, LoadProgress* progress) {
    // A cell store is a few commands; the planning read before it is counted on its own.
    const CountedProgress counted(plan.writes.size() * kCommandsPerStore);
    LoadProgress local;
    LoadProgress& p = progress != nullptr ? *progress : local;
    // A progress object used before is reset, so its old cells and summary cannot show up in this
    // load's report.
    p = LoadProgress{};
    p.planned = plan.writes.size();
    auto stopped = [&](LinkResult r) {
        p.summary = loadProgressText(p.written, p.planned);
        // The newline separates the window's message from the summary; the settings window cuts
        // the text there to show the message alone.
        r.text += "\n" + p.summary;
        return r;
    };
    for (const auto& w : plan.writes) {
        LinkResult r = storeSetupCell(static_cast<std::uint8_t>(w.first), w.second);
        // The link is asked before the store's own result, because a lost port also spoils the
        // echo and would otherwise be reported as "writing error!".
        if (!linkHeld().ok()) {
            return stopped(linkHeld());
        }
        if (!r.ok()) {
            return stopped(linkFailed(LinkFailure::WrongEcho, "writing error!"));
        }
        // A cell is listed only after its echo was right, so the one a load stopped at is not
        // counted among those written.
        p.written.push_back(w.first);
    }
    return linkDone();
}

namespace {

// A front end that installed no file store saves nothing rather than crash.
FileStore* fileStore(std::string& reason) {
    FileStore* files = platform().files;
    if (files == nullptr) {
        reason = "no file store installed";
    }
    return files;
}

} // namespace

bool replaceFileWith(const std::string& path, const std::string& text, std::string& reason) {
    FileStore* files = fileStore(reason);
    // When no store is installed the reason comes from fileStore and replaceWith is not called;
    // otherwise the reason is left to replaceWith.
    return files != nullptr && files->replaceWith(path, text, reason);
}

} // namespace korvald
