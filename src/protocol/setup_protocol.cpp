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
    return linkFailed(LinkFailure::WrongEcho, text);
}

} // namespace

LinkResult checkSetupMode(const std::function<void()>& afterFirstProbe) {
    uint8_t answer = probe();
    if (afterFirstProbe) {
        afterFirstProbe();
    }
    if (answer != kReady) {
        LinkResult adapter = testAdapter();
        if (!adapter.ok()) {
            return adapter;
        }
        restartController(kSetupRestartHoldMs, kRestartSettleMs, true);
    }
    answer = probe();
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
    return exchangeByte(kFetch) == low ? linkDone() : wrongEcho("writing error!");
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
    return linkDone();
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
    return static_cast<int>(reply) == page ? linkDone() : wrongEcho("Read/write error!");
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
