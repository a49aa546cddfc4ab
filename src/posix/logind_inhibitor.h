#pragma once
// Holding off suspend through systemd-logind: an inhibitor lock taken over D-Bus lasts as long
// as the file descriptor logind hands back stays open. Without a bus or without logind, nothing
// is held.
#include <string>

#include "platform/sleep_inhibitor.h"

namespace korvald {

class LogindInhibitor : public SleepInhibitor {
  public:
    // An empty address means the system bus; tests give a bus of their own.
    explicit LogindInhibitor(std::string busAddress = {});
    ~LogindInhibitor() override;
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;

    bool hold(const std::string& why) override;
    void release() override;
    bool holding() const { return fd_ >= 0; }

  private:
    std::string address_;
    int fd_ = -1;
};

} // namespace korvald
