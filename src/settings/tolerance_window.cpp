/*
 * Shows the signal tolerance cell as one of three options and writes the chosen one back. One
 * table ties option buttons to cell values and serves both directions: a read looks up the button
 * for a value, a write looks up the value for the checked button. Commands arrive in onCommand,
 * and the checked buttons themselves hold the choice between a read and a write. Both directions
 * go through the setup mode check before they touch the cell.
 */
#include "settings/tolerance_window.h"

#include "controller/cell_map.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "protocol/setup_protocol.h"
#include "settings/lock_window.h"
#include "ui/link_report.h"
#include "ui/window_templates.h"

namespace korvald {

namespace {

struct ToleranceOption {
    int id;
    std::uint8_t value;
};

constexpr ToleranceOption kOptions[] = {
    {toleranceids::kSmall, kToleranceSmall},
    {toleranceids::kMedium, kToleranceMedium},
    {toleranceids::kHigh, kToleranceHigh},
};

// Sets all three buttons in one pass, so at most one stays checked; kNoId matches none and clears
// them all.
void selectOption(Win w, int id) {
    for (const ToleranceOption& o : kOptions) {
        dialogs().setChecked(w, o.id, o.id == id);
    }
}

// The value of the selected option; 0 when none is selected.
std::uint8_t selectedValue(Win w) {
    for (const ToleranceOption& o : kOptions) {
        if (dialogs().isChecked(w, o.id)) {
            return o.value;
        }
    }
    return 0;
}

// Keeps the main window's handle, needed for identification and for clearing that window's status
// on closing.
struct ToleranceWindowLogic : WindowLogic {
    explicit ToleranceWindowLogic(Win mainWin) : main(mainWin) {}

    void onCommand(Win w, int id) override {
        switch (id) {
        case toleranceids::kRead:
            read(w);
            return;
        case toleranceids::kWrite:
            write(w);
            return;
        case toleranceids::kSmall:
        case toleranceids::kMedium:
        case toleranceids::kHigh:
            selectOption(w, id);
            return;
        // Both buttons close the window alike and write nothing, so a choice not yet written is
        // dropped.
        case toleranceids::kOk:
        case toleranceids::kAbbrechen:
            dialogs().setText(main, mainids::kStatus, " ");
            dialogs().repaint(main);
            dialogs().endWindow(w, id);
            return;
        default:
            return;
        }
    }

    void read(Win w) {
        DialogServices& d = dialogs();
        if (!adapterPort().isSerial) {
            d.messageBox(kNoWindow, "COMPORT?", "ERROR!", MessageButtons::Ok);
            return;
        }
        if (!setupModeReady()) {
            return;
        }
        if (!identifiedFor(IdentifyFor::Tolerance, main)) {
            return;
        }
        // The value may not be used until the link check below has passed.
        std::uint8_t tolerance = readSetupCell(cells::kSignalTolerance);
        if (!readHeldOrShown()) {
            // The shared identity is marked as rejected, so the version found before the loss no
            // longer stands. The options keep their earlier selection.
            controllerIdentity().versionWord = kVersionRejected;
            d.setText(w, toleranceids::kStatus, " ");
            d.setEnabled(w, toleranceids::kStatus, false);
            d.repaint(w);
            return;
        }
        selectOption(w, kNoId);
        selectOption(w, toleranceOptionOf(tolerance));
        d.beep();
        d.setText(w, toleranceids::kStatus, "ok");
        // Enabled even when the value matched no option; write() then stops at its own check until
        // the user picks one.
        d.setEnabled(w, toleranceids::kWrite, true);
        d.setEnabled(w, toleranceids::kStatus, false);
        d.repaint(w);
    }

    void write(Win w) {
        DialogServices& d = dialogs();
        // A read of a value outside 1 to 3 leaves no option selected; there is nothing sound to
        // store then, so the cell is not touched.
        std::uint8_t value = selectedValue(w);
        // Checked before the link is used, so a missing choice costs no traffic to the controller.
        if (value == 0) {
            d.messageBox(kNoWindow, "Please select a signal tolerance first!", "ERROR!",
                         MessageButtons::Ok);
            return;
        }
        if (!setupModeReady()) {
            return;
        }
        // Clears the "ok" of an earlier read or write, which would otherwise stand while this
        // write is still running.
        d.setText(w, toleranceids::kStatus, " ");
        d.repaint(w);
        // Any nonzero return counts as a failure: the status stays blank and there is no beep.
        if (writeSetupCell(cells::kSignalTolerance, value) != 0) {
            d.setText(w, toleranceids::kStatus, " ");
            d.setEnabled(w, toleranceids::kStatus, false);
            d.repaint(w);
            return;
        }
        d.beep();
        d.setText(w, toleranceids::kStatus, "ok");
        d.setEnabled(w, toleranceids::kStatus, false);
        d.repaint(w);
    }

    Win main;
};

} // namespace

// A value missing from the table gives kNoId, which selectOption turns into no selection.
int toleranceOptionOf(std::uint8_t value) {
    for (const ToleranceOption& o : kOptions) {
        if (o.value == value) {
            return o.id;
        }
    }
    return kNoId;
}

void runSignalToleranceWindow(Win main) {
    ToleranceWindowLogic logic(main);
    dialogs().runModal(toleranceWindowTemplate(), main, logic);
}

} // namespace korvald
