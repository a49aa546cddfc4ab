#include "protocol/setup_protocol.h"

#include "link/byte_exchange.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "platform/status_line.h"

namespace korvald {

namespace {
constexpr uint8_t kProbe = 0xFE;
constexpr uint8_t kReady = 0xFD;

uint8_t probe() {
    exchangeByte(kProbe);
    return exchangeByte(kProbe);
}

void blankStatus(bool disable) {
    Win w = statusLine().currentWindow;
    if (w == kNoWindow) {
        return;
    }
    dialogs().setText(w, kStatusFieldId, " ");
    if (disable) {
        dialogs().setEnabled(w, kStatusFieldId, false);
    }
    dialogs().repaint(w);
}
} // namespace

int checkSetupMode() {
    uint8_t answer = probe();
    blankStatus(false);
    if (answer != kReady) {
        if (testAdapter() != 0) {
            dialogs().messageBox(kNoWindow, errorText(), "Error", MessageButtons::Ok);
            blankStatus(true);
            return 1;
        }
        restartController(200, 1000, true);
    }
    answer = probe();
    if (answer == kReady) {
        return 0;
    }
    const char* text = answer == kProbe ? "device not supported!" : "no connection!";
    dialogs().messageBox(kNoWindow, text, "ERROR!", MessageButtons::Ok);
    return 1;
}

uint8_t readSetupCell(uint8_t cell) {
    exchangeByte(0x55);
    waitMs(5);
    waitMs(5);
    exchangeByte(cell);
    waitMs(5);
    return exchangeByte(0x00);
}

int storeSetupCell(uint8_t cell, uint32_t value) {
    auto low = static_cast<uint8_t>(value & 0xFF);
    waitMs(5);
    exchangeByte(0x56);
    waitMs(5);
    exchangeByte(cell);
    waitMs(5);
    exchangeByte(low);
    waitMs(5);
    waitMs(20);
    return exchangeByte(0x00) == low ? 0 : 1;
}

int writeSetupCell(uint8_t cell, uint32_t value) {
    if (storeSetupCell(cell, value) != 0) {
        dialogs().messageBox(kNoWindow, "writing error!", "Error!", MessageButtons::Ok);
        return 1;
    }
    return 0;
}

void selectPage(int page) {
    exchangeByte(0x57);
    shortDelay(2);
    exchangeByte(static_cast<uint8_t>(page & 0xFF));
    waitMs(20);
}

int loadPageByte(uint8_t offset, uint8_t value) {
    exchangeByte(0x59);
    shortDelay(2);
    exchangeByte(offset);
    shortDelay(2);
    if (exchangeByte(value) != offset) {
        return 1;
    }
    shortDelay(2);
    if (exchangeByte(0x00) != value) {
        return 1;
    }
    shortDelay(2);
    return 0;
}

int writePage(int page) {
    shortDelay(2);
    exchangeByte(0x58);
    shortDelay(2);
    exchangeByte(0x55);
    shortDelay(2);
    exchangeByte(0x33);
    waitMs(40);
    uint8_t reply = exchangeByte(0x33);
    shortDelay(2);
    return static_cast<int>(reply) == page ? 0 : 1;
}

void restartController(uint32_t holdMs, uint32_t settleMs, bool raiseData) {
    serialReset(false);
    if (raiseData) {
        serialDataOut(true);
    }
    serialClock(false);
    waitMs(holdMs);
    serialReset(true);
    waitMs(settleMs);
}

} // namespace korvald
