#pragma once
// The settings-file format, text to SettingsFile and back, and the checks of a file on its own:
// the user's settings of a controller as plain text, the window's labels and values for reading
// and diffing, and the raw cells for an exact restore. The cells are the truth; every other line
// must agree with them.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "controller/cell_map.h"
#include "settings/settings_reader.h"

namespace korvald {

inline constexpr const char* kSettingsFileHeader = "korvald-settings 1";
inline constexpr const char* kSettingsFileEnding = ".ksettings";

struct SettingsFile {
    std::uint16_t versionWord = 0;
    std::uint8_t featureByte = 0;
    int clockMHz = 16; // 8 or 16
    int formatLevel = 0;
    std::map<int, std::uint8_t> cells;
    // A file of label lines alone: the cells its values leave open (the timing cell with "auto",
    // the low-voltage value with the protection off, an empty memory's cells, the governor
    // marker with rpm control off) stay as the controller has them, as they do in the Write, and
    // the lock byte's other bits are the controller's.
    bool fromLabels = false;
    std::set<int> keptCells;
    bool lockFromChoices = false;
};

// The user's cells in the order a restore writes them (the main window's write order, then the
// governor value, the lock byte and the signal tolerance); the model memories only where the
// firmware has them.
std::vector<int> userSettingsCells(bool withMemories);

std::string settingsFileText(const SettingsFile& file);

// A settings file's text, read without waiting on a FIFO or device chosen by mistake; false with
// the reason ("not a regular file", the system's, "too large for a settings file").
bool readSettingsFileText(const std::string& path, std::string& text, std::string& reason);

struct ParsedSettingsFile {
    std::string error; // "line N: ..."; empty when the file is sound
    SettingsFile file;
};
ParsedSettingsFile parseSettingsFile(const std::string& text);

// The window's message for the first value its Write would refuse; empty when all pass.
std::string settingsCheckFailure(const SettingsFile& file);

// What the format and the load both take from a file.
namespace settingsformat {

// A block's own cells: timing, flags, brake, frequency, low-voltage mode and value,
// over-temperature, startup.
std::vector<int> blockCells(SettingsBlock b);
CellSource sourceOf(const SettingsFile& f);
int clockValueOf(const SettingsFile& f);
bool withMemories(const SettingsFile& f);
std::string versionText(const SettingsFile& f);

struct Section {
    std::string title;
    std::vector<SettingLine> lines;
};
// The label lines of the active set, the memories and the controller, as the windows show them.
std::vector<Section> sectionsOf(const SettingsFile& f);

} // namespace settingsformat

} // namespace korvald
