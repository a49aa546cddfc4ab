/*
 * Ties a hold on suspend to an object's lifetime, falling back to a do-nothing inhibitor when none
 * is installed.
 */
#include "platform/sleep_inhibitor.h"

#include "platform/platform.h"

namespace korvald {

namespace {

struct NoInhibitor : SleepInhibitor {
    bool hold(const std::string&) override { return false; }
    void release() override {}
};

SleepInhibitor& none() {
    static NoInhibitor instance;
    return instance;
}

} // namespace

SleepInhibitor& sleepInhibitor() {
    SleepInhibitor* installed = platform().sleep;
    return installed != nullptr ? *installed : none();
}

void installSleepInhibitor(SleepInhibitor* inhibitor) {
    platform().sleep = inhibitor;
}

StayAwake::StayAwake(const std::string& why) {
    SleepInhibitor& inhibitor = sleepInhibitor();
    if (inhibitor.hold(why)) {
        // Remembered only after a successful hold, so the destructor releases this same inhibitor
        // even if another was installed meanwhile.
        held_ = &inhibitor;
    }
}

StayAwake::~StayAwake() {
    if (held_ != nullptr) {
        held_->release();
    }
}

} // namespace korvald
