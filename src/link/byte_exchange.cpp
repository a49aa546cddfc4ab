#include "link/byte_exchange.h"

#include "link/line_driver.h"

namespace korvald {

ByteExchange& byteExchange() {
    static ByteExchange state;
    return state;
}

void exchangeBit(uint32_t bit) {
    ByteExchange& x = byteExchange();
    LineDriver& d = lineDriver();
    if (adapterPort().isSerial) {
        serialDataOut(bit != 0);
        shortDelay(1);
        serialClock(true);
        shortDelay(1);
        if (d.adapterVerified) {
            serialDataOut(true);
            shortDelay(1);
        }
        x.received = x.received * 2 + static_cast<uint32_t>(sampleInput());
        shortDelay(1);
        serialClock(false);
        shortDelay(1);
        return;
    }
    d.dataLatch = (d.dataLatch & ~1u) | (bit != 0 ? 1u : 0u);
    writeDataRegister();
    shortDelay(1);
    d.dataLatch |= 2u;
    writeDataRegister();
    shortDelay(1);
    readParallel();
    x.received = x.received * 2 + ((d.lastRead & 0x4000) != 0 ? 1u : 0u);
    d.dataLatch &= ~2u;
    writeDataRegister();
    shortDelay(1);
}

uint8_t exchangeByte(uint8_t out) {
    ByteExchange& x = byteExchange();
    x.sendValue = out;
    x.received = 0;
    shortDelay(1);
    for (int i = 0; i < 8; ++i) {
        exchangeBit((0x80u >> i) & x.sendValue);
    }
    x.received &= 0xFF;
    return static_cast<uint8_t>(x.received);
}

} // namespace korvald
