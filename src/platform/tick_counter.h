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
    // Microseconds on the same clock, for gaps shorter than a tick (a USB-serial adapter's delay
    // unit and settle time). A counter without them counts whole ticks.
    virtual uint64_t nowUs() { return static_cast<uint64_t>(now()) * 1000u; }
    // Gives the processor away until nowUs() reaches deadlineUs; returns at once where it cannot.
    virtual void sleepUntilUs(uint64_t deadlineUs) { (void)deadlineUs; }
};

// How far deadlineMs lies ahead of nowMs; 0 for a deadline reached, passed, or further ahead
// than half the counter's range (which on a wrapping counter means passed).
inline uint32_t msAhead(uint32_t deadlineMs, uint32_t nowMs) {
    uint32_t ahead = deadlineMs - nowMs;
    return ahead >= 0x80000000u ? 0 : ahead;
}

} // namespace korvald
