/*
 * Runs a modal window over one held byte: Read identifies the controller, fetches the byte and
 * paints its two choices; Write merges the ticks into the byte and sends it back. Read has to come
 * first, since it supplies the byte that Write builds on and enables the Write button. The byte
 * lives in the session and the success text goes to the main window, so both outlast this window's
 * logic object.
 */
#include "settings/lock_window.h"

#include "controller/cell_map.h"
#include "platform/platform.h"
#include "protocol/setup_protocol.h"
#include "settings/identification.h"
#include "ui/link_report.h"
#include "ui/window_templates.h"

namespace korvald {

namespace {

void showMainOk(Win main) {
    dialogs().setText(main, mainids::kStatus, "ok");
    dialogs().setEnabled(main, mainids::kStatus, false);
    dialogs().repaint(main);
}

} // namespace

bool identifiedFor(IdentifyFor purpose, Win main) {
    const Identification id = identifyController(purpose);
    // Held before the refusal is looked at, so the other windows also learn of a refused word.
    holdIdentity(id);
    // An empty text means the pass was refused before the version was formed; the field then keeps
    // what it showed.
    if (!id.facts.version.empty()) {
        dialogs().setText(main, mainids::kVersion, id.facts.version);
    }
    if (!id.ok()) {
        dialogs().messageBox(kNoWindow, id.refusal.text, "ERROR!", MessageButtons::Ok);
        return false;
    }
    return true;
}

namespace {

struct LockWindowLogic : WindowLogic {
    explicit LockWindowLogic(Win mainWin) : main(mainWin) {}

    void onCommand(Win w, int id) override {
        switch (id) {
        case lockids::kRead:
            read(w);
            return;
        case lockids::kWrite:
            write(w);
            return;
        case lockids::kEnd:
            dialogs().setText(main, mainids::kStatus, " ");
            dialogs().repaint(main);
            dialogs().endWindow(w, 1);
            return;
        default:
            return;
        }
    }

    // The read neither tests the setup marker nor the type digit, and works over either adapter:
    // a locked controller must stay reachable.
    void read(Win w) {
        if (!setupModeReady()) {
            return;
        }
        if (!identifiedFor(IdentifyFor::Lock, main)) {
            return;
        }
        std::uint8_t lock = readSetupCell(cells::kLockBits);
        // A byte made up by a lost link must not become the one written back.
        if (!readHeldOrShown()) {
            // The identity held a moment ago is rejected too, while the held lock byte keeps its
            // earlier value.
            controllerIdentity().versionWord = kVersionRejected;
            return;
        }
        heldLockByte() = lock;
        DialogServices& d = dialogs();
        d.setEnabled(w, lockids::kLockRcSetup, true);
        d.setEnabled(w, lockids::kLockTestprogram, true);
        d.setEnabled(w, lockids::kWrite, true);
        d.setChecked(w, lockids::kLockRcSetup, rcSetupLocked(lock));
        d.setChecked(w, lockids::kLockTestprogram, testprogramLocked(lock));
        d.beep();
        showMainOk(main);
    }

    void write(Win w) {
        if (!setupModeReady()) {
            return;
        }
        // A reference into the session: the merged byte is held before it is sent, and stays held
        // when the write fails.
        std::uint8_t& lock = heldLockByte();
        lock = lockByteWithChoices(lock, dialogs().isChecked(w, lockids::kLockRcSetup),
                                   dialogs().isChecked(w, lockids::kLockTestprogram));
        if (writeSetupCell(cells::kLockBits, lock) != 0) {
            // The protocol has said so already; the window repeats it.
            dialogs().messageBox(kNoWindow, "writing error!", "Error!", MessageButtons::Ok);
            return;
        }
        showMainOk(main);
        dialogs().beep();
    }

    Win main;
};

} // namespace

void runLockFunctionsWindow(Win main) {
    // The logic is a local object, so it must not be used once the modal run has returned.
    LockWindowLogic logic(main);
    dialogs().runModal(lockWindowTemplate(), main, logic);
}

} // namespace korvald
