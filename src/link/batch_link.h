#pragma once
// The batch path for a chip with synchronous bit-bang: a transaction becomes one buffer of pin
// states (every delay unit a few steps of the same state, a millisecond wait a flush and a
// sleep), sent and sampled in whole transfers, the data bits taken from the samples at the ends
// of their holds. The same bit sequence as the per-call path, only the transport differs.
#include <cstdint>
#include <string>

#include "link/link.h"

namespace korvald {

// Steps of 1 us, five to a delay unit: a unit as long as five input samples of a native port
// (the controller's firmware was made for that pace), each pin state held long enough for the
// slow edges of the cable's RS-232 transceivers.
inline constexpr std::uint32_t kBatchStepsPerSecond = 1000000;
inline constexpr int kBatchStepsPerUnit = 5;
// A USB packet carries this many samples; a transfer of whole packets is returned at once,
// without the chip's latency timer.
inline constexpr std::size_t kBatchPacketSamples = 62;

// Opens the chip in bit-bang and runs the path's own checks (DSR must follow DTR exactly one
// sample after each change, which also shows that samples belong to the states they are taken
// for); on any failure the chip is given back and the reason returned, for the tty path to take
// over.
bool openBatchLink(const std::string& device, std::string& why);
void closeBatchLink();

// The line operations of the per-call path, on the batch path.
void batchSetLine(std::uint8_t pin, bool asserted);
void batchHoldUnits(std::int32_t units);
// A sample of an input pin taken now (everything pending is sent first); true when asserted.
bool batchSample(std::uint8_t pin);
// Sends what is pending, so a wait that follows starts from the lines as they now stand.
void batchFlush();

Replies runBatchTransaction(const Transaction& t);

} // namespace korvald
