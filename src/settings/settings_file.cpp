#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "common/files.h"
#include "common/format.h"
#include "controller/cell_map.h"
#include "controller/value_conversion.h"
#include "protocol/setup_protocol.h"
#include "settings/controller_check.h"
#include "settings/lock_window.h"
#include "settings/main_entries.h"
#include "settings/settings_reader.h"
#include "settings/tolerance_window.h"
#include "settings/write_limits.h"

namespace korvald {

namespace {

using namespace writelimits;

LinkResult refused(const std::string& text) {
    return linkFailed(LinkFailure::WrongEcho, text);
}

std::vector<int> blockCells(SettingsBlock b) {
    // timing, flags, brake, frequency, low-voltage mode and value, over-temperature, startup
    return {cellOf(offsets::kTimingCode, b),     cellOf(offsets::kFlags, b),
            cellOf(offsets::kBrakeStrength, b),  cellOf(offsets::kPwmCode, b),
            cellOf(offsets::kLowVoltageMode, b), cellOf(offsets::kLowVoltageValue, b),
            cellOf(offsets::kOvertempSwitch, b), cellOf(offsets::kStartupPower, b)};
}

CellSource sourceOf(const SettingsFile& f) {
    return [&f](int c) {
        auto it = f.cells.find(c);
        return it == f.cells.end() ? std::uint8_t{0} : it->second;
    };
}

int clockValueOf(const SettingsFile& f) {
    return f.clockMHz == 8 ? 8 : 16;
}

bool withMemories(const SettingsFile& f) {
    return hasModelMemories(f.versionWord);
}

std::string versionText(const SettingsFile& f) {
    return versionTypText(highByte(f.versionWord), lowByte(f.versionWord), f.featureByte);
}

struct Section {
    std::string title;
    std::vector<SettingLine> lines;
};

std::vector<Section> sectionsOf(const SettingsFile& f) {
    CellSource at = sourceOf(f);
    std::vector<Section> out;
    out.push_back({"active set", settingsLinesFromCells(SettingsBlock::Active, at, f.versionWord,
                                                        clockValueOf(f))});
    if (withMemories(f)) {
        for (SettingsBlock b : {SettingsBlock::Memory1, SettingsBlock::Memory2}) {
            Section s{b == SettingsBlock::Memory1 ? "memory 1" : "memory 2", {}};
            if (isEmptyMemory(at(cellOf(offsets::kPwmCode, b)))) {
                s.lines.push_back({"empty", "yes"});
            } else {
                s.lines = settingsLinesFromCells(b, at, f.versionWord, clockValueOf(f));
            }
            out.push_back(s);
        }
    }
    std::uint8_t lock = at(cells::kLockBits);
    std::uint16_t governor = wordOf(at(cells::kGovernorHigh), at(cells::kGovernorLow));
    out.push_back({"controller",
                   {{"governor value", std::to_string(governor)},
                    {"rc-setup locked", onOff(rcSetupLocked(lock))},
                    {"testprogram locked", onOff(testprogramLocked(lock))},
                    {"signal tolerance", toleranceName(at(cells::kSignalTolerance))}}});
    return out;
}

// A file edited on Windows ends its lines with CR LF; the CR is no part of the line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t end = nl > start && text[nl - 1] == '\r' ? nl - 1 : nl;
        lines.push_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}

// The length of the UTF-8 character at `at`; 0 when the bytes there are not one.
std::size_t utf8Length(const std::string& s, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > s.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// A line of the file as a message quotes it: whatever would not print, escaped, and a line of
// any length cut to what a box or a terminal line can show.
std::string quotedLine(const std::string& line) {
    constexpr std::size_t kLongest = 80;
    std::string out;
    std::size_t width = 0;
    for (std::size_t i = 0; i < line.size();) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        std::string piece;
        std::size_t length = c >= 0x20 && c < 0x7F ? 1 : utf8Length(line, i);
        if (length == 0) {
            piece = formatText("\\x%02X", c);
            length = 1;
        } else {
            piece = line.substr(i, length);
        }
        const std::size_t pieceWidth = length == 1 ? piece.size() : 1;
        if (width + pieceWidth > kLongest) {
            return out + "...";
        }
        out += piece;
        width += pieceWidth;
        i += length;
    }
    return out;
}

std::string lineError(std::size_t index, const std::string& what) {
    return "line " + std::to_string(index + 1) + ": " + what;
}

// "name = value" with the value after the fixed prefix, else nothing.
bool valueAfter(const std::string& line, const std::string& name, std::string& value) {
    std::string prefix = name + " = ";
    if (line.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    value = line.substr(prefix.size());
    return true;
}

bool parseHexByte(const std::string& s, unsigned& v) {
    if (s.size() != 2 || !std::isxdigit(static_cast<unsigned char>(s[0])) ||
        !std::isxdigit(static_cast<unsigned char>(s[1]))) {
        return false;
    }
    v = static_cast<unsigned>(std::stoul(s, nullptr, 16));
    return true;
}

bool parseWhole(const std::string& s, int& v) {
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    v = std::stoi(s);
    return true;
}

// The window's entry of a displayed text, as its Write would read it back.
float shownEntry(const std::string& text) {
    return decimalEntryOrZero(text);
}

std::string blockFailure(const SettingsFile& f, SettingsBlock b) {
    CellSource at = sourceOf(f);
    const bool active = b == SettingsBlock::Active;
    std::uint8_t flags = at(cellOf(offsets::kFlags, b));
    if (active) {
        auto count = [&](int high, int low) { return wordOf(at(high), at(low)); };
        float full =
            shownEntry(pulseTextFromCount(count(cells::kFullSpeedHigh, cells::kFullSpeedLow)));
        float stop = shownEntry(pulseTextFromCount(count(cells::kStopHigh, cells::kStopLow)));
        float neutral =
            shownEntry(pulseTextFromCount(count(cells::kNeutralHigh, cells::kNeutralLow)));
        if (const char* failure = pulseWidthFailure(full, stop, neutral)) {
            return failure;
        }
        if (const char* failure =
                cutoffFailure(wholeEntry(temperatureText(at(cells::kTemperatureCutoff)).text, 3))) {
            return failure;
        }
        if (const char* failure = lipoCountFailure(at(cells::kLipoCells))) {
            return failure;
        }
    }
    std::uint8_t mode = at(cellOf(offsets::kLowVoltageMode, b));
    std::uint8_t lowValue = at(cellOf(offsets::kLowVoltageValue, b));
    bool brakeOn = (flags & kFlagEmfBrake) != 0 &&
                   brakeEntryFromCells(flags, at(cellOf(offsets::kBrakeStrength, b))) != 0;
    if (active && (flags & kFlagGovernor) != 0) {
        if (const char* failure =
                governorFailure(brakeOn, at(cellOf(offsets::kOvertempSwitch, b)) == kOvertempOn,
                                wordOf(at(cells::kGovernorHigh), at(cells::kGovernorLow)),
                                mode == kModeSwitchOff)) {
            return failure;
        }
    }
    if ((mode == kModeReducePower || mode == kModeSwitchOff) && lowValue == kLowVoltageLipo &&
        at(cells::kLipoCells) < kLipoMin) {
        return "number of Lipolys ?";
    }
    if ((mode == kModeReducePower || mode == kModeSwitchOff) && lowValue != kLowVoltageLipo &&
        lowValue != kLowVoltagePerCell) {
        if (const char* failure = fixedVoltsFailure(
                shownEntry(formatFixed(voltsFromLowVoltageValue(lowValue, kTypeDigitThis), 1)))) {
            return failure;
        }
    }
    PwmOption pwm = pwmOptionFromCode(clockValueOf(f), at(cellOf(offsets::kPwmCode, b)));
    if (pwm == PwmOption::Freq15k6 && (flags & kFlagFreeWheeling) != 0) {
        return "Frequency possible only without active free wheeling!";
    }
    if (const char* failure = active ? controlSpeedFailure(at(cells::kControlSpeed)) : nullptr) {
        return failure;
    }
    if (const char* failure = startupPowerFailure(at(cellOf(offsets::kStartupPower, b)))) {
        return failure;
    }
    if (const char* failure =
            active ? rpmLimitFailure(rpmLimitEntryFromCode(at(cells::kRpmLimit))) : nullptr) {
        return failure;
    }
    if (pwm == PwmOption::None) {
        return "Frequency?";
    }
    if (mode != kModeIgnore && mode != kModeReducePower && mode != kModeSwitchOff) {
        return "Low Voltage?";
    }
    return "";
}

using CellTest = std::function<bool(std::uint8_t)>;

CellTest bitSet(std::uint8_t mask) {
    return [mask](std::uint8_t v) { return (v & mask) != 0; };
}
CellTest equalTo(std::uint8_t wanted) {
    return [wanted](std::uint8_t v) { return v == wanted; };
}

// A cell whose value makes others count: a flag, a mode, a model memory's marker.
struct Switch {
    int cell;
    CellTest on;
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
    if (memories) {
        blocks.insert(blocks.end(), {SettingsBlock::Memory1, SettingsBlock::Memory2});
    }
    for (SettingsBlock b : blocks) {
        const int flags = cellOf(offsets::kFlags, b);
        const int lowValue = cellOf(offsets::kLowVoltageValue, b);
        out.push_back({flags, bitSet(kFlagEmfBrake), {cellOf(offsets::kBrakeStrength, b)}});
        out.push_back({flags, bitSet(kFlagTimingFixed), {cellOf(offsets::kTimingCode, b)}});
        out.push_back({flags, bitSet(kFlagRpmLimit), {cells::kRpmLimit}});
        out.push_back({cellOf(offsets::kLowVoltageMode, b),
                       [](std::uint8_t v) { return v != kModeIgnore; },
                       {lowValue, cells::kLipoCells}});
        out.push_back({lowValue, equalTo(kLowVoltageLipo), {cells::kLipoCells}});
        out.push_back({cellOf(offsets::kOvertempSwitch, b),
                       equalTo(kOvertempOn),
                       {cells::kTemperatureCutoff}});
        if (b != SettingsBlock::Active) {
            // A used memory's every setting counts, its own cells and those it shares.
            const int marker = cellOf(offsets::kPwmCode, b);
            Switch used{marker, [](std::uint8_t v) { return !isEmptyMemory(v); }, {}};
            for (int c : blockCells(b)) {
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
        const bool wasOn = s.on(was(s.cell));
        const bool willBeOn = s.on(will(s.cell));
        for (int v : s.values) {
            if (written(v) && !wasOn && willBeOn) {
                before[s.cell].push_back(v);
            } else if (written(v) && wasOn && !willBeOn) {
                before[v].push_back(s.cell);
            }
        }
    }
    for (const Exclusion& e : exclusionsOf(withMemories(file), clockValueOf(file))) {
        if (!written(e.a) || !written(e.b)) {
            continue;
        }
        if (!e.aOn(was(e.a)) && e.aOn(will(e.a)) && e.bOn(was(e.b))) {
            before[e.a].push_back(e.b);
        }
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
            return;
        }
        placing.insert(c);
        std::vector<int>& first = before[c];
        std::sort(first.begin(), first.end(), [&](int x, int y) { return index[x] < index[y]; });
        for (int p : first) {
            place(p);
        }
        placing.erase(c);
        placed.insert(c);
        ordered.push_back(writes[index[c]]);
    };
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
    if (!written.empty()) {
        text += std::string(written.size() == 1 ? " (cell " : " (cells ") + cellList(written) + ")";
    }
    return text + "; load the file again to finish, or load a saved copy to undo";
}

} // namespace

std::vector<int> userSettingsCells(bool memories) {
    std::vector<int> out = {cells::kFullSpeedHigh,
                            cells::kFullSpeedLow,
                            cells::kStopHigh,
                            cells::kStopLow,
                            cells::kNeutralHigh,
                            cells::kNeutralLow,
                            cellOf(offsets::kTimingCode, SettingsBlock::Active),
                            cells::kGovernorMarker,
                            cellOf(offsets::kFlags, SettingsBlock::Active),
                            cellOf(offsets::kBrakeStrength, SettingsBlock::Active),
                            cells::kControlSpeed,
                            cellOf(offsets::kPwmCode, SettingsBlock::Active),
                            cellOf(offsets::kLowVoltageMode, SettingsBlock::Active),
                            cellOf(offsets::kLowVoltageValue, SettingsBlock::Active),
                            cells::kLipoCells,
                            cellOf(offsets::kOvertempSwitch, SettingsBlock::Active),
                            cells::kTemperatureCutoff,
                            cellOf(offsets::kStartupPower, SettingsBlock::Active),
                            cells::kRpmLimit};
    if (memories) {
        for (SettingsBlock b : {SettingsBlock::Memory1, SettingsBlock::Memory2}) {
            std::vector<int> block = blockCells(b);
            out.insert(out.end(), block.begin(), block.end());
        }
    }
    out.insert(out.end(), {cells::kGovernorHigh, cells::kGovernorLow, cells::kLockBits,
                           cells::kSignalTolerance});
    return out;
}

std::string settingsFileText(const SettingsFile& f) {
    std::string t = std::string(kSettingsFileHeader) + "\n";
    t += "version = " + versionText(f) + "\n";
    t += "type = " + std::to_string(typeDigit(f.versionWord)) + "\n";
    t += "clock = " + std::to_string(f.clockMHz) + " MHz\n";
    t += "features = " + formatText("%02X", f.featureByte) + "\n";
    t += "format level = " + std::to_string(f.formatLevel) + "\n";
    for (const Section& s : sectionsOf(f)) {
        t += "[" + s.title + "]\n";
        for (const SettingLine& l : s.lines) {
            t += l.label + " = " + l.value + "\n";
        }
    }
    t += "[cells]\n";
    std::vector<int> order = userSettingsCells(withMemories(f));
    std::set<int> sorted(order.begin(), order.end());
    for (int c : sorted) {
        auto it = f.cells.find(c);
        t += formatText("cell %02d = 0x", c) +
             formatText("%02X", it == f.cells.end() ? 0 : it->second) + "\n";
    }
    t += "end\n";
    return t;
}

ParsedSettingsFile parseSettingsFile(const std::string& text) {
    ParsedSettingsFile out;
    SettingsFile& f = out.file;
    std::vector<std::string> lines = splitLines(text);
    if (lines.empty() || lines[0] != kSettingsFileHeader) {
        out.error = lineError(0, std::string("not a settings file (wanted \"") +
                                     kSettingsFileHeader + "\")");
        return out;
    }
    const char* names[] = {"version", "type", "clock", "features", "format level"};
    std::string values[5];
    for (std::size_t i = 0; i < 5; ++i) {
        if (i + 1 >= lines.size()) {
            out.error = lineError(i + 1, "the file is cut short");
            return out;
        }
        if (!valueAfter(lines[i + 1], names[i], values[i])) {
            out.error = lineError(i + 1, std::string("wanted \"") + names[i] + " = ...\"");
            return out;
        }
    }
    unsigned high = 0, low = 0, features = 0;
    const std::string& v = values[0];
    if (v.size() != 10 || v.compare(0, 2, "V ") != 0 || v[4] != '.' || v[7] != '-' ||
        !parseHexByte(v.substr(2, 2), high) || !parseHexByte(v.substr(5, 2), low) ||
        !parseHexByte(v.substr(8, 2), features)) {
        out.error = lineError(1, "not a version (\"V 40.12-1F\")");
        return out;
    }
    f.versionWord = versionWord(static_cast<std::uint8_t>(high), static_cast<std::uint8_t>(low));
    f.featureByte = static_cast<std::uint8_t>(features);
    int type = 0;
    if (!parseWhole(values[1], type) || type != typeDigit(f.versionWord)) {
        out.error = lineError(2, "the type does not agree with the version");
        return out;
    }
    if (values[2] != "8 MHz" && values[2] != "16 MHz") {
        out.error = lineError(3, "wanted \"8 MHz\" or \"16 MHz\"");
        return out;
    }
    f.clockMHz = values[2] == "8 MHz" ? 8 : 16;
    unsigned featureCopy = 0;
    if (!parseHexByte(values[3], featureCopy) || featureCopy != features) {
        out.error = lineError(4, "the features do not agree with the version");
        return out;
    }
    if (!parseWhole(values[4], f.formatLevel) || f.formatLevel > 255) {
        out.error = lineError(5, "not a format level");
        return out;
    }
    if (text.back() != '\n') {
        out.error = lineError(lines.size() - 1, "the file is cut short");
        return out;
    }
    if (lines.back() != "end") {
        bool ended = false;
        for (const std::string& l : lines) {
            ended = ended || l == "end";
        }
        out.error = ended ? lineError(lines.size() - 1, "text after the end line")
                          : lineError(lines.size() - 1, "the file is cut short (no \"end\" line)");
        return out;
    }
    std::vector<int> wanted = userSettingsCells(withMemories(f));
    std::set<int> wantedSet(wanted.begin(), wanted.end());
    for (std::size_t i = 6; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.compare(0, 5, "cell ") != 0) {
            continue;
        }
        int c = 0;
        unsigned value = 0;
        if (l.size() != 14 || l.compare(7, 5, " = 0x") != 0 || !parseWhole(l.substr(5, 2), c) ||
            !parseHexByte(l.substr(12, 2), value)) {
            out.error = lineError(i, "wanted \"cell NN = 0xVV\"");
            return out;
        }
        if (wantedSet.count(c) == 0) {
            out.error = lineError(i, "cell " + std::to_string(c) + " is not a settings cell");
            return out;
        }
        if (!f.cells.emplace(c, static_cast<std::uint8_t>(value)).second) {
            out.error = lineError(i, "cell " + std::to_string(c) + " appears twice");
            return out;
        }
    }
    for (int c : wanted) {
        if (f.cells.count(c) == 0) {
            out.error = lineError(lines.size() - 1, "no line for cell " + std::to_string(c));
            return out;
        }
    }
    // Everything else must be what the cells say, line for line.
    std::vector<std::string> expected = splitLines(settingsFileText(f));
    for (std::size_t i = 0; i < expected.size() && i < lines.size(); ++i) {
        if (lines[i] != expected[i]) {
            out.error =
                lineError(i, "\"" + quotedLine(lines[i]) + "\" does not agree with the cells (\"" +
                                 expected[i] + "\")");
            return out;
        }
    }
    if (lines.size() != expected.size()) {
        out.error = lineError(lines.size() - 1, "the file has " + std::to_string(lines.size()) +
                                                    " lines, its cells make " +
                                                    std::to_string(expected.size()));
        return out;
    }
    return out;
}

std::string settingsCheckFailure(const SettingsFile& f) {
    if (typeDigit(f.versionWord) != kTypeDigitThis) {
        return "PC program not suitable,\nPlease download the compatible software !";
    }
    std::string r = blockFailure(f, SettingsBlock::Active);
    if (!r.empty()) {
        return r;
    }
    if (withMemories(f)) {
        for (SettingsBlock b : {SettingsBlock::Memory1, SettingsBlock::Memory2}) {
            if (isEmptyMemory(sourceOf(f)(cellOf(offsets::kPwmCode, b)))) {
                continue;
            }
            r = blockFailure(f, b);
            if (!r.empty()) {
                return std::string(b == SettingsBlock::Memory1 ? "memory 1: " : "memory 2: ") + r;
            }
        }
    }
    std::uint8_t tolerance = sourceOf(f)(cells::kSignalTolerance);
    if (tolerance < kToleranceSmall || tolerance > kToleranceHigh) {
        return "signal tolerance: none of low, medium, high";
    }
    return "";
}

SavedSettings readUserSettings() {
    SavedSettings out;
    SettingsReading id = identifyOnly();
    out.result = id.result;
    if (!out.result.ok()) {
        return out;
    }
    const ControllerIdentity& held = controllerIdentity();
    SettingsFile& f = out.file;
    f.versionWord = held.versionWord;
    f.featureByte = held.featureByte;
    f.clockMHz = id.facts.clockMHz;
    f.formatLevel = id.facts.formatLevel;
    for (int c : userSettingsCells(withMemories(f))) {
        f.cells[c] = readSetupCell(static_cast<std::uint8_t>(c));
    }
    // Nothing read over a lost link is data.
    out.result = readEndedAnswered();
    if (!out.result.ok()) {
        f.cells.clear();
    }
    return out;
}

LoadPlan planSettingsLoad(const SettingsFile& file) {
    LoadPlan plan;
    std::string failure = settingsCheckFailure(file);
    if (!failure.empty()) {
        plan.result = refused(failure);
        return plan;
    }
    SavedSettings now = readUserSettings();
    if (!now.result.ok()) {
        plan.result = now.result;
        return plan;
    }
    const SettingsFile& c = now.file;
    if (typeDigit(c.versionWord) != typeDigit(file.versionWord)) {
        plan.result = refused("the file is for controller type " +
                              std::to_string(typeDigit(file.versionWord)) + ", this is type " +
                              std::to_string(typeDigit(c.versionWord)));
        return plan;
    }
    if (c.clockMHz != file.clockMHz) {
        plan.result =
            refused(std::string(file.clockMHz == 8 ? "the file is for an " : "the file is for a ") +
                    std::to_string(file.clockMHz) + " MHz controller, this one runs at " +
                    std::to_string(c.clockMHz) + " MHz");
        return plan;
    }
    if (c.formatLevel != file.formatLevel) {
        plan.result = refused("the file has format level " + std::to_string(file.formatLevel) +
                              ", this controller " + std::to_string(c.formatLevel));
        return plan;
    }
    if (withMemories(file) != withMemories(c)) {
        // On a firmware without model memories their cells hold the flight log.
        plan.result = refused(withMemories(file)
                                  ? "the file has model memories; this controller's firmware has "
                                    "none"
                                  : "the file has no model memories; this controller's firmware "
                                    "has them");
        return plan;
    }
    if (c.versionWord != file.versionWord || c.featureByte != file.featureByte) {
        plan.warnings.push_back("warning: the file comes from firmware " + versionText(file) +
                                ", this controller has " + versionText(c));
    }
    // Differences as the windows show them, then the cells behind them.
    std::vector<Section> was = sectionsOf(c);
    std::vector<Section> will = sectionsOf(file);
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
            std::string old = it == before.end() ? "-" : it->second;
            if (old != l.value) {
                plan.differences.push_back(l.label + suffix + ": " + old + " -> " + l.value);
            }
        }
        for (const SettingLine& l : was[s].lines) {
            if (seen.count(l.label) == 0) {
                plan.differences.push_back(l.label + suffix + ": " + l.value + " -> -");
            }
        }
    }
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
    // As the window's Write: a used memory 2 only over a written memory 1 (the file's, once
    // loaded).
    auto writesMemory2 = [&] {
        for (const auto& w : plan.writes) {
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
    if (withMemories(file) && emptyIn(SettingsBlock::Memory1) && !emptyIn(SettingsBlock::Memory2) &&
        writesMemory2()) {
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

LinkResult applySettingsLoad(const LoadPlan& plan, LoadProgress* progress) {
    // A cell store is a few commands; the planning read before it is counted on its own.
    const CountedProgress counted(plan.writes.size() * kCommandsPerStore);
    LoadProgress local;
    LoadProgress& p = progress != nullptr ? *progress : local;
    p = LoadProgress{};
    p.planned = plan.writes.size();
    auto stopped = [&](LinkResult r) {
        p.summary = loadProgressText(p.written, p.planned);
        r.text += "\n" + p.summary;
        return r;
    };
    for (const auto& w : plan.writes) {
        LinkResult r = storeSetupCell(static_cast<std::uint8_t>(w.first), w.second);
        if (!linkHealth().ok()) {
            return stopped(linkHealth());
        }
        if (!r.ok()) {
            return stopped(refused("writing error!"));
        }
        p.written.push_back(w.first);
    }
    return linkDone();
}

bool readSettingsFileText(const std::string& path, std::string& text, std::string& reason) {
    // A settings file is some two kilobytes; anything far larger is not one and is not read whole.
    constexpr std::size_t kLargestFile = 64 * 1024;
    RegularFileText read = readRegularFile(path, kLargestFile);
    switch (read.outcome) {
    case FileRead::Read:
        text = std::move(read.text);
        return true;
    case FileRead::NotRegular:
        reason = "not a regular file";
        return false;
    case FileRead::TooLarge:
        reason = "too large for a settings file";
        return false;
    case FileRead::OpenFailed:
    case FileRead::ReadFailed:
        break;
    }
    reason = std::strerror(read.error);
    return false;
}

namespace {

// The file a save replaces: the path itself, or the file its chain of symbolic links ends at, so
// that the link stays a link. Empty with errno set when the chain cannot be followed.
std::string finalTarget(const std::string& path) {
    constexpr int kMostLinks = 40; // as the kernel's own limit
    std::string target = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) {
            // A link to a file not yet there writes that file.
            return errno == ENOENT ? target : std::string();
        }
        if (!S_ISLNK(st.st_mode)) {
            return target;
        }
        if (hops == kMostLinks) {
            errno = ELOOP;
            return {};
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length <= 0) {
            errno = length == 0 ? ENOENT : errno;
            return {};
        }
        if (static_cast<std::size_t>(length) >= link.size()) {
            errno = ENAMETOOLONG; // the link changed while it was read
            return {};
        }
        link.resize(static_cast<std::size_t>(length));
        const std::size_t slash = target.find_last_of('/');
        target = link.front() == '/' || slash == std::string::npos
                     ? link
                     : target.substr(0, slash + 1) + link;
    }
}

// Why an existing file must not be replaced; empty when it may be.
std::string refusalToReplace(const std::string& target, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        return std::strerror(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    // Root may write anything: for root, the file's own write bits say whether it is meant to be
    // kept.
    const bool writable =
        ::geteuid() == 0
            ? (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0
            : ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
    if (!writable) {
        return "read-only file; make it writable to save over it, or choose another name";
    }
    // A new file renamed over one of several names would leave the others with the old text;
    // writing into the shared file in place could leave it half written.
    if (st.st_nlink > 1) {
        return "the file has " + std::to_string(st.st_nlink) +
               " names (hard links) that a save would separate; choose another name";
    }
    return "";
}

} // namespace

bool replaceFileWith(const std::string& path, const std::string& text, std::string& reason) {
    const std::string target = finalTarget(path);
    if (target.empty()) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) {
        reason = std::strerror(errno);
        return false;
    }
    if (exists) {
        reason = refusalToReplace(target, existing);
        if (!reason.empty()) {
            return false;
        }
    }
    // A short name, so that a target name of the longest length still has a temporary beside it.
    const std::size_t slash = target.find_last_of('/');
    std::string temporary =
        (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".ks-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        reason = std::strerror(error);
        return false;
    };
    if (exists) {
        // The owner only where the system lets us give it; the rights always, after the owner,
        // as a change of owner clears the set-id bits.
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0) {
            // Neither is ours to give: the file becomes the saver's, as a new one would.
        }
        if (::fchmod(fd, existing.st_mode & 07777) != 0) {
            return fail(errno);
        }
    } else {
        // mkstemp makes the file private; a new saved file gets the usual rights.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd, 0666 & ~mask) != 0) {
            return fail(errno);
        }
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return fail(put < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(put);
    }
    if (::fsync(fd) != 0) {
        return fail(errno);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        reason = std::strerror(error);
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        reason = std::strerror(error);
        return false;
    }
    return true;
}

} // namespace korvald
