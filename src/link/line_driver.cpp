#include "link/line_driver.h"

#include <algorithm>
#include <cstdio>

#include "common/format.h"
#include "link/adapter_lines.h"
#include "link/batch_link.h"
#include "platform/platform.h"

namespace korvald {

namespace {

void driverMissing() {
    if (session().link.notices != nullptr) {
        session().link.notices->driverAccessFailed();
    }
}

LinkResult failed(LinkFailure failure, std::string text) {
    errorText() = text;
    return linkFailed(failure, std::move(text));
}

bool dsrOn() {
    return serialLineOn(kModemDsrOn);
}

// Waits shorter than this spin: a sleep costs about as much on its own.
constexpr uint64_t kSleepWorthUs = 200;
// A delay unit on a USB-serial port: the controller needs microseconds, and the calls around
// it take a millisecond each, so the unit's exact length hardly shows.
constexpr uint64_t kUsbUnitUs = 20;
// Whether the status lags is seen from this many DTR toggles, the first made as soon as the last
// was seen (on a polled status just after a poll, so the first query shows the old level), each
// next a step later: a query that comes late after each change (a slow call, the browser's round
// trip) would find a fast poll done now and then, but not on every phase of it.
constexpr int kDetectToggles = 12;
constexpr uint64_t kDetectStepUs = 370;
constexpr uint64_t kDetectSpanUs = 4000;
// Toggles of the sweep across the poll's phase, once the status is seen to be polled.
constexpr int kSweepToggles = 24;
// Queries of a toggle further apart than this were held up by the machine, not the port: the
// toggle is made again, up to this many times in all.
constexpr uint64_t kHeldUpUs = 400;
constexpr int kHeldUpTries = 4;
// A wait longer than a slice wakes after each to let the front end redraw; not within the
// margin of its end, so that a slow redraw does not lengthen it.
constexpr uint32_t kBusySliceMs = 20;
constexpr uint32_t kBusyMarginMs = 30;
// DSR later than this after DTR: the port cannot clock the adapter (its adapter test waits 150).
constexpr uint64_t kSettleBoundUs = 100000;

void waitUntilUs(uint64_t deadlineUs) {
    TickCounter& ticks = *platform().ticks;
    uint64_t now = ticks.nowUs();
    if (deadlineUs > now + kSleepWorthUs) {
        ticks.sleepUntilUs(deadlineUs);
    }
    while (ticks.nowUs() < deadlineUs) {
    }
}

LinkResult portRefused(const std::string& reason) {
    session().link.portReason = reason;
    tellUser("COM-Init-Error!: " + reason);
    return failed(LinkFailure::PortRefused, "COM-Init-Error!");
}

std::string deviceText() {
    std::string device = platform().serial->deviceFor(adapterPort().deviceName);
    return device.empty() ? adapterPort().deviceName : device;
}

// DSR straight from the port, without the settle fence; -1 when the query failed.
int rawDsr() {
    uint32_t status = 0;
    ++theLink().calls.statusReads;
    if (!platform().serial->modemStatus(status)) {
        return -1;
    }
    return (status & kModemDsrOn) != 0 ? 1 : 0;
}

// The shortest a status query and a DTR change have taken so far in one measurement: a call
// that takes longer by more than kHeldUpUs was the program held up, not the port.
struct CallFloor {
    uint64_t queryUs = UINT64_MAX;
    uint64_t changeUs = UINT64_MAX;
    // How far `tookUs` is beyond the shortest seen, which it may become.
    static uint64_t beyond(uint64_t& shortest, uint64_t tookUs) {
        shortest = std::min(shortest, tookUs);
        return tookUs - shortest;
    }
};

// Polls DSR until it shows on; the time from the end of the line change to the start of the
// query that saw it, or kSettleBoundUs + 1 when it never did; -1 when the port failed. `stale`
// tells whether the first query after the change still showed the old level, `heldUpUs` the
// longest the program was held up: between two queries, or inside one beyond the port's time.
int64_t dsrFollows(bool on, uint64_t changedUs, bool& stale, uint64_t& heldUpUs, CallFloor& floor) {
    TickCounter& ticks = *platform().ticks;
    stale = false;
    uint64_t answered = changedUs;
    while (true) {
        uint64_t asked = ticks.nowUs();
        // The queries follow each other at once: a gap is the program held up, which makes the
        // lag look longer than the port's.
        heldUpUs = std::max(heldUpUs, asked - answered);
        int dsr = rawDsr();
        answered = ticks.nowUs();
        const uint64_t beyond = CallFloor::beyond(floor.queryUs, answered - asked);
        if (dsr < 0) {
            return -1;
        }
        if ((dsr == 1) == on) {
            return static_cast<int64_t>(asked - changedUs);
        }
        // Held up in a query that showed the old level, the next query comes late.
        heldUpUs = std::max(heldUpUs, beyond);
        stale = true;
        if (asked - changedUs > kSettleBoundUs) {
            return static_cast<int64_t>(kSettleBoundUs + 1);
        }
    }
}

// How long a USB-serial port's status lags its lines, from the adapter's own DTR-to-DSR loop.
// A port without a working loop keeps the bound as its settle time and leaves it to the adapter
// test to say so; a loop that works only sometimes or too slowly is refused. `fresh` ends true
// only where the loop worked and every query right after a toggle already showed it.
LinkResult measureSettle(PortTiming& timing, bool& fresh) {
    SerialLines& serial = *platform().serial;
    TickCounter& ticks = *platform().ticks;
    fresh = false;
    bool staleSeen = false;
    // DTR set, then the lag until DSR shows it; -1 when the port failed.
    uint64_t heldUpUs = 0;
    CallFloor floor;
    auto lagAfterDtr = [&](bool on) {
        bool stale = false;
        heldUpUs = 0;
        const uint64_t askedUs = ticks.nowUs();
        if (!serial.setDtr(on)) {
            return int64_t{-1};
        }
        const uint64_t changedUs = ticks.nowUs();
        const uint64_t changeBeyond = CallFloor::beyond(floor.changeUs, changedUs - askedUs);
        const int64_t lag = dsrFollows(on, changedUs, stale, heldUpUs, floor);
        // Held up after the change, a lag would look shorter than the port's; only a lag the
        // port made (the first query late) is taken, so only then does it matter.
        if (stale) {
            heldUpUs = std::max(heldUpUs, changeBeyond);
        }
        staleSeen = staleSeen || stale;
        return lag;
    };
    auto portFailed = [] {
        return portRefused(deviceText() + ": the port failed while its lines were measured");
    };
    timing.settleUs = kSettleBoundUs;
    int64_t dropped = lagAfterDtr(false);
    if (dropped < 0) {
        return portFailed();
    }
    if (dropped > static_cast<int64_t>(kSettleBoundUs)) {
        return linkDone(); // DSR stuck on: no adapter to measure
    }
    int64_t worst = 0;
    int toggles = 0;  // DTR changes made, each the other way
    int measured = 0; // lags taken
    // One toggle `delayUs` after the last was seen; false once the port has been refused or
    // there is no adapter (then `result` says which).
    LinkResult result = linkDone();
    auto toggle = [&](uint64_t delayUs) {
        // The toggles on a slow chip take 0.1 s; the window may redraw between them, which
        // only moves the next toggle to another phase of the poll.
        tellStillBusy();
        ++measured;
        int64_t lag = 0;
        // A toggle whose queries were held up (the machine busy elsewhere) is made again.
        for (int tries = 0; tries < kHeldUpTries; ++tries) {
            waitUntilUs(ticks.nowUs() + delayUs);
            lag = lagAfterDtr(toggles % 2 == 0);
            ++toggles;
            if (lag < 0 || heldUpUs <= kHeldUpUs) {
                break;
            }
        }
        if (lag < 0) {
            result = portFailed();
            return false;
        }
        if (lag > static_cast<int64_t>(kSettleBoundUs)) {
            // DSR never follows: no adapter to measure, which the adapter test then says.
            result = measured == 1 ? linkDone()
                                   : portRefused(formatText(
                                         "%s (%s): DSR followed DTR only now and then (not within "
                                         "%d ms); the adapter's lines cannot be read reliably "
                                         "through this port. Use another port or adapter",
                                         deviceText().c_str(), timing.driver.c_str(),
                                         static_cast<int>(kSettleBoundUs / 1000)));
            return false;
        }
        worst = std::max(worst, lag);
        return true;
    };
    for (int i = 0; i < kDetectToggles; ++i) {
        if (!toggle((static_cast<uint64_t>(i) * kDetectStepUs) % kDetectSpanUs)) {
            return result;
        }
    }
    if (staleSeen) {
        // A polled status: the first toggle came just after a poll plus the calls' own time, so
        // the lag seen is at least the period less that time. Sweep the toggle across a period
        // and a half of it in fine steps: one lands just after a poll and waits the whole period.
        const auto span = static_cast<uint64_t>(worst) + static_cast<uint64_t>(worst) / 2;
        for (int i = 0; i < kSweepToggles; ++i) {
            if (!toggle(span * static_cast<uint64_t>(i) / kSweepToggles)) {
                return result;
            }
        }
    }
    if (!serial.setDtr(false)) {
        return portFailed();
    }
    theLink().lines.dtr = 0;
    theLink().lines.lastChangeUs = ticks.nowUs();
    // A status that showed every toggle at the first query needs no wait. A polled one waits
    // its period, an eighth more for the sweep's step (a sixteenth of it) and a poll that comes
    // late under load, and a little for the query itself.
    auto w = static_cast<uint64_t>(worst);
    timing.settleUs = !staleSeen || w == 0 ? 0 : w + w / 8 + 100;
    fresh = !staleSeen;
    return linkDone();
}

// With the controller held in reset its output is off, so CTS, the adapter's data line, must
// read off within the measured lag; one that stays on (a driver that reports it always on) would
// make every bit a 1. A port whose CTS does follow is left with the reset held, as opened.
LinkResult ctsFollowsTheAdapter(const PortTiming& timing) {
    SerialLines& serial = *platform().serial;
    TickCounter& ticks = *platform().ticks;
    if (!serial.setBreak(false)) {
        return portRefused(deviceText() + ": the port failed while its lines were measured");
    }
    Link& link = theLink();
    link.lines.brk = 0;
    link.lines.lastChangeUs = ticks.nowUs();
    waitUntilUs(link.lines.lastChangeUs + timing.settleUs);
    while (true) {
        uint64_t asked = ticks.nowUs();
        uint32_t status = 0;
        ++link.calls.statusReads;
        if (!serial.modemStatus(status)) {
            return portRefused(deviceText() + ": the port failed while its lines were measured");
        }
        if ((status & kModemCtsOn) == 0) {
            return linkDone();
        }
        if (asked - link.lines.lastChangeUs > kSettleBoundUs) {
            return portRefused(formatText(
                "%s (%s): CTS, the adapter's data line from the controller, stays on while the "
                "controller is held in reset, so the controller cannot be heard through this port. "
                "Use the adapter on a built-in serial port or on a USB-serial cable with an FTDI, "
                "CP210x, CH340 or PL2303 chip",
                deviceText().c_str(), timing.driver.c_str()));
        }
    }
}

// The port's class from its driver: a USB-serial port gets its delay unit in time and its
// settle time measured; cdc_acm cannot read the adapter's data line at all.
LinkResult classifyOpenedPort(const std::string& driver) {
    Link& link = theLink();
    PortTiming timing;
    timing.driver = driver;
    timing.portClass = classifyPort(driver, deviceText());
    link.lines = KnownLines{};
    if (timedInMicroseconds(timing)) {
        timing.unitUs = kUsbUnitUs;
        bool fresh = false;
        LinkCalls& calls = link.calls;
        const uint64_t startUs = platform().ticks->nowUs();
        const long readsBefore = calls.statusReads;
        LinkResult measured = measureSettle(timing, fresh);
        calls.measureUs += platform().ticks->nowUs() - startUs;
        calls.measureReads += calls.statusReads - readsBefore;
        if (!measured.ok()) {
            return measured;
        }
        if (measuredAtOpen(driver)) {
            // The system's driver may answer from the chip's last packet: only a status seen
            // fresh on every toggle is trusted as fresh.
            timing.portClass = fresh ? PortClass::UsbFresh : PortClass::UsbCached;
            LinkResult cts = ctsFollowsTheAdapter(timing);
            if (!cts.ok()) {
                return cts;
            }
            // A sample needs no settle wait on a fresh status, only the changes before it, which
            // the port keeps in order; each USB transfer outlasts a delay unit, so changes sent
            // ahead still reach the chip at least a unit apart.
            if (fresh && timing.settleUs == 0 && timing.driver != kBuiltInWebDriver) {
                platform().serial->sendLinesAhead(true);
            }
        }
    }
    link.timing = timing;
    return linkDone();
}

LinkResult noAdapter() {
    return failed(LinkFailure::NoAdapter,
                  formatText("No Adaptor found at %s\n", adapterPort().name.c_str()));
}

} // namespace

void tellUser(const std::string& line) {
    if (!session().link.quiet) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

void detectPortAccess() {
    // No operating system we run on lets a process execute port instructions itself, so the
    // only question is whether the kernel's parallel-port driver can be reached.
    bool driverLoaded = platform().parallel != nullptr && platform().parallel->driverPresent();
    portAccess() = driverLoaded ? PortAccess::Driver : PortAccess::None;
}

LinkResult openSerialPort() {
    LineDriver& d = lineDriver();
    if (d.serialOpen) {
        return linkDone();
    }
    SerialLines& serial = *platform().serial;
    std::string driver = serial.driverOf(adapterPort().deviceName);
    if (classifyPort(driver, deviceText()) == PortClass::CdcAcm) {
        // Refused before the port is touched: opening it would already move DTR.
        return portRefused(
            deviceText() +
            ": its driver (cdc_acm) does not report CTS, the adapter's data line, so the "
            "controller cannot be heard through it. Use the adapter on a built-in serial port or "
            "on a USB-serial cable with an FTDI, CP210x, CH340 or PL2303 chip");
    }
    if (session().link.batchAllowed && platform().bitbang != nullptr) {
        std::string device = deviceText();
        std::string why;
        if (platform().bitbang->offers(device, why)) {
            if (openBatchLink(device, why)) {
                Link& link = theLink();
                link.portLost = false;
                link.lines = KnownLines{};
                link.timing = PortTiming{};
                link.timing.portClass = PortClass::UsbFresh;
                link.timing.driver = driver;
                link.timing.batch = true;
                session().link.portReason.clear();
                d.modemStatus = 0;
                d.serialOpen = true;
                tellUser(device +
                         ": FTDI chip in synchronous bit-bang: whole commands per USB transfer");
                return linkDone();
            }
            tellUser(device + ": bit-bang not used (" + why + "); the port is driven call by call");
        }
    }
    if (!serial.open(adapterPort().deviceName)) {
        session().link.portReason = serial.openFailure();
        if (!session().link.portReason.empty()) {
            tellUser("COM-Init-Error!: " + session().link.portReason);
        }
        return failed(LinkFailure::PortInit, "COM-Init-Error!");
    }
    theLink().portLost = false;
    session().link.portReason.clear();
    d.modemStatus = 0;
    SerialLineSettings settings;
    if (!serial.readSettings(settings)) {
        return failed(LinkFailure::PortSettingsRead, "Kann COM-Port Einstellung nicht lesen.");
    }
    settings.baud = 9600;
    settings.dataBits = 8;
    settings.parity = 'N';
    settings.stopBits = 1;
    if (!serial.writeSettings(settings)) {
        return failed(LinkFailure::PortSettingsWrite, "Kann COM-Port Einstellung nicht schreiben.");
    }
    if (!serial.setReadTimeouts(3, 0, 5)) {
        return failed(LinkFailure::PortTimeouts, "Kann TIMEOUTS nicht schreiben.");
    }
    LinkResult classified = classifyOpenedPort(driver);
    if (!classified.ok()) {
        serial.close();
        return classified;
    }
    d.serialOpen = true;
    return linkDone();
}

void closeSerialPort() {
    if (theLink().timing.batch) {
        closeBatchLink();
        theLink().timing = PortTiming{};
    }
    platform().serial->close();
    lineDriver().serialOpen = false;
    lineDriver().modemStatus = 0;
}

void latchPortLost(std::string why) {
    LinkState& link = session().link;
    // A call on a port not open yet fails as it always did; only an open port can be lost.
    if (theLink().portLost || !lineDriver().serialOpen) {
        return;
    }
    theLink().portLost = true;
    if (why.empty()) {
        const std::string said = platform().serial->callFailure();
        why = said.empty() ? "port lost" : "port lost (" + said + ")";
    }
    link.portReason = deviceText() + ": " + why;
    tellUser(link.portReason);
    errorText() = "COM-Init-Error!";
    closeSerialPort();
    lineDriver().adapterVerified = false;
    lineDriver().modemStatus = 0;
}

bool serialLineOn(uint32_t mask) {
    if (portLost()) {
        return false;
    }
    const Link& link = theLink();
    if (link.timing.batch) {
        bool on = batchSample((mask & kModemCtsOn) != 0 ? pins::kCts : pins::kDsr);
        if (portLost()) {
            return false;
        }
        lineDriver().modemStatus = on ? mask : 0;
        return on;
    }
    LinkCalls& calls = theLink().calls;
    if (link.timing.settleUs > 0) {
        // A sample before the port shows the last line change would be the old level.
        const uint64_t until = link.lines.lastChangeUs + link.timing.settleUs;
        const uint64_t now = platform().ticks->nowUs();
        calls.settleWaitUs += until > now ? until - now : 0;
        waitUntilUs(until);
    }
    uint32_t status = 0;
    calls.statusReads += lineDriver().serialOpen ? 1 : 0;
    if (!platform().serial->modemStatus(status)) {
        latchPortLost();
        return false;
    }
    lineDriver().modemStatus = status;
    return (status & mask) != 0;
}

LinkResult testAdapter() {
    if (!adapterPort().isSerial) {
        return linkDone();
    }
    LinkResult opened = openSerialPort();
    if (!opened.ok()) {
        return opened;
    }
    LineDriver& d = lineDriver();
    d.adapterVerified = false;
    AdapterLines& lines = serialAdapterLines();
    // A port lost on the way reads DSR off: that is neither "no adapter" nor a passed test.
    auto lost = [] { return failed(LinkFailure::PortLost, "COM-Init-Error!"); };
    lines.setDataOut(true);
    waitMs(150);
    if (!dsrOn()) {
        return portLost() ? lost() : noAdapter();
    }
    lines.setDataOut(false);
    waitMs(150);
    if (dsrOn()) {
        return noAdapter();
    }
    if (portLost()) {
        return lost();
    }
    d.adapterVerified = true;
    return linkDone();
}

void writeDataRegister() {
    // Bits 2 and 4 to 7 of the data register are always written as 0.
    auto value = static_cast<uint16_t>(lineDriver().dataLatch & 0x0B);
    if (platform().parallel == nullptr ||
        !platform().parallel->write16(adapterPort().baseAddress, value)) {
        driverMissing();
    }
}

void readParallel() {
    uint16_t value = 0;
    if (platform().parallel == nullptr ||
        !platform().parallel->read16(adapterPort().baseAddress, value)) {
        driverMissing();
        return;
    }
    lineDriver().lastRead = value;
}

void drainLines() {
    if (adapterPort().isSerial && lineDriver().serialOpen && !portLost() &&
        !platform().serial->drain()) {
        latchPortLost();
    }
}

void waitMs(uint32_t n) {
    // The wait starts once the lines stand as set.
    if (theLink().timing.batch) {
        batchFlush();
    } else {
        drainLines();
    }
    TickCounter& ticks = *platform().ticks;
    uint32_t start = ticks.now();
    (void)ticks.now();
    if (n == 0) {
        return;
    }
    theLink().calls.waitMs += n;
    ++theLink().calls.waits;
    // Sleep to the deadline, then count ticks as before: a counter that woke early (or cannot
    // sleep) still holds the wait to its full length. A long wait wakes now and then for the
    // front end, never so close to its end that the wait could grow.
    while (platform().busy != nullptr && n > kBusySliceMs + kBusyMarginMs &&
           static_cast<uint32_t>(ticks.now() - start) + kBusySliceMs + kBusyMarginMs < n) {
        ticks.sleepUntil(ticks.now() + kBusySliceMs);
        tellStillBusy();
    }
    ticks.sleepUntil(start + n);
    while (static_cast<uint32_t>(ticks.now() - start) < n) {
    }
}

void shortDelay(int32_t n) {
    if (n == 0) {
        n = 1;
    }
    const PortTiming& timing = theLink().timing;
    if (adapterPort().isSerial && timing.batch) {
        batchHoldUnits(n);
        return;
    }
    if (adapterPort().isSerial && timedInMicroseconds(timing)) {
        // A status query here costs a USB transfer or shows a cached level: time, not samples.
        if (n > 0) {
            theLink().calls.unitWaitUs += static_cast<uint64_t>(n) * timing.unitUs;
            waitUntilUs(platform().ticks->nowUs() + static_cast<uint64_t>(n) * timing.unitUs);
        }
        return;
    }
    int64_t samples = static_cast<int64_t>(n) * 5;
    if (adapterPort().isSerial && lineDriver().serialOpen && samples > 0) {
        theLink().calls.unitSamples += static_cast<long>(samples);
    }
    AdapterLines& lines = adapterLines();
    for (int64_t i = 0; i < samples; ++i) {
        (void)lines.dataIn();
    }
}

} // namespace korvald
