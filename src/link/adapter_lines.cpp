#include "link/adapter_lines.h"

#include "link/batch_link.h"
#include "link/line_driver.h"
#include "platform/platform.h"

namespace korvald {

namespace {

// Once a call fails the port is latched as lost: no line is touched again and every sample
// reads 0, so old bits are never taken for an answer. On a USB-serial port every call is a
// transfer of its own: a line already as wanted is left alone, and the end of each change is
// noted for the settle fence before the next sample.
void lineCall(bool (SerialLines::*call)(bool), bool on, int KnownLines::*known) {
    if (portLost()) {
        return;
    }
    Link& link = theLink();
    if (link.timing.batch) {
        batchSetLine(known == &KnownLines::rts   ? pins::kRts
                     : known == &KnownLines::dtr ? pins::kDtr
                                                 : pins::kTxd,
                     on);
        return;
    }
    bool timed = timedInMicroseconds(link.timing);
    if (timed && link.lines.*known == (on ? 1 : 0)) {
        ++link.calls.linesAlreadySet;
        return;
    }
    if (lineDriver().serialOpen) {
        ++(known == &KnownLines::rts   ? link.calls.clockChanges
           : known == &KnownLines::dtr ? link.calls.dataChanges
                                       : link.calls.resetChanges);
    }
    if (!(platform().serial->*call)(on)) {
        latchPortLost();
        return;
    }
    if (timed) {
        link.lines.*known = on ? 1 : 0;
        link.lines.lastChangeUs = platform().ticks->nowUs();
    }
}

struct SerialAdapter : AdapterLines {
    void setClock(bool high) override { lineCall(&SerialLines::setRts, high, &KnownLines::rts); }
    void setDataOut(bool high) override { lineCall(&SerialLines::setDtr, high, &KnownLines::dtr); }
    void setReset(bool released) override {
        lineCall(&SerialLines::setBreak, released, &KnownLines::brk);
    }
    int dataIn() override { return serialLineOn(kModemCtsOn) ? 1 : 0; }
    bool raisesDataBeforeSample() override { return lineDriver().adapterVerified; }
    bool settlesAfterSample() override { return true; }
};

constexpr uint32_t kParallelData = 0x01;
constexpr uint32_t kParallelClock = 0x02;
constexpr uint32_t kParallelReset = 0x08;
constexpr uint16_t kParallelDataIn = 0x4000; // status bit 6 in the 16-bit read

void setLatchBit(uint32_t bit, bool on) {
    uint32_t& latch = lineDriver().dataLatch;
    latch = on ? (latch | bit) : (latch & ~bit);
    writeDataRegister();
}

struct ParallelAdapter : AdapterLines {
    void setClock(bool high) override { setLatchBit(kParallelClock, high); }
    void setDataOut(bool high) override { setLatchBit(kParallelData, high); }
    void setReset(bool released) override { setLatchBit(kParallelReset, released); }
    int dataIn() override {
        readParallel();
        return (lineDriver().lastRead & kParallelDataIn) != 0 ? 1 : 0;
    }
    bool raisesDataBeforeSample() override { return false; }
    bool settlesAfterSample() override { return false; }
};

} // namespace

AdapterLines& serialAdapterLines() {
    static SerialAdapter lines;
    return lines;
}

AdapterLines& parallelAdapterLines() {
    static ParallelAdapter lines;
    return lines;
}

AdapterLines& adapterLines() {
    return adapterPort().isSerial ? serialAdapterLines() : parallelAdapterLines();
}

} // namespace korvald
