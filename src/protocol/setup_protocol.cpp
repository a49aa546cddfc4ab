#include "protocol/setup_protocol.h"

#include "link/adapter_lines.h"
#include "link/byte_exchange.h"
#include "link/line_driver.h"
#include "protocol/commands.h"

namespace korvald {

using namespace setup;

namespace {

uint8_t probe() {
    exchangeByte(kProbe);
    return exchangeByte(kProbe);
}

LinkResult wrongEcho(const char* text) {
    return linkFailed(portLost() ? LinkFailure::PortLost : LinkFailure::WrongEcho, text);
}

// A command that ran on a lost port fails with its own text even where the echo happened to
// match (a lost port reads 0).
LinkResult echoChecked(bool echoMatched, const char* text) {
    return echoMatched && !portLost() ? linkDone() : wrongEcho(text);
}

} // namespace

LinkResult linkHealth() {
    return portLost() ? linkFailed(LinkFailure::PortLost, "COM-Init-Error!") : linkDone();
}

LinkResult unlessPortLost(LinkResult r) {
    return portLost() ? linkHealth() : r;
}

LinkResult checkSetupMode(const std::function<void()>& afterFirstProbe) {
    if (portLost() && adapterPort().isSerial) {
        // Lost in an earlier step: this action starts on the port opened anew.
        LinkResult reopened = openSerialPort();
        if (!reopened.ok()) {
            return reopened;
        }
    }
    uint8_t answer = probe();
    if (afterFirstProbe) {
        afterFirstProbe();
    }
    if (portLost()) {
        return linkHealth();
    }
    if (answer != kReady) {
        LinkResult adapter = testAdapter();
        if (!adapter.ok()) {
            return adapter;
        }
        restartController(kSetupRestartHoldMs, kRestartSettleMs, true);
    }
    answer = probe();
    if (portLost()) {
        return linkHealth();
    }
    if (answer == kReady) {
        return linkDone();
    }
    if (answer == kProbe) {
        return linkFailed(LinkFailure::NotSupported, "device not supported!");
    }
    return linkFailed(LinkFailure::NoConnection, "no connection!");
}

uint8_t readSetupCell(uint8_t cell) {
    exchangeByte(kReadCell);
    waitMs(kCellByteWaitMs);
    waitMs(kCellByteWaitMs);
    exchangeByte(cell);
    waitMs(kCellByteWaitMs);
    return exchangeByte(kFetch);
}

LinkResult storeSetupCell(uint8_t cell, uint32_t value) {
    auto low = static_cast<uint8_t>(value & 0xFF);
    waitMs(kCellByteWaitMs);
    exchangeByte(kWriteCell);
    waitMs(kCellByteWaitMs);
    exchangeByte(cell);
    waitMs(kCellByteWaitMs);
    exchangeByte(low);
    waitMs(kCellByteWaitMs);
    waitMs(kCellStoreWaitMs);
    return echoChecked(exchangeByte(kFetch) == low, "writing error!");
}

void selectPage(int page) {
    exchangeByte(kSelectPage);
    shortDelay(kPageByteGapUnits);
    exchangeByte(static_cast<uint8_t>(page & 0xFF));
    waitMs(kPageSelectWaitMs);
}

LinkResult loadPageByte(uint8_t offset, uint8_t value) {
    exchangeByte(kLoadPageByte);
    shortDelay(kPageByteGapUnits);
    exchangeByte(offset);
    shortDelay(kPageByteGapUnits);
    if (exchangeByte(value) != offset) {
        return wrongEcho("Read/write error!");
    }
    shortDelay(kPageByteGapUnits);
    if (exchangeByte(kFetch) != value) {
        return wrongEcho("Read/write error!");
    }
    shortDelay(kPageByteGapUnits);
    return echoChecked(true, "Read/write error!");
}

LinkResult writePage(int page) {
    shortDelay(kPageByteGapUnits);
    exchangeByte(kWritePage);
    shortDelay(kPageByteGapUnits);
    exchangeByte(kWritePageKey1);
    shortDelay(kPageByteGapUnits);
    exchangeByte(kWritePageKey2);
    waitMs(kPageProgramWaitMs);
    // The reply is clocked out by repeating the last key byte.
    uint8_t reply = exchangeByte(kWritePageKey2);
    shortDelay(kPageByteGapUnits);
    return echoChecked(static_cast<int>(reply) == page, "Read/write error!");
}

void restartController(uint32_t holdMs, uint32_t settleMs, bool raiseData) {
    AdapterLines& lines = serialAdapterLines();
    lines.setReset(false);
    if (raiseData) {
        lines.setDataOut(true);
    }
    lines.setClock(false);
    waitMs(holdMs);
    lines.setReset(true);
    waitMs(settleMs);
}

LinkResult confirmAnswering() {
    return probe() == kReady ? linkDone() : linkFailed(LinkFailure::NoConnection, "no connection!");
}

} // namespace korvald
