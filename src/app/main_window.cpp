/*
 * Runs the main window as one modal dialog whose events arrive at a single logic object. Start-up
 * restores the saved port and fills the lists, then each command is handled here or passed to a
 * route from the caller. The port, the controller's identity and the status line's window are
 * shared state reached through accessor functions, so they are set before a route or port test
 * runs. A snapshot of the fields, renewed after reads and successful writes, decides whether
 * ending by key must ask first.
 */
#include "app/main_window.h"

#include <cstdio>

#include "common/format.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "ui/config_file.h"
#include "ui/link_report.h"
#include "ui/status_line.h"
#include "ui/window_templates.h"

namespace korvald {

namespace {

// Parallel names set a base address, while COM1 to COM8 tick their menu item and mark the port as
// serial. The match is exact, so "COM9" or "com1" leaves the port as it was.
void selectPortFromName(Win w, const std::string& name) {
    AdapterPort& port = adapterPort();
    if (name == "0278") {
        port.baseAddress = 0x278;
    } else if (name == "0378") {
        port.baseAddress = 0x378;
    } else if (name == "03BC") {
        port.baseAddress = 0x3BC;
    } else {
        for (int n = 1; n <= 8; ++n) {
            if (name == "COM" + std::to_string(n)) {
                dialogs().setChecked(w, mainids::kCom1 + n - 1, true);
                port.isSerial = true;
                port.deviceName = name;
            }
        }
    }
}

// The port number comes from the item's place in the menu, so the eight identifiers must stay
// consecutive: kCom1 + 2 gives "COM3".
void choosePort(Win w, int id) {
    // Ticks are independent of each other, so the old one has to be cleared before the new one is
    // set.
    for (int item = mainids::kCom1; item <= mainids::kCom8; ++item) {
        dialogs().setChecked(w, item, false);
    }
    dialogs().setChecked(w, id, true);
    std::string name = "COM" + std::to_string(id - mainids::kCom1 + 1);
    AdapterPort& port = adapterPort();
    port.name = name;
    port.deviceName = name;
    port.isSerial = true;
    // An open serial port may belong to the earlier choice, so it is closed before the new one is
    // tested.
    if (lineDriver().serialOpen) {
        closeSerialPort();
    }
    statusLine().currentWindow = w;
    if (!testAdapter().ok()) {
        // The box keeps its text; why the port failed stays on the menu item.
        if (!session().link.portReason.empty()) {
            dialogs().setStatusTip(w, id, session().link.portReason);
        }
        reportFailure(w);
    }
}

void showHelp() {
    const std::string page = findDataFile("pc-setup.htm");
    if (page.empty()) {
        dialogs().messageBox(kNoWindow, "pc-setup.htm not found!", "Error", MessageButtons::Ok);
        return;
    }
    dialogs().shellOpen(page);
}

void endWithSaving(Win w) {
    savePortName(adapterPort().name);
    if (lineDriver().serialOpen) {
        closeSerialPort();
    }
    dialogs().endWindow(w, 1);
}

// The four smaller windows open only after a valid read.
bool settingsRead() {
    // A version word above 40000 counts as nothing read: 0xFFFF (65535) is refused, 0x4006 (16390)
    // passes.
    if (nothingValidRead(controllerIdentity().versionWord)) {
        dialogs().messageBox(kNoWindow, "Read values first!", "Error!", MessageButtons::Ok);
        return false;
    }
    return true;
}

// Expects one of four identifiers. The lock window is handled first and returns early; the other
// three share the check and the route choice below.
void openWindow(const MainWindowRoutes& r, Win w, int id) {
    if (id == mainids::kLockFunctions) {
        statusLine().currentWindow = w;
        if (settingsRead() && r.lockFunctions != nullptr) {
            r.lockFunctions(w);
        }
        return;
    }
    if (!settingsRead()) {
        return;
    }
    if (id == mainids::kSetUp) {
        dialogs().setText(w, mainids::kMaxFrequency, "   ");
    }
    statusLine().currentWindow = w;
    // kSetUp has no test of its own and takes the last branch, as would any identifier added to
    // the caller's case list without one here.
    void (*route)(Win) = id == mainids::kSignalTolerancy ? r.signalTolerance
                         : id == mainids::kLogFile       ? r.logFile
                                                         : r.rpmControl;
    if (route != nullptr) {
        route(w);
    }
}

// What the person can change in the window: every field's text, tick and list choice.
std::string fieldValues(Win w) {
    std::string values;
    for (const ControlSpec& c : mainWindowTemplate().controls) {
        switch (c.kind) {
        case ControlKind::Edit:
        case ControlKind::DigitsEdit:
            values += dialogs().text(w, c.id);
            break;
        case ControlKind::TickBox:
        case ControlKind::OptionButton:
            values += dialogs().isChecked(w, c.id) ? "1" : "0";
            break;
        case ControlKind::DropList:
            values += std::to_string(dialogs().listSelection(w, c.id));
            break;
        default:
            // Leaves the switch and goes on with the next control, so labels and buttons add
            // neither a value nor a separator.
            continue;
        }
        // The separator keeps neighbouring fields apart: without it "1" and "23" would compare
        // equal to "12" and "3".
        values += '\x1f';
    }
    return values;
}

// Enter in a field presses "End" and Escape ends too: with values typed and never written, that
// is more likely a slip than a wish to drop them.
bool keyEndKeepsWindow(Win w, const std::string& lastReadOrWritten) {
    // A command that did not come from a key, or fields equal to the snapshot, ends without a
    // question.
    if (!dialogs().commandFromKey(w) || fieldValues(w) == lastReadOrWritten) {
        return false;
    }
    return dialogs().messageBox(w,
                                "Values in this window were changed and not written to the "
                                "controller.\nEnd and lose them?",
                                "End", MessageButtons::YesNo) != kAnswerOk;
}

struct MainWindowLogic : WindowLogic {
    explicit MainWindowLogic(const MainWindowRoutes& routes) : r(routes) {}

    void onInit(Win w) override {
        dialogs().setEnabled(w, kStatusFieldId, false);
        recordStartDirectory();
        std::string name = loadPortName(portAccess());
        adapterPort().name = name;
        selectPortFromName(w, name);
        // Entries are added in array order because the cell conversions work with list indexes;
        // index 5 must remain "auto".
        for (const char* entry : kTimingEntries) {
            dialogs().addListEntry(w, mainids::kTiming, entry);
        }
        for (const char* entry : kBrakeEntries) {
            dialogs().addListEntry(w, mainids::kEmfBrake, entry);
        }
        for (int n = 1; n <= 8; ++n) {
            const std::string name = "COM" + std::to_string(n);
            std::string device = platform().serial->deviceFor(name);
            // The tip names the device behind the port; choosePort later replaces it with the
            // reason when a test fails.
            dialogs().setStatusTip(w, mainids::kCom1 + n - 1,
                                   device.empty() ? "no serial device" : device);
            const std::string shown = platform().serial->describePort(name);
            dialogs().setMenuItemNote(w, mainids::kCom1 + n - 1,
                                      shown.empty() ? "no device" : shown);
        }
        // Taken last, once the lists are filled, so that a window nobody has touched matches its
        // own snapshot.
        lastReadOrWritten = fieldValues(w);
    }

    void onCommand(Win w, int id) override {
        // Routes draw on the shared status line, so its window is set just before the call; a
        // missing route changes nothing.
        auto block = [&](void (*route)(Win, SettingsBlock), SettingsBlock b) {
            if (route != nullptr) {
                statusLine().currentWindow = w;
                route(w, b);
            }
        };
        auto withMain = [&](void (*route)(Win)) {
            if (route != nullptr) {
                statusLine().currentWindow = w;
                route(w);
            }
        };
        // What the controller holds now, as far as the window knows: after every read, and after
        // a write that ended in "OK".
        auto read = [&](SettingsBlock b) {
            block(r.readBlock, b);
            lastReadOrWritten = fieldValues(w);
        };
        auto write = [&](SettingsBlock b) {
            block(r.writeBlock, b);
            // The route returns no result, so the status field's text tells the outcome. Any other
            // text keeps the old snapshot, and ending by key still asks.
            if (dialogs().text(w, kStatusFieldId) == "OK") {
                lastReadOrWritten = fieldValues(w);
            }
        };
        switch (id) {
        case kEndCommand:
            if (!keyEndKeepsWindow(w, lastReadOrWritten)) {
                endWithSaving(w);
            }
            return;
        case kOkCommand:
            if (!keyEndKeepsWindow(w, lastReadOrWritten)) {
                // Unlike the End command, this closes the window without saving the port name or
                // closing the serial port.
                dialogs().endWindow(w, 1);
            }
            return;
        case mainids::kRead:
            read(SettingsBlock::Active);
            return;
        case mainids::kReadMemory1:
            read(SettingsBlock::Memory1);
            return;
        case mainids::kReadMemory2:
            read(SettingsBlock::Memory2);
            return;
        case mainids::kWrite:
            write(SettingsBlock::Active);
            return;
        case mainids::kWriteMemory1:
            write(SettingsBlock::Memory1);
            return;
        case mainids::kWriteMemory2:
            write(SettingsBlock::Memory2);
            return;
        case mainids::kOpenUpdateFile:
            withMain(r.firmwareUpdate);
            return;
        case mainids::kSaveSettings:
            withMain(r.saveSettings);
            return;
        case mainids::kLoadSettings:
            withMain(r.loadSettings);
            return;
        case mainids::kLockFunctions:
        case mainids::kSignalTolerancy:
        case mainids::kLogFile:
        case mainids::kSetUp:
            openWindow(r, w, id);
            return;
        case mainids::kHelpFile:
            showHelp();
            return;
        case mainids::kAbout:
            dialogs().messageBox(kNoWindow, aboutText(), "KORVALD30 - PC Setup",
                                 MessageButtons::Ok);
            return;
        case mainids::kInternetServicepage:
            return;
        default:
            break;
        }
        if (id >= mainids::kCom1 && id <= mainids::kCom8) {
            choosePort(w, id);
            return;
        }
        // Identifiers not handled above, such as clicks and text changes in the settings fields,
        // end up here.
        if (r.settingsControl != nullptr) {
            r.settingsControl(w, id);
        }
    }

    // Held by reference, so the caller's routes must outlive the modal run.
    const MainWindowRoutes& r;
    std::string lastReadOrWritten;
};

} // namespace

// The version is printed in hexadecimal, padded to four places: 22 appears as "  16".
std::string aboutText() {
    return "\n"
           "Korvald Antriebstechnik\n"
           "Am Segelfluggelände 7\n"
           "D-72999 Hohenkorvald\n"
           "\n"
           "Software Version: " +
           formatText("%4x", kSoftwareVersion);
}

// The logic object lives on this stack frame, which is enough because runModal returns only after
// the window has ended.
int runMainWindow(const MainWindowRoutes& routes) {
    MainWindowLogic logic(routes);
    return dialogs().runModal(mainWindowTemplate(), kNoWindow, logic);
}

} // namespace korvald
