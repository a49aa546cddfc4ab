/*
 * Writes a SettingsFile as text, reads such text back, and checks the settings its cells hold. The
 * cells are the common ground: sectionsOf turns them into labelled lines, and those lines serve
 * both for writing a file and for testing one that was read. parseSettingsFile reads the identity
 * lines first, because the version decides whether memory sections exist, and then takes one of
 * two paths. With a "[cells]" line the cell lines supply the values and the rest of the text must
 * match what they generate; without it LabelReader converts the label lines into cells and
 * compares the result with the lines. Faults travel as strings, where an empty string means
 * success.
 */
#include "settings/settings_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <optional>
#include <set>
#include <utility>

#include "common/format.h"
#include "controller/cell_map.h"
#include "controller/identity.h"
#include "controller/value_conversion.h"
#include "platform/platform.h"
#include "settings/lock_window.h"
#include "settings/main_entries.h"
#include "settings/tolerance_window.h"
#include "settings/write_limits.h"

namespace korvald {

namespace settingsformat {

// The cells that exist once per block, at the same offsets in the active set and in both memories.
// emptyMemory and userSettingsCells use this list for the memories, while the active set's cells
// are spelled out in userSettingsCells, so a new per-block setting has to be added in both places.
std::vector<int> blockCells(SettingsBlock b) {
    // timing, flags, brake, frequency, low-voltage mode and value, over-temperature, startup
    return {cellOf(offsets::kTimingCode, b),     cellOf(offsets::kFlags, b),
            cellOf(offsets::kBrakeStrength, b),  cellOf(offsets::kPwmCode, b),
            cellOf(offsets::kLowVoltageMode, b), cellOf(offsets::kLowVoltageValue, b),
            cellOf(offsets::kOvertempSwitch, b), cellOf(offsets::kStartupPower, b)};
}

// The returned function refers to f and does not copy it, so f must outlive it. Cells are looked
// up at the time of the call, so later changes to f.cells are seen.
CellSource sourceOf(const SettingsFile& f) {
    return [&f](int c) {
        auto it = f.cells.find(c);
        // A cell the file does not hold reads as 0 instead of failing, so callers that must tell
        // "absent" from "zero" have to look in f.cells themselves, as readCellLines does.
        return it == f.cells.end() ? std::uint8_t{0} : it->second;
    };
}

// Folds the clock to the two values the frequency conversions are called with: 8 stays 8, and any
// other number, a default or unset one included, counts as 16.
int clockValueOf(const SettingsFile& f) {
    return f.clockMHz == 8 ? 8 : 16;
}

// Rests on the version word alone, so it gives a meaningful answer only once readIdentity has
// filled that word in.
bool withMemories(const SettingsFile& f) {
    return hasModelMemories(f.versionWord);
}

std::string versionText(const SettingsFile& f) {
    return versionTypText(highByte(f.versionWord), lowByte(f.versionWord), f.featureByte);
}

// The labels, values and order made here are part of the file format. settingsFileText writes
// them, disagreementWithCells compares them line by line, and LabelReader::read looks its lines up
// by these titles and labels, so changing a word here changes which existing files are accepted.
std::vector<Section> sectionsOf(const SettingsFile& f) {
    CellSource at = sourceOf(f);
    std::vector<Section> out;
    out.push_back({"active set", settingsLinesFromCells(SettingsBlock::Active, at, f.versionWord,
                                                        clockValueOf(f))});
    if (withMemories(f)) {
        for (SettingsBlock b : {SettingsBlock::Memory1, SettingsBlock::Memory2}) {
            Section s{b == SettingsBlock::Memory1 ? "memory 1" : "memory 2", {}};
            // The marker sits in the memory's frequency cell. When it is there the other seven
            // cells of the block carry no settings to show, so the section shrinks to the single
            // line "empty = yes".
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

} // namespace settingsformat

namespace {

using namespace writelimits;
using namespace settingsformat;

// A file edited on Windows ends its lines with CR LF; the CR is no part of the line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A newline closes a line and does not open another one: "a\r\nb\n" gives "a" and "b", with no
    // empty third line. Text after the last newline still becomes a line, and endingFault later
    // detects from the text itself that the newline was absent.
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        // The test nl > start keeps the look back inside the current line. For an empty line at
        // the very start of the text, nl - 1 would otherwise wrap below zero.
        std::size_t end = nl > start && text[nl - 1] == '\r' ? nl - 1 : nl;
        lines.push_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}

// The length of the UTF-8 character at `at`; 0 when the bytes there are not one.
std::size_t utf8Length(const std::string& s, std::size_t at) {
    // The cast to unsigned matters because char may be signed, and a byte such as 0xC3 would then
    // compare as negative. The caller must pass a position inside the string, since the lead byte
    // is read without a test.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // The range allowed for the second byte. Some lead bytes narrow it below; the third and fourth
    // bytes have the full range 0x80 to 0xBF.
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
        // After 0xF4 the second byte may go no higher than 0x8F, which keeps the character at or
        // below U+10FFFF; after 0xF0 the lower bound 0x90 shuts out overlong forms.
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Plain ASCII lands here too, as do stray continuation bytes. quotedLine handles printable
        // ASCII before it asks, so a 0 for a control character leads to its being escaped.
        return 0;
    }
    // The length test has to come first: it stops a character cut off at the end of the string
    // from being read past that end.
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
        // Printable ASCII takes one byte, a valid UTF-8 character its full length, and whatever is
        // left gets length 0 and is written as an escape of four characters, such as \x09 for a
        // tab.
        std::size_t length = c >= 0x20 && c < 0x7F ? 1 : utf8Length(line, i);
        if (length == 0) {
            piece = formatText("\\x%02X", c);
            length = 1;
        } else {
            piece = line.substr(i, length);
        }
        // Width counts characters shown, not bytes: a multi-byte character counts 1 and an escape
        // counts 4. With 78 letters already taken, a tab would reach 82, so the text is cut before
        // it. Cutting between pieces means that neither a character nor an escape is split.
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

// The strict test of two hex digits comes before std::stoul, which by itself would also take
// leading blanks, a sign or a shorter number. It also means the conversion cannot throw and the
// result fits a byte.
bool parseHexByte(const std::string& s, unsigned& v) {
    if (s.size() != 2 || !std::isxdigit(static_cast<unsigned char>(s[0])) ||
        !std::isxdigit(static_cast<unsigned char>(s[1]))) {
        return false;
    }
    v = static_cast<unsigned>(std::stoul(s, nullptr, 16));
    return true;
}

// The limit of three digits keeps std::stoi from overflowing, and the digit test shuts out signs
// and blanks. Leading zeros pass, so "007" gives 7; the largest result is 999, and callers set
// narrower limits themselves.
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

// Returns the first complaint about one block, or "" when it passes. The order of the tests
// decides which message a person sees when several settings are wrong. Settings that exist once,
// such as pulse widths and the control speed, are tested with the active set alone, so they are
// not reported again for a memory.
std::string blockFailure(const SettingsFile& f, SettingsBlock b) {
    CellSource at = sourceOf(f);
    const bool active = b == SettingsBlock::Active;
    std::uint8_t flags = at(cellOf(offsets::kFlags, b));
    if (active) {
        auto count = [&](int high, int low) { return wordOf(at(high), at(low)); };
        // The counts go through the displayed text and back before the check, so that it judges
        // the rounded number a person would see in the field and not the finer value held in the
        // cells.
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
    // The brake counts as on only when its flag is set and the strength cell also maps to an entry
    // other than 0, which is the first choice of the list.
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
    // The LiPo count is a single cell shared by the blocks, so a memory that chooses LiPo
    // detection needs it as much as the active set does. With the protection on ignore the count
    // does not matter here.
    if ((mode == kModeReducePower || mode == kModeSwitchOff) && lowValue == kLowVoltageLipo &&
        at(cells::kLipoCells) < kLipoMin) {
        return "number of Lipolys ?";
    }
    // A low-voltage value that is neither of the two special markers is a fixed voltage. It is
    // brought to one decimal and read back, like the pulse widths, before its limits are tested.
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
    // The null pointer for a memory lets this check keep its place in the sequence while applying
    // to the active set alone.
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
    // A mode cell can hold any byte. The tests above compare it with particular modes and pass
    // over an unknown one, so it is caught here, after the other checks have had their turn.
    if (mode != kModeIgnore && mode != kModeReducePower && mode != kModeSwitchOff) {
        return "Low Voltage?";
    }
    return "";
}

} // namespace

// The cells that make up a complete settings file: 19 for the active set, 8 for each memory, and 4
// for the controller as a whole, so 23 entries without memories and 39 with them. The writer, the
// cell reader and the label reader share this list, which keeps them in agreement about what
// "complete" means.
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

// The header and the five identity lines must stay the first six lines in this order, because
// readIdentity finds them by position and the other readers start at index 6. This text is also
// what a file with cells is compared against, so its spelling and spacing are binding.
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
    // The set puts the cells in ascending order, whatever order userSettingsCells returns. A read
    // file must list them in that order too, or disagreementWithCells refuses it.
    std::set<int> sorted(order.begin(), order.end());
    for (int c : sorted) {
        auto it = f.cells.find(c);
        // Cell 5 holding 255 becomes "cell 05 = 0xFF", 14 characters long. readCellLines insists
        // on that length, so cell numbers must stay within two digits. A cell that is absent is
        // written as 00.
        t += formatText("cell %02d = 0x", c) +
             formatText("%02X", it == f.cells.end() ? 0 : it->second) + "\n";
    }
    t += "end\n";
    return t;
}

namespace {

// A hand-written file of label lines: each value read as the main window's Write reads its field,
// checked by the Write's checks and turned into cells by its conversions.
struct GivenLine {
    // The zero-based position in the file, kept so that a fault found later can still name its
    // line.
    std::size_t index;
    std::string value;
    // Set when a line is looked up; lines still unset at the end of LabelReader::read are reported
    // as not belonging to the section.
    bool used = false;
};
using GivenSection = std::map<std::string, GivenLine>;

// The Write's question for a value it has no choice for, answered as the other label lines are:
// with the values the line may have.
std::string wantedOneOf(const std::string& label, std::initializer_list<const char*> values) {
    // Two values are joined by "or", as in "wanted a or b"; any other number gives a list, as in
    // "wanted one of a, b, c".
    const bool two = values.size() == 2;
    std::string names;
    for (const char* v : values) {
        names += std::string(names.empty() ? "" : two ? " or " : ", ") + v;
    }
    return "\"" + label + "\": wanted " + (two ? "" : "one of ") + names;
}

// Converts the collected sections into f's cells. The helpers return false once they have recorded
// a fault, which lets callers chain them with && and stop at the first one. It keeps references to
// the file and the sections, so both must outlive it, and read() is meant to run once per object,
// since the error, the used marks and the cells build up.
class LabelReader {
  public:
    LabelReader(SettingsFile& f, std::map<std::string, GivenSection>& sections, std::size_t end)
        : f_(f), sections_(sections), end_(end) {}

    // The cells of every section; "" or the first fault, "line N: ...".
    std::string read();

  private:
    // Looking a line up also marks it as used, even where the caller just asks whether it exists.
    // The older RPM limit label is tried only when the present one is absent, so in a section with
    // both, the older line stays unused and read() reports it.
    const GivenLine* line(const std::string& section, const std::string& label) {
        auto s = sections_.find(section);
        if (s == sections_.end()) {
            return nullptr;
        }
        auto it = s->second.find(label);
        if (it == s->second.end() && label == kRpmLimitValueLabel) {
            it = s->second.find(kRpmLimitValueOldLabel);
        }
        if (it == s->second.end()) {
            return nullptr;
        }
        it->second.used = true;
        return &it->second;
    }
    // The value of a line that must be there.
    bool value(const std::string& section, const std::string& label, std::string& out) {
        const GivenLine* l = line(section, label);
        if (l == nullptr) {
            return fail(end_, "[" + section + "] has no \"" + label + " = ...\" line");
        }
        out = trimmed(l->value);
        // Remembered before the test for an empty value, so that complaints raised later by
        // refuse() or fail(at_, ...) point at the line read last.
        at_ = l->index;
        if (out.empty()) {
            return fail(l->index, "\"" + label + "\" has no value");
        }
        return true;
    }
    bool fail(std::size_t index, const std::string& what) {
        // The first fault wins. Callers may therefore call fail() again after a helper has already
        // failed, as emptyMemory and lowVoltage do, without replacing the more exact message.
        if (error_.empty()) {
            error_ = lineError(index, what);
        }
        return false;
    }
    // The Write's message for a value it refuses, on the line that holds it.
    bool refuse(const char* message) { return fail(at_, message); }
    bool onOff(const std::string& section, const std::string& label, bool& on) {
        std::string v;
        if (!value(section, label, v)) {
            return false;
        }
        if (v != "on" && v != "off") {
            return fail(at_, "\"" + label + "\": wanted on or off");
        }
        on = v == "on";
        return true;
    }
    template <std::size_t N>
    bool listIndex(const std::string& section, const std::string& label,
                   const std::array<const char*, N>& entries, int& index) {
        std::string v;
        if (!value(section, label, v)) {
            return false;
        }
        std::string names;
        for (std::size_t i = 0; i < N; ++i) {
            // The list entries are trimmed because the value was trimmed when it was read; padding
            // in an entry would otherwise prevent a match. The position in the list is the result,
            // and the entry conversions take that number.
            if (trimmed(entries[i]) == v) {
                index = static_cast<int>(i);
                return true;
            }
            names += std::string(i == 0 ? "" : ", ") + trimmed(entries[i]);
        }
        return fail(at_, "\"" + label + "\": wanted one of " + names);
    }
    bool whole(const std::string& section, const std::string& label, int chars, int& out) {
        std::string v;
        if (!value(section, label, v)) {
            return false;
        }
        std::optional<int> n = wholeEntry(v, chars);
        if (!n) {
            return fail(at_, "\"" + label + "\": not a number");
        }
        out = *n;
        return true;
    }
    bool decimal(const std::string& section, const std::string& label, float& out) {
        std::string v;
        if (!value(section, label, v)) {
            return false;
        }
        std::optional<float> n = decimalEntry(v);
        if (!n) {
            return fail(at_, "\"" + label + "\": not a number");
        }
        out = *n;
        return true;
    }

    bool activeOnly();
    bool block(SettingsBlock b, const std::string& section);
    void put(SettingsBlock b, int offset, std::uint8_t v) { f_.cells[cellOf(offset, b)] = v; }
    bool emptyMemory(SettingsBlock b, const std::string& section);
    bool motor(SettingsBlock b, const std::string& section, std::uint8_t& flags);
    bool frequency(SettingsBlock b, const std::string& section);
    bool switches(SettingsBlock b, const std::string& section, std::uint8_t& flags);
    bool lowVoltage(SettingsBlock b, const std::string& section);
    bool overtemp(SettingsBlock b, const std::string& section);
    bool controller();

    SettingsFile& f_;
    std::map<std::string, GivenSection>& sections_;
    // Index of the file's end line, where faults about something absent are reported, as there is
    // no line of their own to name.
    std::size_t end_;
    std::size_t at_ = 0;
    std::string error_;
};

bool LabelReader::activeOnly() {
    const std::string s = "active set";
    float full = 0, stop = 0, neutral = 0;
    if (!decimal(s, "full speed", full) || !decimal(s, "neutral", neutral) ||
        !decimal(s, "stop/ret.", stop)) {
        return false;
    }
    // The three widths are judged together, so all must be read first. A refusal names the line
    // read last, which is "stop/ret.", even when another of the three is the odd one.
    if (const char* failure = pulseWidthFailure(full, stop, neutral)) {
        return refuse(failure);
    }
    auto putWord = [&](int high, int low, std::uint16_t w) {
        f_.cells[high] = highByte(w);
        f_.cells[low] = lowByte(w);
    };
    putWord(cells::kFullSpeedHigh, cells::kFullSpeedLow, pulseCountFromMs(full));
    putWord(cells::kStopHigh, cells::kStopLow, pulseCountFromMs(stop));
    putWord(cells::kNeutralHigh, cells::kNeutralLow, pulseCountFromMs(neutral));
    int speed = 0;
    if (!whole(s, "control speed (1 - 50)", 3, speed)) {
        return false;
    }
    if (const char* failure = controlSpeedFailure(speed)) {
        return refuse(failure);
    }
    f_.cells[cells::kControlSpeed] = static_cast<std::uint8_t>(speed);
    int degrees = 0;
    if (!whole(s, "Cut off at", 3, degrees)) {
        return false;
    }
    if (const char* failure = cutoffFailure(degrees)) {
        return refuse(failure);
    }
    f_.cells[cells::kTemperatureCutoff] = static_cast<std::uint8_t>(temperatureCode(degrees));
    int rpm = 0;
    if (!whole(s, kRpmLimitValueLabel, 8, rpm)) {
        return false;
    }
    if (const char* failure = rpmLimitFailure(rpm)) {
        return refuse(failure);
    }
    // The converted code is dereferenced without a further test, which relies on the check just
    // above: an entry that rpmLimitFailure lets through must have a code.
    f_.cells[cells::kRpmLimit] = static_cast<std::uint8_t>(*rpmLimitCodeFromEntry(rpm));
    // The count counts only with "LiPo's"; until a block chooses that, the controller's stays.
    f_.keptCells.insert(cells::kLipoCells);
    return true;
}

bool LabelReader::block(SettingsBlock b, const std::string& s) {
    // An "empty" line has a meaning in the memories alone. In the active set it is not looked up
    // here, so it does not replace the block's other lines.
    if (b != SettingsBlock::Active && line(s, "empty") != nullptr) {
        return emptyMemory(b, s);
    }
    // Taken in the order of the block's lines, so that the first fault found is the first shown.
    std::uint8_t flags = 0;
    // The flags byte is gathered across two steps: motor adds the brake and timing bits, then
    // switches adds its own and stores the byte. Moving switches before motor would store a byte
    // without the first two.
    return motor(b, s, flags) && frequency(b, s) && switches(b, s, flags) && lowVoltage(b, s) &&
           overtemp(b, s);
}

// A memory marked empty is restored as it is: its other cells stay as they are.
bool LabelReader::emptyMemory(SettingsBlock b, const std::string& s) {
    std::string v;
    if (!value(s, "empty", v) || v != "yes") {
        return fail(at_, "\"empty\": wanted yes");
    }
    // All eight cells are first marked as kept, then the frequency cell is taken out again because
    // the marker has to be written there. Kept cells are the ones whose value comes from the
    // controller and not from the file.
    for (int c : blockCells(b)) {
        f_.keptCells.insert(c);
    }
    put(b, offsets::kPwmCode, kEmptyMemoryMarker);
    f_.keptCells.erase(cellOf(offsets::kPwmCode, b));
    return true;
}

bool LabelReader::motor(SettingsBlock b, const std::string& s, std::uint8_t& flags) {
    int power = 0;
    if (!whole(s, "startup-power (1 - 50)", 3, power)) {
        return false;
    }
    if (const char* failure = startupPowerFailure(power)) {
        return refuse(failure);
    }
    put(b, offsets::kStartupPower, static_cast<std::uint8_t>(power));
    int brake = 0;
    if (!listIndex(s, "EMF brake", kBrakeEntries, brake)) {
        return false;
    }
    // One list choice feeds two places: a bit in the flags and the strength cell. The strength is
    // stored even when the choice leaves the bit clear.
    BrakeCells brakeCells = brakeCellsFromEntry(brake);
    flags |= brakeCells.emfBrake ? kFlagEmfBrake : 0;
    put(b, offsets::kBrakeStrength, brakeCells.brakeStrength);
    int timing = 0;
    if (!listIndex(s, "timing", kTimingEntries, timing)) {
        return false;
    }
    // A fixed timing sets the flag and stores its code. The "auto" entry has no code, so the flag
    // stays clear and the cell is left to the controller.
    if (std::optional<std::uint8_t> code = timingCodeFromEntry(timing)) {
        flags |= kFlagTimingFixed;
        put(b, offsets::kTimingCode, *code);
    } else {
        // With "auto" the controller ignores the cell.
        f_.keptCells.insert(cellOf(offsets::kTimingCode, b));
    }
    return true;
}

bool LabelReader::frequency(SettingsBlock b, const std::string& s) {
    std::string frequency;
    if (!value(s, "Frequency", frequency)) {
        return false;
    }
    PwmOption option = frequency == kPwmText7k8    ? PwmOption::Freq7k8
                       : frequency == kPwmText15k6 ? PwmOption::Freq15k6
                                                   : PwmOption::None;
    // Tested before the general case so that this combination gets its own message. At 8 MHz the
    // 15.6 kHz choice is refused here and does not reach the conversion.
    if (option == PwmOption::Freq15k6 && clockValueOf(f_) == 8) {
        return refuse("Frequency at 8 MHz not possible!");
    }
    if (option == PwmOption::None) {
        return fail(at_, std::string("Frequency? ") +
                             wantedOneOf("Frequency", {kPwmText7k8, kPwmText15k6}));
    }
    std::optional<std::uint8_t> pwm = pwmCodeFromOption(option, clockValueOf(f_));
    if (!pwm) {
        return refuse("Frequency?");
    }
    put(b, offsets::kPwmCode, *pwm);
    return true;
}

bool LabelReader::switches(SettingsBlock b, const std::string& s, std::uint8_t& flags) {
    const bool active = b == SettingsBlock::Active;
    bool on = false;
    if (!onOff(s, "active free wheeling", on)) {
        return false;
    }
    // The flags start at zero in block(), so "off" needs no action: a bit that no line turns on is
    // stored as clear.
    flags |= on ? kFlagFreeWheeling : 0;
    if (active) {
        if (!onOff(s, "forward / reverse", on)) {
            return false;
        }
        flags |= on ? kFlagReverse : 0;
    }
    if (!onOff(s, "RPM limit (at 2 pole mot.)", on)) {
        return false;
    }
    flags |= on ? kFlagRpmLimit : 0;
    if (!onOff(s, "blocked motor protect.", on)) {
        return false;
    }
    flags |= on ? kFlagBlockedMotor : 0;
    if (!onOff(s, "active RPM control", on)) {
        return false;
    }
    // The variable is reused from switch to switch and at this point holds the answer for "active
    // RPM control". A memory may say "off" but not "on".
    if (on && !active) {
        return fail(at_, "\"active RPM control\": only the active set has it");
    }
    // Turning the control on also needs the marker cell, which read() has put among the kept cells
    // beforehand. It must be taken out of that set, or the value stored here would count as one to
    // be left as it is. With the control off, the marker stays kept.
    if (on) {
        flags |= kFlagGovernor;
        f_.cells[cells::kGovernorMarker] = kGovernorMarkerValue;
        f_.keptCells.erase(cells::kGovernorMarker);
    }
    put(b, offsets::kFlags, flags);
    return true;
}

bool LabelReader::lowVoltage(SettingsBlock b, const std::string& s) {
    bool on = false;
    std::string mode;
    if (!value(s, "Low Voltage Protection", mode)) {
        return false;
    }
    // Zero stands for "no such mode", which works as long as none of the three mode codes is 0.
    std::uint8_t modeCode = mode == "ignore"         ? kModeIgnore
                            : mode == "reduce power" ? kModeReducePower
                            : mode == "switch off"   ? kModeSwitchOff
                                                     : 0;
    if (modeCode == 0) {
        return fail(at_, "Low Voltage? " + wantedOneOf("Low Voltage Protection",
                                                       {"ignore", "reduce power", "switch off"}));
    }
    put(b, offsets::kLowVoltageMode, modeCode);
    if (modeCode == kModeIgnore) {
        // The Write keeps the held value where the protection is off.
        f_.keptCells.insert(cellOf(offsets::kLowVoltageValue, b));
    } else if (line(s, "0,8V/cell") != nullptr) {
        // When onOff fails, its own message is already recorded and stays; the text here appears
        // only for a line that properly says "off". Leaving the line out is the way to choose
        // something else.
        if (!onOff(s, "0,8V/cell", on) || !on) {
            return fail(at_, "\"0,8V/cell\": wanted on");
        }
        put(b, offsets::kLowVoltageValue, kLowVoltagePerCell);
    } else if (line(s, "LiPo's") != nullptr) {
        if (!onOff(s, "LiPo's", on) || !on) {
            return fail(at_, "\"LiPo's\": wanted on");
        }
        put(b, offsets::kLowVoltageValue, kLowVoltageLipo);
        int lipos = 0;
        if (!whole(s, "numb.of LiPo's", 3, lipos)) {
            return false;
        }
        if (const char* failure = lipoCountFailure(lipos)) {
            return refuse(failure);
        }
        if (lipos < kLipoMin) {
            return refuse("number of Lipolys ?");
        }
        // One cell serves all blocks, so a count given by a later block replaces an earlier one.
        // read() compares the lines after every block has been taken, against the final count.
        // Taking the cell out of the kept set makes the file's number the one that applies.
        f_.cells[cells::kLipoCells] = static_cast<std::uint8_t>(lipos);
        f_.keptCells.erase(cells::kLipoCells);
    } else {
        float volts = 0;
        if (!decimal(s, "fixed voltage", volts)) {
            return false;
        }
        if (const char* failure = fixedVoltsFailure(volts)) {
            return refuse(failure);
        }
        put(b, offsets::kLowVoltageValue,
            static_cast<std::uint8_t>(lowVoltageValueFromVolts(volts, kTypeDigitThis)));
    }
    return true;
}

bool LabelReader::overtemp(SettingsBlock b, const std::string& s) {
    bool on = false;
    if (!onOff(s, "overtemp. protect.", on)) {
        return false;
    }
    put(b, offsets::kOvertempSwitch, on ? kOvertempOn : kOvertempOff);
    return true;
}

bool LabelReader::controller() {
    const std::string s = "controller";
    int governor = 0;
    std::string v;
    if (!value(s, "governor value", v)) {
        return false;
    }
    // The order of the tests matters. At most five digits get as far as std::stoi, so it cannot
    // overflow an int, and value() has already refused an empty text. For example, "70000" passes
    // the first two tests and is refused because it exceeds 65535.
    if (v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(v) > 0xFFFF) {
        return fail(at_, "\"governor value\": wanted 0 to 65535");
    }
    governor = std::stoi(v);
    f_.cells[cells::kGovernorHigh] = highByte(static_cast<std::uint16_t>(governor));
    f_.cells[cells::kGovernorLow] = lowByte(static_cast<std::uint16_t>(governor));
    bool rc = false, test = false;
    if (!onOff(s, "rc-setup locked", rc) || !onOff(s, "testprogram locked", test)) {
        return false;
    }
    // The firmware's other bits of the lock byte are the controller's; a load keeps them.
    f_.cells[cells::kLockBits] = lockByteWithChoices(0, rc, test);
    // Marks the lock byte as holding just the two choices on a base of zero. A byte taken from a
    // cell line is complete and does not carry this mark.
    f_.lockFromChoices = true;
    if (!value(s, "signal tolerance", v)) {
        return false;
    }
    // A result of 0 means the name was not recognised; real tolerance codes start above it.
    if (std::uint8_t t = toleranceFromName(v); t != 0) {
        f_.cells[cells::kSignalTolerance] = t;
        return true;
    }
    return fail(at_, "\"signal tolerance\": wanted small, medium or high");
}

std::string LabelReader::read() {
    // Until a line says otherwise, the marker stays as the controller has it.
    f_.keptCells.insert(cells::kGovernorMarker);
    // The active set comes first, then the memories if the version has them, then the controller
    // section. As the chain stops at the first failure, this order also decides which of several
    // faults is reported.
    bool ok = activeOnly() && block(SettingsBlock::Active, "active set");
    if (ok && withMemories(f_)) {
        ok = block(SettingsBlock::Memory1, "memory 1") && block(SettingsBlock::Memory2, "memory 2");
    }
    ok = ok && controller();
    if (!ok) {
        return error_;
    }
    for (int c : userSettingsCells(withMemories(f_))) {
        // emplace leaves a cell that is already there untouched, so values from the lines survive.
        // The 0 is just a filler; keptCells is what tells such a cell from one the file really
        // sets to 0.
        f_.cells.emplace(c, std::uint8_t{0}); // a kept cell, filled from the controller
    }
    // Every line must say what its cells will show: a line the values do not show (a fixed
    // voltage with the protection off) or a value the cells cannot hold is the file's fault.
    for (const Section& s : sectionsOf(f_)) {
        auto given = sections_.find(s.title);
        if (given == sections_.end()) {
            return lineError(end_, "no [" + s.title + "] section");
        }
        for (const SettingLine& l : s.lines) {
            auto it = given->second.find(l.label);
            if (it == given->second.end() && l.label == kRpmLimitValueLabel) {
                it = given->second.find(kRpmLimitValueOldLabel);
            }
            if (it == given->second.end()) {
                return lineError(end_, "[" + s.title + "] has no \"" + l.label + " = ...\" line");
            }
            it->second.used = true;
            std::string value = trimmed(it->second.value);
            if (l.label == "signal tolerance" && value == "low") {
                value = toleranceName(kToleranceSmall); // as older files say it
            }
            std::optional<float> a = decimalEntry(value);
            std::optional<float> b = decimalEntry(l.value);
            // Equal text always agrees. Numbers may also agree by value, so "7.50" matches a shown
            // "7.5", but only if the text consists of digits, points, commas, minus signs and
            // blanks. Something like "7.5x" therefore has to match as text, however leniently the
            // number reader treats it.
            bool same = value == l.value ||
                        (a && b && *a == *b &&
                         value.find_first_not_of("0123456789.,- ") == std::string::npos);
            if (!same) {
                return lineError(it->second.index, "\"" + l.label + " = " + quotedLine(value) +
                                                       "\" does not agree with the other lines (" +
                                                       l.value + ")");
            }
        }
    }
    // What no step asked for is refused, so a misspelt label does not silently lose its setting.
    // The maps are sorted by title and label, so with several leftovers the one reported is first
    // in that order, not necessarily first in the file.
    for (const auto& [title, lines] : sections_) {
        for (const auto& [label, l] : lines) {
            if (!l.used) {
                return lineError(l.index, "\"" + quotedLine(label) + "\" is no setting of [" +
                                              title + "] with these values");
            }
        }
    }
    return "";
}

// The label lines between the identity and the end line, by section.
std::string readLabelLines(const std::vector<std::string>& lines, SettingsFile& f) {
    std::map<std::string, GivenSection> sections;
    std::string current;
    const std::set<std::string> known = {"active set", "memory 1", "memory 2", "controller"};
    // Starts after the header and the five identity lines and stops before the last line, which
    // endingFault has already found to be "end". Blank lines in between are not skipped: they
    // contain no " = " and are refused.
    for (std::size_t i = 6; i + 1 < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (!l.empty() && l.front() == '[' && l.back() == ']') {
            // A lone "[" cannot get here, because its last character is not "]". The line thus has
            // at least two characters, and the subtraction cannot go below zero.
            current = l.substr(1, l.size() - 2);
            if (known.count(current) == 0 ||
                (!withMemories(f) && current.compare(0, 6, "memory") == 0)) {
                return lineError(i, "no section [" + quotedLine(current) + "] in this file");
            }
            if (!sections.emplace(current, GivenSection{}).second) {
                return lineError(i, "[" + current + "] appears twice");
            }
            continue;
        }
        // The first " = " divides the line, so a value may contain another one. The label is taken
        // exactly as written, and an extra blank before the separator makes it a different label;
        // the value is trimmed later.
        std::size_t eq = l.find(" = ");
        if (current.empty() || eq == std::string::npos) {
            return lineError(i, "wanted \"LABEL = VALUE\" in a section");
        }
        std::string label = l.substr(0, eq);
        if (!sections[current].emplace(label, GivenLine{i, l.substr(eq + 3)}).second) {
            return lineError(i, "\"" + quotedLine(label) + "\" appears twice");
        }
    }
    f.fromLabels = true;
    return LabelReader(f, sections, lines.size() - 1).read();
}

// A line that agrees with its cells, or is the RPM limit's number under the key it once had.
bool agrees(const std::string& line, const std::string& expected) {
    // Older files say "low" where the window says "small".
    if (line == expected ||
        (line == "signal tolerance = low" &&
         expected == std::string("signal tolerance = ") + toleranceName(kToleranceSmall))) {
        return true;
    }
    const std::string now = std::string(kRpmLimitValueLabel) + " = ";
    const std::string before = std::string(kRpmLimitValueOldLabel) + " = ";
    // Puts the older key before the expected value and compares the whole line, so the older name
    // is accepted but the number must still be exact.
    return expected.compare(0, now.size(), now) == 0 &&
           line == before + expected.substr(now.size());
}

// The header line and the identity lines after it into the file; "" or the first fault.
std::string readIdentity(const std::vector<std::string>& lines, SettingsFile& f) {
    // Runs before the other readers and gives them two guarantees when it succeeds: there are at
    // least six lines, and the version word that governs the memory sections is set.
    if (lines.empty() || lines[0] != kSettingsFileHeader) {
        return lineError(0, std::string("not a settings file (wanted \"") + kSettingsFileHeader +
                                "\")");
    }
    const char* names[] = {"version", "type", "clock", "features", "format level"};
    std::string values[5];
    for (std::size_t i = 0; i < 5; ++i) {
        if (i + 1 >= lines.size()) {
            return lineError(i + 1, "the file is cut short");
        }
        if (!valueAfter(lines[i + 1], names[i], values[i])) {
            return lineError(i + 1, std::string("wanted \"") + names[i] + " = ...\"");
        }
    }
    unsigned high = 0, low = 0, features = 0;
    const std::string& v = values[0];
    // The length test must stand first, as the fixed positions are indexed after it. In "V
    // 40.12-1F" the high byte is 0x40 at position 2, the low byte 0x12 at position 5 and the
    // features 0x1F at position 8: the digits are hexadecimal, not decimal.
    if (v.size() != 10 || v.compare(0, 2, "V ") != 0 || v[4] != '.' || v[7] != '-' ||
        !parseHexByte(v.substr(2, 2), high) || !parseHexByte(v.substr(5, 2), low) ||
        !parseHexByte(v.substr(8, 2), features)) {
        return lineError(1, "not a version (\"V 40.12-1F\")");
    }
    f.versionWord = versionWord(static_cast<std::uint8_t>(high), static_cast<std::uint8_t>(low));
    f.featureByte = static_cast<std::uint8_t>(features);
    int type = 0;
    if (!parseWhole(values[1], type) || type != typeDigit(f.versionWord)) {
        return lineError(2, "the type does not agree with the version");
    }
    if (values[2] != "8 MHz" && values[2] != "16 MHz") {
        return lineError(3, "wanted \"8 MHz\" or \"16 MHz\"");
    }
    f.clockMHz = values[2] == "8 MHz" ? 8 : 16;
    unsigned featureCopy = 0;
    // The features repeat the last part of the version, and a mismatch shows that one of them was
    // changed alone. Lower-case digits pass here, but in a file with cells the later comparison
    // expects the upper case that settingsFileText writes.
    if (!parseHexByte(values[3], featureCopy) || featureCopy != features) {
        return lineError(4, "the features do not agree with the version");
    }
    // Three digits may run to 999, so the upper limit of 255 needs its own test.
    if (!parseWhole(values[4], f.formatLevel) || f.formatLevel > 255) {
        return lineError(5, "not a format level");
    }
    return "";
}

// A file ends with its end line and a newline after it; "" or the fault.
std::string endingFault(const std::string& text, const std::vector<std::string>& lines) {
    // The text cannot be empty here, because readIdentity has already accepted its first lines;
    // back() on an empty string would be undefined. The raw text is needed, since splitLines drops
    // the difference between a final line with a newline and one without.
    if (text.back() != '\n') {
        return lineError(lines.size() - 1, "the file is cut short");
    }
    if (lines.back() != "end") {
        // Looks for an earlier "end" to tell two faults apart: something was added after the end,
        // or the end never came.
        bool ended = false;
        for (const std::string& l : lines) {
            ended = ended || l == "end";
        }
        return ended ? lineError(lines.size() - 1, "text after the end line")
                     : lineError(lines.size() - 1, "the file is cut short (no \"end\" line)");
    }
    return "";
}

// Every settings cell's line once, and no other cell's; "" or the first fault.
std::string readCellLines(const std::vector<std::string>& lines, SettingsFile& f) {
    std::vector<int> wanted = userSettingsCells(withMemories(f));
    std::set<int> wantedSet(wanted.begin(), wanted.end());
    for (std::size_t i = 6; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // Other lines are passed over and not judged here; disagreementWithCells covers them once
        // the cells are known.
        if (l.compare(0, 5, "cell ") != 0) {
            continue;
        }
        int c = 0;
        unsigned value = 0;
        // The fixed layout is tested by length first, then by position: in "cell 05 = 0xFF" the
        // number is at 5 and 6, the separator at 7 to 11 and the value at 12 and 13.
        if (l.size() != 14 || l.compare(7, 5, " = 0x") != 0 || !parseWhole(l.substr(5, 2), c) ||
            !parseHexByte(l.substr(12, 2), value)) {
            return lineError(i, "wanted \"cell NN = 0xVV\"");
        }
        if (wantedSet.count(c) == 0) {
            return lineError(i, "cell " + std::to_string(c) + " is not a settings cell");
        }
        if (!f.cells.emplace(c, static_cast<std::uint8_t>(value)).second) {
            return lineError(i, "cell " + std::to_string(c) + " appears twice");
        }
    }
    // Duplicates and foreign cells are refused above, so this pass is left to find gaps. It must
    // succeed before the text is generated again, because settingsFileText would show an absent
    // cell as 00.
    for (int c : wanted) {
        if (f.cells.count(c) == 0) {
            return lineError(lines.size() - 1, "no line for cell " + std::to_string(c));
        }
    }
    return "";
}

// Everything else must be what the cells say, line for line; "" or the first line that is not.
std::string disagreementWithCells(const std::vector<std::string>& lines, const SettingsFile& f) {
    std::vector<std::string> expected = splitLines(settingsFileText(f));
    // Runs to the end of the shorter list, so that the first differing line is named where
    // possible. A plain difference in length is reported afterwards, when the shared part agrees.
    for (std::size_t i = 0; i < expected.size() && i < lines.size(); ++i) {
        if (!agrees(lines[i], expected[i])) {
            return lineError(i, "\"" + quotedLine(lines[i]) +
                                    "\" does not agree with the cells (\"" + expected[i] + "\")");
        }
    }
    if (lines.size() != expected.size()) {
        return lineError(lines.size() - 1, "the file has " + std::to_string(lines.size()) +
                                               " lines, its cells make " +
                                               std::to_string(expected.size()));
    }
    return "";
}

} // namespace

// On failure the returned file may be partly filled, so a caller has to look at the error before
// using it. The ending is tested before the body because the label reader takes the last line to
// be the end line without looking at it.
ParsedSettingsFile parseSettingsFile(const std::string& text) {
    ParsedSettingsFile out;
    SettingsFile& f = out.file;
    std::vector<std::string> lines = splitLines(text);
    out.error = readIdentity(lines, f);
    if (out.error.empty()) {
        out.error = endingFault(text, lines);
    }
    if (!out.error.empty()) {
        return out;
    }
    // The presence of this exact line chooses the path. A file without it is treated as one made
    // of label lines, whatever else it contains.
    if (std::find(lines.begin(), lines.end(), "[cells]") == lines.end()) {
        out.error = readLabelLines(lines, f);
        return out;
    }
    out.error = readCellLines(lines, f);
    if (out.error.empty()) {
        out.error = disagreementWithCells(lines, f);
    }
    return out;
}

std::string settingsCheckFailure(const SettingsFile& f) {
    // Comes first because the voltage conversion in blockFailure is called with kTypeDigitThis;
    // for another type its result would not describe the file's cells.
    if (typeDigit(f.versionWord) != kTypeDigitThis) {
        return "PC program not suitable,\nPlease download the compatible software !";
    }
    std::string r = blockFailure(f, SettingsBlock::Active);
    if (!r.empty()) {
        return r;
    }
    if (withMemories(f)) {
        for (SettingsBlock b : {SettingsBlock::Memory1, SettingsBlock::Memory2}) {
            // An empty memory has the marker where a frequency code would be, so judging it like a
            // filled block would complain about settings that are not in use.
            if (isEmptyMemory(sourceOf(f)(cellOf(offsets::kPwmCode, b)))) {
                continue;
            }
            r = blockFailure(f, b);
            if (!r.empty()) {
                // The active set's messages go out unchanged, while a memory's are prefixed with
                // its name, since the same wording can come from any of the three blocks.
                return std::string(b == SettingsBlock::Memory1 ? "memory 1: " : "memory 2: ") + r;
            }
        }
    }
    std::uint8_t tolerance = sourceOf(f)(cells::kSignalTolerance);
    if (tolerance < kToleranceSmall || tolerance > kToleranceHigh) {
        return "signal tolerance: none of small, medium, high";
    }
    return "";
}

bool readSettingsFileText(const std::string& path, std::string& text, std::string& reason) {
    // A settings file is some two kilobytes; anything far larger is not one and is not read whole.
    constexpr std::size_t kLargestFile = 64 * 1024;
    FileText read = fileStore().readWhole(path, kLargestFile);
    switch (read.outcome) {
    case FileRead::Read:
        // On success just the text is set, and on failure just the reason; the other argument
        // keeps what the caller had in it.
        text = std::move(read.text);
        return true;
    case FileRead::Link: // links are followed
    case FileRead::Folder:
    case FileRead::NotRegular:
    case FileRead::Changed:
        reason = "not a regular file";
        return false;
    case FileRead::TooLarge:
        reason = "too large for a settings file";
        return false;
    case FileRead::OpenFailed:
    case FileRead::ReadFailed:
        // These two outcomes leave the switch to use the reason supplied with the read result,
        // while the refusals above have fixed wording of their own.
        break;
    }
    reason = read.reason;
    return false;
}

} // namespace korvald
