#pragma once
#include <cstdint>

namespace korvald {

// Milliseconds since some start, unsigned 32-bit, wrapping.
struct TickCounter {
    virtual ~TickCounter() = default;
    virtual uint32_t now() = 0;
    // Gives the processor away until now() reaches deadlineMs (a deadline up to half the counter's
    // range ahead; one already passed returns at once). A counter that cannot wait returns at
    // once and leaves the caller to count ticks.
    virtual void sleepUntil(uint32_t deadlineMs) { (void)deadlineMs; }
};

} // namespace korvald
