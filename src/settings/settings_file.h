#pragma once
// Settings files: the user's settings of a controller as plain text, the window's labels and values
// for reading and diffing, and the raw cells for an exact restore. The cells are the truth; every
// other line must agree with them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "link/link_result.h"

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

// The whole text written to a temporary file beside the file, then renamed to it; a failure
// leaves no file of either name and gives the reason. A symbolic link is followed and stays; the
// replaced file keeps its rights (and its owner where the system lets us). Refused: a folder (the
// system's reason), anything else that is not a regular file ("not a regular file"), a file the
// user may not write ("read-only file; ..."), a file of several names (hard links), which a
// replacement would separate.
bool replaceFileWith(const std::string& path, const std::string& text, std::string& reason);

// A new file of the text, written as replaceFileWith writes (beside it, synced), readable by
// the user alone; false with the reason, also when a file of that name is already there, which
// stays as it is.
bool createFileWith(const std::string& path, const std::string& text, std::string& reason);

struct ParsedSettingsFile {
    std::string error; // "line N: ..."; empty when the file is sound
    SettingsFile file;
};
ParsedSettingsFile parseSettingsFile(const std::string& text);

// The window's message for the first value its Write would refuse; empty when all pass.
std::string settingsCheckFailure(const SettingsFile& file);

// Connects, identifies as the main window's read does and reads the user's cells.
struct SavedSettings {
    LinkResult result;
    SettingsFile file;
};
SavedSettings readUserSettings();

struct LoadPlan {
    LinkResult result; // a refusal carries its message
    std::vector<std::string> warnings;
    std::vector<std::string> differences; // "LABEL: OLD -> NEW"
    // In the order they are sent: the Write's, except that a value goes before the flag, mode or
    // marker that turns it on and after one that turns it off, so that a load cut short leaves
    // the controller with settings the Write would take.
    std::vector<std::pair<int, std::uint8_t>> writes;
    // The controller's settings as they were read for the comparison, for a backup.
    SettingsFile current;
};
// Compares the file with the connected controller; refuses before anything is written.
LoadPlan planSettingsLoad(const SettingsFile& file);

// How far a load came.
struct LoadProgress {
    std::vector<int> written; // the cells stored and verified by their echo, in the order sent
    std::size_t planned = 0;  // the cells of the plan
    // After a failure: "N of M cells were written (cells 09, 08); load the file again to finish,
    // or load a saved copy to undo"; empty after a whole load.
    std::string summary;
};
// Writes the plan's cells, each verified by its echo; stops at the first wrong echo or a lost
// port. A failure's text is the window's message ("writing error!", or the port's failure), a
// newline and the summary.
LinkResult applySettingsLoad(const LoadPlan& plan, LoadProgress* progress = nullptr);

} // namespace korvald
