#pragma once
// Clocked, full-duplex bit and byte exchange over the adapter lines; the PC is the clock master.
#include <cstdint>

#include "link/link.h"

namespace korvald {

inline ByteExchange& byteExchange() {
    return theLink().exchange;
}
void exchangeBit(uint32_t bit);
uint8_t exchangeByte(uint8_t out);
// The same bits on the lines, but no sample of the answer: for a byte whose reply no command
// reads, on a port where every status query is a transfer of its own. `received` stays 0.
void sendByte(uint8_t out);

} // namespace korvald
