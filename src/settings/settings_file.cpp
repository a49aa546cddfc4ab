#include "settings/settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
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
            out.error = lineError(i, "\"" + lines[i] + "\" does not agree with the cells (\"" +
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
    plan.result = linkDone();
    return plan;
}

LinkResult applySettingsLoad(const LoadPlan& plan) {
    for (const auto& w : plan.writes) {
        LinkResult r = storeSetupCell(static_cast<std::uint8_t>(w.first), w.second);
        if (!linkHealth().ok()) {
            return linkHealth();
        }
        if (!r.ok()) {
            return refused("writing error!");
        }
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

bool replaceFileWith(const std::string& path, const std::string& text, std::string& reason) {
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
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
    // mkstemp makes the file private; a saved file gets the usual rights.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) {
        return fail(errno);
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
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        reason = std::strerror(error);
        return false;
    }
    return true;
}

} // namespace korvald
