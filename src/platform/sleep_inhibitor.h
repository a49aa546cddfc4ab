#pragma once
// Holding off the machine's suspend while an action must not be cut short (a firmware update):
// where the system offers a way, the desktop's suspend and lid actions wait until the hold ends;
// elsewhere nothing happens.
#include <string>

namespace korvald {

struct SleepInhibitor {
    virtual ~SleepInhibitor() = default;
    // Starts holding; false when the system offers no way (nothing is held then). `why` is
    // plain ASCII.
    virtual bool hold(const std::string& why) = 0;
    // Ends the hold, if any.
    virtual void release() = 0;
};

// The installed inhibitor: by default one that holds nothing.
SleepInhibitor& sleepInhibitor();
// Installed once at program entry (or by a test); nullptr goes back to the default.
void installSleepInhibitor(SleepInhibitor* inhibitor);

// Holds the installed inhibitor from construction to destruction.
class StayAwake {
  public:
    explicit StayAwake(const std::string& why);
    ~StayAwake();
    StayAwake(const StayAwake&) = delete;
    StayAwake& operator=(const StayAwake&) = delete;

  private:
    SleepInhibitor* held_ = nullptr;
};

} // namespace korvald
