#pragma once
// Parallel-port registers, reached through an operating-system driver.
#include <cstdint>

namespace korvald {

struct ParallelRegisters {
    virtual ~ParallelRegisters() = default;
    // Whether any parallel port can be reached at all (decided once at start-up).
    virtual bool driverPresent() = 0;
    // 16-bit write at a base address: the low byte lands on the data register.
    // false: the port cannot be reached (the driver's entry point is missing).
    virtual bool write16(uint16_t address, uint16_t value) = 0;
    // 16-bit read: data register | status register << 8.
    virtual bool read16(uint16_t address, uint16_t& value) = 0;
};

} // namespace korvald
