#include "platform/sleep_inhibitor.h"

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

SleepInhibitor*& installed() {
    static SleepInhibitor* current = &none();
    return current;
}

} // namespace

SleepInhibitor& sleepInhibitor() {
    return *installed();
}

void installSleepInhibitor(SleepInhibitor* inhibitor) {
    installed() = inhibitor != nullptr ? inhibitor : &none();
}

StayAwake::StayAwake(const std::string& why) {
    SleepInhibitor& inhibitor = sleepInhibitor();
    if (inhibitor.hold(why)) {
        held_ = &inhibitor;
    }
}

StayAwake::~StayAwake() {
    if (held_ != nullptr) {
        held_->release();
    }
}

} // namespace korvald
