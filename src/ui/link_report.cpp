/*
 * Shows the outcome of link actions in message boxes and in the status field of the window held in
 * the session's status line. An action first asks whether setup mode is ready, does its reads,
 * then asks whether the link held before it shows the values. Port failures share one way out,
 * which puts ErrorText above advice worked out from the link's recorded reason and the serial
 * devices present. A notices object installed in the session lets the link layer report a driver
 * failure in the middle of an exchange.
 */
#include "ui/link_report.h"

#include "link/adapter_lines.h"
#include "link/line_driver.h"
#include "platform/dialogs.h"
#include "platform/platform.h"
#include "protocol/setup_protocol.h"
#include "ui/status_line.h"

namespace korvald {

namespace {

// Does nothing when no window is current. With disable false the field's enabled state stays as it
// was.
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
        // Looked up after the box call has returned, so the window ended is the one current then.
        Win w = statusLine().currentWindow;
        if (w != kNoWindow) {
            dialogs().endWindow(w, 1);
        }
    }
};

bool mentions(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

// The serial devices there are now, as the Port menu names them ("COM1 is FT232R USB UART
// (ttyUSB0)"), leaving out the port that failed.
std::string presentPorts() {
    std::string list;
    // Needs a non-null platform().serial, which portFailureAdvice checks first. If COM1 failed and
    // COM2 and COM3 have devices, the result reads "COM2 is ...; COM3 is ...".
    for (char n = '1'; n <= '8'; ++n) {
        const std::string name = std::string("COM") + n;
        if (name == adapterPort().name) {
            continue;
        }
        const std::string device = platform().serial->describePort(name);
        if (!device.empty()) {
            list += (list.empty() ? "" : "; ") + name + " is " + device;
        }
    }
    return list;
}

std::string choosePresent(const std::string& present) {
    return present.empty() ? "No other serial device is connected: plug in the adapter's cable, "
                             "then choose its number in the Port menu."
                           : present + ": choose the adapter's in the Port menu.";
}

} // namespace

std::string portFailureAdvice() {
    if (!adapterPort().isSerial || platform().serial == nullptr) {
        return "";
    }
    const std::string& reason = session().link.portReason;
    if (reason.empty()) {
        // rfind from position 0 can match only at the start, so this tests for a prefix.
        if (errorText().rfind("No Adaptor found", 0) == 0) {
            return "The adapter did not answer on " + adapterPort().name +
                   ": check that it sits on this port and its cable is in.\n" +
                   choosePresent(presentPorts());
        }
        return "";
    }
    // The reason is sorted by its wording and the first match wins: a change to the texts put in
    // portReason has to be made here too, or the reason is shown without a next step.
    if (mentions(reason, ": missing") || mentions(reason, "not a serial port")) {
        return reason + ".\n" + choosePresent(presentPorts());
    }
    if (mentions(reason, "in use")) {
        return reason + ".\nEnd the program that holds the port, or choose another in the Port "
                        "menu.";
    }
    if (mentions(reason, "port lost")) {
        return reason + ".\nCheck the adapter's cable; the next action opens the port again.";
    }
    return reason; // permission denied already says which group to join
}

bool serialPortChosen() {
    if (adapterPort().isSerial) {
        return true;
    }
    dialogs().messageBox(kNoWindow, "  PORT ?", "ERROR!", MessageButtons::Ok);
    return false;
}

namespace {

std::string adviceAnd(const std::string& after) {
    const std::string advice = portFailureAdvice();
    // The blank line goes in only when there is text on both sides of it.
    return advice.empty() || after.empty() ? advice + after : advice + "\n\n" + after;
}

} // namespace

void showPortFailure(const std::string& after) {
    dialogs().messageBoxWithDetail(kNoWindow, errorText(), adviceAnd(after), "Error",
                                   MessageButtons::Ok);
    blankStatus(true);
}

bool setupModeReady() {
    // The callback blanks the field without disabling it; of the failures below, only a port or
    // adapter failure disables it.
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

int writeSetupCell(std::uint8_t cell, std::uint32_t value) {
    LinkResult result = storeSetupCell(cell, value);
    if (!result.ok()) {
        dialogs().messageBox(kNoWindow, result.text, "Error!", MessageButtons::Ok);
        return 1;
    }
    return 0;
}

void showFailure(Win w, const std::string& message, const std::string& statusText,
                 const std::string& reason) {
    dialogs().setEnabled(w, kStatusFieldId, true);
    dialogs().repaint(w);
    dialogs().setText(w, kStatusFieldId, " ");
    // Writes to the window in the status line, not to w, so the text stands in w only when the two
    // are the same window.
    showStatus(statusText);
    dialogs().messageBoxWithDetail(w, message, reason, "Error", MessageButtons::Ok);
    dialogs().setEnabled(w, kStatusFieldId, false);
    dialogs().repaint(w);
}

bool linkHeldOrShown() {
    if (linkHeld().ok()) {
        return true;
    }
    showPortFailure();
    return false;
}

bool readHeldOrShown() {
    // Asked before the probe, because a lost port has its own box and a second one would follow
    // from the silent controller.
    if (!linkHeldOrShown()) {
        return false;
    }
    // A probe on a port lost in it shows as the controller's silence, as the windows always did.
    LinkResult answered = confirmAnswering();
    if (!answered.ok()) {
        dialogs().messageBox(kNoWindow, answered.text, "ERROR!", MessageButtons::Ok);
    }
    return answered.ok();
}

void reportFailure(Win main, const std::string& after) {
    showFailure(main, errorText(), " ", adviceAnd(after));
}

void showLinkNotices() {
    // Static because the session keeps a plain pointer to it, which has to stay valid after this
    // function returns.
    static DriverFailureBox box;
    session().link.notices = &box;
}

} // namespace korvald
