/*
 * Checks the setup protocol against a simulated adapter and controller. Most tests call ready() to
 * reach setup mode, run protocol calls or raw byte exchanges, and then compare the controller's
 * memory, its byte and restart counters, and the recorded events and message boxes. Faults set on
 * the simulation provoke the error paths. Hand-made exchanges leave out one wait at a time to show
 * that the command then fails.
 */
#include <gtest/gtest.h>

#include <vector>

#include "link/adapter_lines.h"
#include "protocol/setup_protocol.h"
#include "sim_fixture.h"
#include "ui/link_report.h"

namespace korvald {
namespace {

class ProtocolTest : public SimFixture {
  protected:
    // The base fixture builds the simulated world first; only then can the event callback be
    // attached to its controller.
    void SetUp() override {
        SimFixture::SetUp();
        world.controller.onEvent = [this](const sim::SimEvent& e) { events.push_back(e); };
    }
    // Brings the controller into setup mode the way every window action does.
    void ready() {
        ASSERT_TRUE(checkSetupMode().ok());
        // The check itself may leave boxes and events behind. Clearing them lets a test count just
        // what its own calls cause.
        dialogs.boxes.clear();
        events.clear();
    }
    std::vector<sim::SimEvent> events;
};

TEST_F(ProtocolTest, ReadyControllerIsProbedWithFourBytesAndNoRestart) {
    ready();
    // The counters run on from ready(), so the test compares differences and not totals.
    long bytes = world.controller.bytesExchanged();
    long resets = world.counters.resetChanges;
    EXPECT_TRUE(checkSetupMode().ok());
    // A ready controller is probed twice: 0xFE four times in all.
    EXPECT_EQ(world.controller.bytesExchanged() - bytes, 4);
    EXPECT_EQ(world.counters.resetChanges, resets);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ProtocolTest, FirstCheckRestartsIntoSetupMode) {
    EXPECT_TRUE(checkSetupMode().ok());
    EXPECT_EQ(world.controller.restarts(), 1);
    EXPECT_TRUE(world.controller.inSetupMode());
    EXPECT_TRUE(lineDriver().adapterVerified);
}

// One simulated fault and what both check functions must make of it. The restart count is the
// increase expected from a single check, not a running total.
struct CheckCase {
    const char* what;
    sim::AdapterState adapter;
    sim::ControllerMode controller;
    LinkFailure failure;
    const char* title;
    const char* text;
    long restarts;
};

TEST_F(ProtocolTest, CheckReportsEachFailure) {
    // A missing adapter is noticed before the controller is touched, hence no restart. In the
    // other two cases the adapter answers, so one restart is tried before the check gives up.
    const CheckCase cases[] = {
        {"no adapter", sim::AdapterState::Absent, sim::ControllerMode::Present,
         LinkFailure::NoAdapter, "Error", "No Adaptor found at COM2\n", 0},
        {"echoing device", sim::AdapterState::Present, sim::ControllerMode::Echo,
         LinkFailure::NotSupported, "ERROR!", "device not supported!", 1},
        {"no controller", sim::AdapterState::Present, sim::ControllerMode::Absent,
         LinkFailure::NoConnection, "ERROR!", "no connection!", 1},
    };
    for (const auto& c : cases) {
        long restarts = world.controller.restarts();
        world.adapter = c.adapter;
        world.controller.mode = c.controller;
        // The protocol only reports; the window side shows the box.
        LinkResult result = checkSetupMode();
        EXPECT_EQ(result.failure, c.failure) << c.what;
        EXPECT_EQ(result.text, c.text) << c.what;
        EXPECT_TRUE(dialogs.boxes.empty()) << c.what;
        EXPECT_EQ(world.controller.restarts() - restarts, c.restarts) << c.what;
        // Closing the port makes the second half start from the same state as the first, with the
        // adapter tested again.
        closeSerialPort();

        restarts = world.controller.restarts();
        // The same failure through the window side, which adds exactly one box and causes no
        // additional restart.
        EXPECT_FALSE(setupModeReady()) << c.what;
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.what;
        EXPECT_EQ(dialogs.boxes[0].title, c.title) << c.what;
        EXPECT_EQ(dialogs.boxes[0].text, c.text) << c.what;
        EXPECT_EQ(dialogs.boxes[0].owner, kNoWindow) << c.what;
        EXPECT_EQ(world.controller.restarts() - restarts, c.restarts) << c.what;
        closeSerialPort();
        dialogs.boxes.clear();
    }
}

TEST_F(ProtocolTest, FailedAdapterTestBlanksAndDisablesTheStatusField) {
    WindowTemplate t;
    t.title = "W";
    ControlSpec status;
    status.id = kStatusFieldId;
    status.kind = ControlKind::Edit;
    t.controls.push_back(status);
    struct Logic : WindowLogic {
        void onCommand(Win, int) override {}
    } logic;
    world.adapter = sim::AdapterState::Absent;
    // Runs in place of the user's input while runModal is active. It makes the window current, so
    // the failed check has a status field to act on, and then ends the window.
    dialogs.modalLoop = [&](Win w) {
        statusLine().currentWindow = w;
        // Filled and enabled beforehand, so the single space and the disabled state can only come
        // from the failed check.
        dialogs.setText(w, kStatusFieldId, "busy");
        EXPECT_FALSE(setupModeReady());
        EXPECT_EQ(dialogs.text(w, kStatusFieldId), " ");
        EXPECT_FALSE(dialogs.isEnabled(w, kStatusFieldId));
        dialogs.endWindow(w, 1);
    };
    dialogs.runModal(t, kNoWindow, logic);
}

TEST_F(ProtocolTest, CellsAreReadAndWrittenWithTheirEcho) {
    world.controller.eeprom[12] = 0x66;
    ready();
    EXPECT_EQ(readSetupCell(12), 0x66);
    EXPECT_EQ(writeSetupCell(9, 0x0E), 0);
    EXPECT_EQ(world.controller.eeprom[9], 0x0E);
    EXPECT_EQ(readSetupCell(9), 0x0E);
    // Only the low byte of a larger value is sent and compared.
    EXPECT_EQ(writeSetupCell(20, 0x1203), 0);
    EXPECT_EQ(world.controller.eeprom[20], 0x03);
    // Each cell call must cause one event, in call order. The last one carries 0x03, the low byte
    // of 0x1203.
    ASSERT_EQ(events.size(), 4u);
    const struct {
        sim::SimEvent::Kind kind;
        int cell;
        int value;
    } want[] = {{sim::SimEvent::CellRead, 12, 0x66},
                {sim::SimEvent::CellWrite, 9, 0x0E},
                {sim::SimEvent::CellRead, 9, 0x0E},
                {sim::SimEvent::CellWrite, 20, 0x03}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].kind, want[i].kind) << i;
        EXPECT_EQ(events[i].a, want[i].cell) << i;
        EXPECT_EQ(events[i].b, want[i].value) << i;
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ProtocolTest, WrongWriteEchoIsReported) {
    ready();
    world.controller.faults.cell = 26;
    // The same fault is seen on two levels: storeSetupCell only returns the failure, while
    // writeSetupCell shows it in a box and returns 1.
    LinkResult stored = storeSetupCell(26, 3);
    EXPECT_EQ(stored.failure, LinkFailure::WrongEcho);
    EXPECT_EQ(stored.text, "writing error!");
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(writeSetupCell(26, 3), 1);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "writing error!");
    EXPECT_EQ(dialogs.boxes[0].title, "Error!");
    EXPECT_EQ(dialogs.boxes[0].owner, kNoWindow);
}

TEST_F(ProtocolTest, PageIsSelectedLoadedAndWritten) {
    ready();
    selectPage(3);
    for (int i = 0; i < 64; ++i) {
        // Every offset gets a different value, up to 63 * 3 = 189, so a byte stored in the wrong
        // place is noticed. Page 3 begins at flash index 3 * 64 = 192.
        ASSERT_TRUE(loadPageByte(static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3)).ok()) << i;
    }
    EXPECT_TRUE(writePage(3).ok());
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(world.controller.flash[static_cast<std::size_t>(3 * 64 + i)], (i * 3) & 0xFF);
    }
    // Loading the 64 bytes raises no events; only the selection and the final write do.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, sim::SimEvent::PageSelect);
    EXPECT_EQ(events[1].kind, sim::SimEvent::PageWrite);
    EXPECT_TRUE(events[1].ok);
}

TEST_F(ProtocolTest, WrongOffsetEchoStopsBeforeTheTrailingByte) {
    // A serial port whose status inputs always read 0. Every reply bit is then the same, so a
    // reply byte can be 0x00 or 0xFF but never the offset 5 that the load expects.
    struct SilentSerial : SerialLines {
        int risingEdges = 0;
        bool rts = false;
        bool open(const std::string&) override { return true; }
        bool readSettings(SerialLineSettings&) override { return true; }
        bool writeSettings(const SerialLineSettings&) override { return true; }
        bool setReadTimeouts(uint32_t, uint32_t, uint32_t) override { return true; }
        void close() override {}
        bool setRts(bool on) override {
            // Counts only changes from low to high; setting RTS high again while it is high adds
            // nothing.
            risingEdges += on && !rts ? 1 : 0;
            rts = on;
            return true;
        }
        bool setDtr(bool) override { return true; }
        bool setBreak(bool) override { return true; }
        bool modemStatus(uint32_t& s) override {
            s = 0;
            return true;
        }
        std::string deviceFor(const std::string&) override { return ""; }
    } silent;
    platform().serial = &silent;
    EXPECT_FALSE(loadPageByte(5, 0x77).ok());
    // Eight rising edges make one byte, so 24 mean three bytes went out. The offset comes back
    // with the third, and the mismatch keeps the fourth from being sent.
    EXPECT_EQ(silent.risingEdges, 3 * 8);
}

TEST_F(ProtocolTest, FaultyPageByteAndPageWriteAreRefused) {
    ready();
    // Hits the second byte loaded: the first still passes, which shows that the refusal belongs to
    // one byte and not to the page.
    world.controller.faults.pageByte = 2;
    selectPage(1);
    EXPECT_TRUE(loadPageByte(0, 1).ok());
    EXPECT_FALSE(loadPageByte(1, 2).ok());
    // Clears the byte fault first, so that the refused write can only come from the page write
    // fault.
    world.controller.faults = {};
    world.controller.faults.pageWrite = 1;
    EXPECT_FALSE(writePage(1).ok());
}

TEST_F(ProtocolTest, PageAboveOneByteNeverMatchesTheReply) {
    ready();
    selectPage(256 + 4); // the controller sees page 4
    EXPECT_TRUE(loadPageByte(0, 0xAA).ok());
    // The controller replies with 4, which is compared with the full 260 and cannot match. The
    // write has still taken place, as the byte at 4 * 64 = 256 shows.
    EXPECT_FALSE(writePage(256 + 4).ok());
    EXPECT_EQ(world.controller.flash[4 * 64], 0xAA);
}

TEST_F(ProtocolTest, CommandsWithoutTheirWaitsFail) {
    world.controller.eeprom[7] = 0x42;
    ready();
    // Read without the pauses after "U" and the cell number.
    exchangeByte(0x55);
    exchangeByte(7);
    // A cell read takes three exchanges, and the value comes back with the third. Without the
    // pauses that reply is not the stored 0x42, though the same read with its waits succeeds
    // below.
    EXPECT_NE(exchangeByte(0x00), 0x42);
    ready();
    EXPECT_EQ(readSetupCell(7), 0x42);

    // Write without the EEPROM's time before the echo.
    waitMs(5);
    exchangeByte(0x56);
    waitMs(5);
    exchangeByte(7);
    waitMs(5);
    exchangeByte(0x11);
    // The echo is asked for at once, while the earlier pauses were all kept, so the missing EEPROM
    // time alone spoils it.
    EXPECT_NE(exchangeByte(0x00), 0x11);

    // Write right after the previous command, without the pause before "V".
    ready();
    // Remembered to show that the command was ignored altogether and not merely answered wrongly.
    const uint8_t kept = world.controller.eeprom[9];
    exchangeByte(0x56);
    waitMs(5);
    exchangeByte(9);
    waitMs(5);
    exchangeByte(0x22);
    // The EEPROM's time is granted here, which leaves the missing pause before the command as the
    // only cause.
    waitMs(25);
    EXPECT_NE(exchangeByte(0x00), 0x22);
    EXPECT_EQ(world.controller.eeprom[9], kept);

    // Page byte loaded before the page selection has settled.
    ready();
    exchangeByte(0x57);
    shortDelay(2);
    exchangeByte(0);
    // loadPageByte keeps its own pauses; it fails because the selection sent by hand just before
    // was not given time to settle.
    EXPECT_FALSE(loadPageByte(0, 0x5A).ok());

    // Page byte without the short pauses between the bytes.
    ready();
    selectPage(0);
    exchangeByte(0x59);
    exchangeByte(0);
    // The reply to the third byte should be the offset, here 0.
    EXPECT_NE(exchangeByte(0x5A), 0);

    // Page write without the programming time.
    ready();
    selectPage(2);
    ASSERT_TRUE(loadPageByte(0, 1).ok());
    shortDelay(2);
    exchangeByte(0x58);
    shortDelay(2);
    exchangeByte(0x55);
    shortDelay(2);
    exchangeByte(0x33);
    // A finished write would answer with the page number, 2.
    EXPECT_NE(exchangeByte(0x33), 2);
}

// The controller answers the given number of exchanges, then nothing: a read cut off before its
// last byte gives what an idle data-in line shows.
TEST_F(ProtocolTest, DroppedControllerAnswersNoMore) {
    world.controller.eeprom[12] = 0x66;
    // A cell read needs three exchanges. With three allowed the first read is complete and gives
    // 0x66; with two, the answer is cut off just before the value and reads 0x00.
    const std::pair<long, int> cases[] = {{3, 0x66}, {2, 0x00}, {0, 0x00}};
    for (const auto& [bytes, value] : cases) {
        // Must come before ready(): the limit left from the previous round would keep the
        // controller from answering the check.
        world.controller.resetFaults();
        ready();
        world.controller.faults.dropAfter = bytes;
        EXPECT_EQ(readSetupCell(12), value) << bytes;
        // The allowance is not renewed between reads, so the second one finds the controller
        // silent in all three cases.
        EXPECT_EQ(readSetupCell(12), 0x00) << bytes;
    }
}

TEST_F(ProtocolTest, RestartHoldsResetWithClockLowAndDataHigh) {
    ASSERT_TRUE(openSerialPort().ok());
    restartController(200, 1000, true);
    EXPECT_TRUE(world.controller.inSetupMode());
    // Data out is pulled low by hand and the next restart is told not to raise it, so the level at
    // release is what decides which program runs.
    serialAdapterLines().setDataOut(false);
    restartController(100, 1000, false);
    // Released with its data input low, the controller runs its motor program instead.
    EXPECT_FALSE(world.controller.inSetupMode());
    EXPECT_EQ(world.controller.restarts(), 2);
}

} // namespace
} // namespace korvald
