#include "ui/link_report.h"

#include "link/adapter_lines.h"
#include "link/line_driver.h"
#include "platform/dialogs.h"
#include "platform/platform.h"
#include "protocol/setup_protocol.h"
#include "ui/status_line.h"

namespace korvald {

namespace {

void blankStatus(bool disable) {
    Win w = statusLine().currentWindow;
    if (w == kNoWindow) {
        return;
    }
    dialogs().setText(w, kStatusFieldId, " ");
    if (disable) {
        dialogs().setEnabled(w, kStatusFieldId, false);
    }
    dialogs().repaint(w);
}

struct DriverFailureBox : LinkNotices {
    void driverAccessFailed() override {
        dialogs().messageBox(kNoWindow, "Error during driver access!", "Error", MessageButtons::Ok);
        Win w = statusLine().currentWindow;
        if (w != kNoWindow) {
            dialogs().endWindow(w, 1);
        }
    }
};

} // namespace

bool serialPortChosen() {
    if (adapterPort().isSerial) {
        return true;
    }
    dialogs().messageBox(kNoWindow, "  PORT ?", "ERROR!", MessageButtons::Ok);
    return false;
}

void showPortFailure() {
    dialogs().messageBox(kNoWindow, errorText(), "Error", MessageButtons::Ok);
    blankStatus(true);
}

bool setupModeReady() {
    LinkResult result = checkSetupMode([] { blankStatus(false); });
    if (result.ok()) {
        return true;
    }
    if (result.portOrAdapter()) {
        showPortFailure();
        return false;
    }
    dialogs().messageBox(kNoWindow, result.text, "ERROR!", MessageButtons::Ok);
    return false;
}

bool readWasAnswered() {
    LinkResult result = confirmAnswering();
    if (result.ok()) {
        return true;
    }
    dialogs().messageBox(kNoWindow, result.text, "ERROR!", MessageButtons::Ok);
    return false;
}

int writeSetupCell(std::uint8_t cell, std::uint32_t value) {
    LinkResult result = storeSetupCell(cell, value);
    if (!result.ok()) {
        dialogs().messageBox(kNoWindow, result.text, "Error!", MessageButtons::Ok);
        return 1;
    }
    return 0;
}

void showFailure(Win w, const std::string& message, const std::string& statusText) {
    dialogs().setEnabled(w, kStatusFieldId, true);
    dialogs().repaint(w);
    dialogs().setText(w, kStatusFieldId, " ");
    showStatus(statusText);
    dialogs().messageBox(w, message, "Error", MessageButtons::Ok);
    dialogs().setEnabled(w, kStatusFieldId, false);
    dialogs().repaint(w);
}

bool portLostShown() {
    if (linkHealth().ok()) {
        return false;
    }
    showPortFailure();
    return true;
}

bool readCameThrough() {
    return !portLostShown() && readWasAnswered();
}

void reportFailure(Win main) {
    showFailure(main, errorText(), " ");
}

void showLinkNotices() {
    static DriverFailureBox box;
    session().link.notices = &box;
}

} // namespace korvald
