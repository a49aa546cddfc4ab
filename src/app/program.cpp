#include "app/program.h"

#include "app/config_file.h"
#include "app/main_window.h"
#include "governor/log_window.h"
#include "governor/rpm_window.h"
#include "link/byte_exchange.h"
#include "link/line_driver.h"
#include "platform/status_line.h"
#include "settings/interlocks.h"
#include "settings/lock_window.h"
#include "settings/main_read.h"
#include "settings/main_settings_state.h"
#include "settings/main_write.h"
#include "settings/settings_layout.h"
#include "settings/tolerance_window.h"
#include "update/firmware_update.h"

namespace korvald {

namespace {
void installRoutes() {
    MainWindowRoutes& r = mainWindowRoutes();
    r = MainWindowRoutes{};
    // The actions behind the main window's commands.
    r.firmwareUpdate = FirmwareUpdate;
    r.rpmControl = runRpmControlWindow;
    r.logFile = runLogFileWindow;
    r.readBlock = readSettingsBlock;
    r.writeBlock = writeSettingsBlock;
    r.settingsControl = reactToSettingsControl;
    r.lockFunctions = runLockFunctionsWindow;
    r.signalTolerance = runSignalToleranceWindow;
}
} // namespace

void resetProgramState() {
    resetLink();
    byteExchange() = ByteExchange{};
    resetStatusLine();
    resetControllerIdentity();
    resetConfigFile();
    resetMainSettingsState();
    resetFirmwareUpdateState();
    resetLockState();
}

int runProgram() {
    installRoutes();
    detectPortAccess();
    runMainWindow();
    return 0;
}

} // namespace korvald
