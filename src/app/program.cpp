/*
 * Connects the action functions of the other windows to the main window's routes, prepares the
 * link, then hands control to the main window until it ends. The firmware update is the one route
 * wrapped here: it passes on a callback that makes a settings backup and turns its outcome into
 * the record the update receives. The other routes point straight at their functions.
 */
#include "app/program.h"

#include <ctime>

#include "app/main_window.h"
#include "governor/log_window.h"
#include "governor/rpm_window.h"
#include "link/line_driver.h"
#include "settings/interlocks.h"
#include "settings/lock_window.h"
#include "settings/main_read.h"
#include "settings/main_write.h"
#include "settings/settings_backup.h"
#include "settings/settings_file_window.h"
#include "settings/tolerance_window.h"
#include "ui/link_report.h"
#include "ui/user_config.h"
#include "update/firmware_update.h"

namespace korvald {

namespace {

// The update of the window, with the settings backed up before it writes.
void updateWithBackup(Win main) {
    FirmwareUpdate(main, [] {
        const SettingsBackup made = backupBeforeUpdate(std::time(nullptr));
        UpdateBackup backup;
        // Only Failed sets refused. An outcome other than Made leaves restore and path empty and
        // hands on the backup's own message as the note.
        backup.refused = made.outcome == SettingsBackup::Outcome::Failed;
        backup.note =
            made.outcome == SettingsBackup::Outcome::Made ? backupLine(made.path) : made.message;
        backup.restore =
            made.outcome == SettingsBackup::Outcome::Made ? restoreLine(made.path) : "";
        backup.path = made.outcome == SettingsBackup::Outcome::Made ? made.path : "";
        return backup;
    });
}

} // namespace

int runProgram() {
    MainWindowRoutes routes;
    routes.firmwareUpdate = updateWithBackup;
    routes.saveSettings = saveSettingsFile;
    routes.loadSettings = loadSettingsFile;
    routes.rpmControl = runRpmControlWindow;
    routes.logFile = runLogFileWindow;
    routes.readBlock = readSettingsBlock;
    routes.writeBlock = writeSettingsBlock;
    routes.settingsControl = reactToSettingsControl;
    routes.lockFunctions = runLockFunctionsWindow;
    routes.signalTolerance = runSignalToleranceWindow;
    // This and the next two steps come before runMainWindow because that call is modal and returns
    // only once the window has ended.
    showLinkNotices();
    session().link.batchAllowed = ftdiBatchWanted();
    detectPortAccess();
    runMainWindow(routes);
    return 0;
}

} // namespace korvald
