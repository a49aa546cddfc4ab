#pragma once
// The services the program runs on, installed once at program entry (or by a test).
#include "platform/bitbang.h"
#include "platform/file_store.h"
#include "platform/parallel_registers.h"
#include "platform/places.h"
#include "platform/serial_lines.h"
#include "platform/sleep_inhibitor.h"
#include "platform/tick_counter.h"

namespace korvald {

// Told by the link between commands and during long waits that an action is still running: a
// window front end redraws and answers the desktop there, a terminal updates its progress line.
// It must neither take input nor start anything; calls may come every few microseconds.
struct BusyListener {
    virtual ~BusyListener() = default;
    virtual void stillBusy() = 0;
    // The action's progress has ended (its bar or line goes before anything else is shown).
    virtual void progressEnded() {}
};

// Only the window floors use the dialog services; they include platform/dialogs.h themselves.
struct DialogServices;

struct Platform {
    SerialLines* serial = nullptr;
    ParallelRegisters* parallel = nullptr;
    TickCounter* ticks = nullptr;
    DialogServices* dialogs = nullptr;
    SleepInhibitor* sleep = nullptr; // none: nothing is held
    // A chip with synchronous bit-bang for the fast path; none: every port goes the tty way.
    BitbangPort* bitbang = nullptr;
    BusyListener* busy = nullptr; // none: nobody is told
    FileStore* files = nullptr;   // none: no file is read or written (fileStore())
    Places* places = nullptr;     // none: no folder is known (places())
};

Platform& platform();
inline DialogServices& dialogs() {
    return *platform().dialogs;
}

} // namespace korvald
