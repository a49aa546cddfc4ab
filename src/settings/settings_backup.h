#pragma once
// A copy of the controller's settings, taken before a settings load or a firmware update writes
// to it, as a settings file in the user's state folder; the way back when the change goes wrong.
#include <cstddef>
#include <ctime>
#include <string>

#include "settings/settings_file.h"
#include "ui/backup_check.h"

namespace korvald {

// How many backups of one controller are kept; older ones of ours are removed.
inline constexpr std::size_t kBackupsKept = 50;

// "backups" in the user's state folder of the installed places ($XDG_STATE_HOME/korvald-setup,
// else ~/.local/state/korvald-setup on POSIX); "" when they name none.
std::string backupFolder();

struct SettingsBackup {
    enum class Outcome { Made, NothingToSave, Failed };
    Outcome outcome = Outcome::Failed;
    std::string path;    // Made: the file written
    std::string message; // NothingToSave and Failed: what happened and what to do
};

// The file as a new backup "<controller>-YYYYMMDD-HHMMSS[-N].ksettings" (the time `now`, local),
// never over another; then only the kBackupsKept made last of that controller are kept (in the
// order they were made, whatever the names' times say), the new one always among them. Our
// saves' leftover temporaries in the folder are cleared first.
SettingsBackup writeSettingsBackup(const SettingsFile& file, std::time_t now);

// Before a firmware update: reads the controller's settings and backs them up. A controller
// never set up holds no settings to lose: NothingToSave, and the update may go on.
SettingsBackup backupBeforeUpdate(std::time_t now);

// The line a failed change ends with.
std::string restoreLine(const std::string& backupPath);
// The box's line naming the backup before a change.
std::string backupLine(const std::string& backupPath);

} // namespace korvald
