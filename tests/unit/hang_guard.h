#pragma once
// Turns calls that would block for good into a failure: the alarm interrupts them (no SA_RESTART,
// so a system call returns EINTR), again every tenth of a second for the next blocked call, and
// fired() tells the test.
#include <csignal>
#include <sys/time.h>

namespace korvald {

inline volatile sig_atomic_t gHangGuardFired = 0;

class HangGuard {
  public:
    explicit HangGuard(time_t seconds) {
        struct sigaction onAlarm {};
        onAlarm.sa_handler = [](int) { gHangGuardFired = 1; };
        sigemptyset(&onAlarm.sa_mask);
        gHangGuardFired = 0;
        sigaction(SIGALRM, &onAlarm, &saved_);
        itimerval timer{};
        timer.it_value.tv_sec = seconds;
        timer.it_interval.tv_usec = 100000;
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~HangGuard() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &saved_, nullptr);
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
    bool fired() const { return gHangGuardFired != 0; }

  private:
    struct sigaction saved_ {};
};

} // namespace korvald
