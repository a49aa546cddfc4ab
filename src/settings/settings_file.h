#pragma once
// Loading a settings file: reading the controller's settings, planning a load against them and
// applying it. The format itself is in settings_format.h.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "link/link_result.h"
#include "settings/settings_format.h"

namespace korvald {

// A save through the installed file store's replaceWith (platform/file_store.h), with its
// refusals and reasons.
bool replaceFileWith(const std::string& path, const std::string& text, std::string& reason);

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
