#pragma once
// Clocked, full-duplex bit and byte exchange over the adapter lines; the PC is the clock master.
#include <cstdint>

#include "session/session.h"

namespace korvald {

inline ByteExchange& byteExchange() {
    return session().link.exchange;
}
void exchangeBit(uint32_t bit);
uint8_t exchangeByte(uint8_t out);

} // namespace korvald
