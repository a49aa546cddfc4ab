#include "protocol/setup_protocol.h"

#include "link/adapter_lines.h"
#include "link/byte_exchange.h"
#include "link/line_driver.h"
#include "link/link.h"
#include "protocol/commands.h"

#include <cstdio>
#include <utility>

namespace korvald {

using namespace setup;

namespace {

Transaction probeTransaction() {
    return std::move(Transaction().send(kProbe).send(kProbe));
}

uint8_t probe() {
    return runTransaction(probeTransaction()).last();
}

LinkResult wrongEcho(const char* text) {
    return linkFailed(portLost() ? LinkFailure::PortLost : LinkFailure::WrongEcho, text);
}

// A command that ran on a lost port fails with its own text even where the echo happened to
// match (a lost port reads 0).
LinkResult echoChecked(bool echoMatched, const char* text) {
    return echoMatched && !portLost() ? linkDone() : wrongEcho(text);
}

uint8_t readCellOnce(uint8_t cell) {
    Transaction t;
    t.send(kReadCell).ms(kCellByteWaitMs).ms(kCellByteWaitMs);
    t.send(cell).ms(kCellByteWaitMs);
    t.send(kFetch);
    return runTransaction(t).last();
}

// Silence after a restart on a USB-serial port may be the adapter's doing: some CH34x chips end
// a break by themselves after a fixed pulse, so the controller's reset is not kept released, and
// a status from a polled cache can lag the lines. Said beside the window's text.
void explainSilenceAfterRestart() {
    const PortTiming& timing = theLink().timing;
    std::string& reason = session().link.portReason;
    if (timing.driver == "ch341") {
        reason = "the controller did not answer after its restart. Some CH34x chips (ch341 "
                 "driver) cannot hold a break, so the controller's reset is not kept released, "
                 "and the chip may have reported its lines late; use an adapter with another chip "
                 "(FTDI, CP210x) or a built-in serial port";
    } else if (timing.portClass == PortClass::UsbCached) {
        reason = "the controller did not answer after its restart. If it is connected and "
                 "powered, the " +
                 portClassName(timing) +
                 " adapter may have reported its lines late; try again, or use an FTDI or CP210x "
                 "adapter or a built-in serial port";
    } else {
        return;
    }
    tellUser(reason);
}

} // namespace

LinkResult linkHeld() {
    return portLost() ? linkFailed(LinkFailure::PortLost, "COM-Init-Error!") : linkDone();
}

LinkResult linkHeld(LinkResult r) {
    return portLost() ? linkHeld() : r;
}

uint8_t probeAnswer() {
    return probe();
}

void pauseMs(uint32_t ms) {
    runTransaction(Transaction().ms(ms));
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
        return linkHeld();
    }
    bool restarted = false;
    if (answer != kReady) {
        LinkResult adapter = testAdapter();
        if (!adapter.ok()) {
            return adapter;
        }
        restartController(kSetupRestartHoldMs, kRestartSettleMs, true);
        restarted = true;
    }
    answer = probe();
    if (portLost()) {
        return linkHeld();
    }
    if (answer == kReady) {
        return linkDone();
    }
    if (restarted) {
        explainSilenceAfterRestart();
    }
    if (answer == kProbe) {
        return linkFailed(LinkFailure::NotSupported, "device not supported!");
    }
    return linkFailed(LinkFailure::NoConnection, "no connection!");
}

namespace {

// The check read of a cell: the same command again, not another step of the action's progress.
uint8_t readCellAgain(uint8_t cell) {
    bool& counting = session().progress.countsCommands;
    const bool was = counting;
    counting = false;
    LinkCalls& calls = theLink().calls;
    const long bytesBefore = calls.bytes;
    const uint8_t value = readCellOnce(cell);
    ++calls.cellsReadAgain;
    calls.bytesReadAgain += calls.bytes - bytesBefore;
    counting = was;
    return value;
}

} // namespace

uint8_t readSetupCell(uint8_t cell) {
    uint8_t value = readCellOnce(cell);
    if (readsTwice(theLink().timing) && !portLost() && readCellAgain(cell) != value) {
        // Two reads of one cell that differ: the port showed a stale level, and no value read
        // through it can be trusted.
        latchPortLost(portClassName(theLink().timing) +
                      " adapter: cell read twice gave two values; its status lags the lines "
                      "more than measured. Try again, or use an FTDI or CP210x adapter or a "
                      "built-in serial port");
        return 0;
    }
    return portLost() ? 0 : value;
}

LinkResult storeSetupCell(uint8_t cell, uint32_t value) {
    auto low = static_cast<uint8_t>(value & 0xFF);
    Transaction t;
    t.ms(kCellByteWaitMs).send(kWriteCell);
    t.ms(kCellByteWaitMs).send(cell);
    t.ms(kCellByteWaitMs).send(low);
    t.ms(kCellByteWaitMs).ms(kCellStoreWaitMs);
    t.send(kFetch);
    return echoChecked(runTransaction(t).last() == low, "writing error!");
}

void selectPage(int page) {
    Transaction t;
    t.unanswered().send(kSelectPage).units(kPageByteGapUnits);
    t.send(static_cast<uint8_t>(page & 0xFF)).ms(kPageSelectWaitMs);
    runTransaction(t);
}

LinkResult loadPageByte(uint8_t offset, uint8_t value) {
    Transaction t;
    t.send(kLoadPageByte).units(kPageByteGapUnits);
    t.send(offset).units(kPageByteGapUnits);
    t.send(value);
    if (runTransaction(t).last() != offset) {
        return wrongEcho("Read/write error!");
    }
    Transaction fetch;
    fetch.units(kPageByteGapUnits).send(kFetch);
    if (runTransaction(fetch).last() != value) {
        return wrongEcho("Read/write error!");
    }
    runTransaction(Transaction().units(kPageByteGapUnits));
    return echoChecked(true, "Read/write error!");
}

LinkResult writePage(int page) {
    Transaction t;
    t.units(kPageByteGapUnits).send(kWritePage);
    t.units(kPageByteGapUnits).send(kWritePageKey1);
    t.units(kPageByteGapUnits).send(kWritePageKey2);
    t.ms(kPageProgramWaitMs);
    // The reply is clocked out by repeating the last key byte.
    t.send(kWritePageKey2).units(kPageByteGapUnits);
    uint8_t reply = runTransaction(t).last();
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

LinkResult readHeld() {
    if (!linkHeld().ok()) {
        return linkHeld();
    }
    // Lost in the probe itself, the port is what failed, not the controller.
    return linkHeld(confirmAnswering());
}

} // namespace korvald
