#pragma once
#include <cstdint>

namespace korvald {

// Milliseconds since some start, unsigned 32-bit, wrapping.
struct TickCounter {
    virtual ~TickCounter() = default;
    virtual uint32_t now() = 0;
};

} // namespace korvald
