#pragma once
// The services the program runs on, installed once at program entry (or by a test).
#include "platform/bitbang.h"
#include "platform/parallel_registers.h"
#include "platform/serial_lines.h"
#include "platform/sleep_inhibitor.h"
#include "platform/tick_counter.h"

namespace korvald {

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
};

Platform& platform();
inline DialogServices& dialogs() {
    return *platform().dialogs;
}

} // namespace korvald
