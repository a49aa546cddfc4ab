#include "link/byte_exchange.h"

#include "link/adapter_lines.h"
#include "link/line_driver.h"
#include "link/link.h"

namespace korvald {

namespace {

// The lines go through the same changes whether or not the answer is taken: only the PC's status
// query is left out, which the controller cannot see.
void clockBit(uint32_t bit, bool takeAnswer) {
    AdapterLines& lines = adapterLines();
    ByteExchange& x = byteExchange();
    lines.setDataOut(bit != 0);
    shortDelay(1);
    lines.setClock(true);
    shortDelay(1);
    if (lines.raisesDataBeforeSample()) {
        lines.setDataOut(true);
        shortDelay(1);
    }
    LinkCalls& calls = theLink().calls;
    const long onPort = !adapterPort().isSerial || lineDriver().serialOpen ? 1 : 0;
    calls.bits += onPort;
    calls.bitsPortClosed += 1 - onPort;
    (takeAnswer ? calls.samples : calls.bitsUnanswered) += onPort;
    if (takeAnswer) {
        x.received = x.received * 2 + static_cast<uint32_t>(lines.dataIn());
    }
    if (lines.settlesAfterSample()) {
        shortDelay(1);
    }
    lines.setClock(false);
    shortDelay(1);
    // The controller holds its state while the clock is low and has no time-out, so the window
    // may redraw here: on a USB-serial port one command's bits can take a second.
    tellStillBusy();
}

uint8_t clockByte(uint8_t out, bool takeAnswer) {
    ByteExchange& x = byteExchange();
    x.sendValue = out;
    x.received = 0;
    ++theLink().calls.bytes;
    shortDelay(1);
    for (int i = 0; i < 8; ++i) {
        clockBit((0x80u >> i) & x.sendValue, takeAnswer);
    }
    x.received &= 0xFF;
    return static_cast<uint8_t>(x.received);
}

} // namespace

void exchangeBit(uint32_t bit) {
    clockBit(bit, true);
}

uint8_t exchangeByte(uint8_t out) {
    return clockByte(out, true);
}

void sendByte(uint8_t out) {
    clockByte(out, false);
}

} // namespace korvald
