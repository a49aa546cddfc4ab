#pragma once
// Clocked, full-duplex bit and byte exchange over the adapter lines; the PC is the clock master.
#include <cstdint>

namespace korvald {

struct ByteExchange {
    uint32_t sendValue = 0;
    uint32_t received = 0;
};

ByteExchange& byteExchange();
void exchangeBit(uint32_t bit);
uint8_t exchangeByte(uint8_t out);

} // namespace korvald
