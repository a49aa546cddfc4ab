/*
 * Keeps the process's one session and its progress record, which the outermost CountedProgress
 * claims and endProgress releases.
 */
#include "session/session.h"

#include "platform/platform.h"

namespace korvald {

Session& session() {
    static Session s;
    return s;
}

void resetSession() {
    // Assigned in place, so references from session() stay valid.
    session() = Session{};
}

CountedProgress::CountedProgress(std::size_t commands) {
    ActionProgress& p = session().progress;
    // Inside an outer count of 12, an inner count of 3 changes nothing and ends nothing.
    if (p.held) {
        return;
    }
    owner_ = true;
    p.held = true;
    p.done = 0;
    p.all = commands;
    p.countsCommands = commands != 0;
    ++p.serial;
}

CountedProgress::~CountedProgress() {
    if (owner_) {
        endProgress();
    }
}

void setProgress(std::size_t done, std::size_t all) {
    ActionProgress& p = session().progress;
    p.done = done;
    p.all = all;
    p.countsCommands = false;
}

void endProgress() {
    ActionProgress& p = session().progress;
    p.done = 0;
    p.all = 0;
    p.countsCommands = false;
    // Cleared before the call below, so the listener finds no progress held.
    p.held = false;
    if (BusyListener* busy = platform().busy) {
        busy->progressEnded();
    }
}

} // namespace korvald
