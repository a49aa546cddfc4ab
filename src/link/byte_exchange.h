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

} // namespace korvald
