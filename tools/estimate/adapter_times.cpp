#include "estimate/adapter_times.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "controller/cell_map.h"
#include "link/adapter_lines.h"
#include "link/batch_link.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "protocol/commands.h"
#include "protocol/setup_protocol.h"
#include "settings/settings_reader.h"
#include "ui/config_file.h"
#include "update/firmware_update.h"
#include "update/update_file.h"

namespace korvald {

namespace {

namespace fs = std::filesystem;

constexpr int kUpdatePages = static_cast<int>(kPageCount);
constexpr int kMeasureRounds = 200;
// The link's settle time is the worst lag seen, half again, and this for the query itself.
constexpr double kSettleSlackUs = 100;
constexpr double kSettleFactor = 1.5;

double secondsOf(uint64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

// What the caller had when an estimate began: its services, its session (its open port among
// them) and its working directory, all put back on every way out.
class CallersState {
  public:
    CallersState() : platform_(platform()), session_(std::move(session())) {
        std::error_code ec;
        home_ = fs::current_path(ec);
        resetSession();
    }
    CallersState(const CallersState&) = delete;
    CallersState& operator=(const CallersState&) = delete;
    ~CallersState() {
        platform() = platform_;
        session() = std::move(session_);
        if (!home_.empty()) {
            std::error_code ec;
            fs::current_path(home_, ec);
        }
    }

    // Whether the caller lets the link take an FTDI chip into bit-bang: the estimate does as it.
    bool batchAllowed() const { return session_.link.batchAllowed; }

  private:
    Platform platform_;
    Session session_;
    fs::path home_;
};

// A fresh session on a fresh world: the controller outside its setup mode, the adapter on COM2.
void enter(sim::SimWorld& world, bool batchAllowed) {
    resetSession();
    session().link.batchAllowed = batchAllowed;
    session().link.quiet = true; // the user's port speaks, not its stand-in
    platform() = Platform{};
    world.install();
    world.plugInto("COM2");
    AdapterPort& port = adapterPort();
    port.name = "COM2";
    port.deviceName = "COM2";
    port.isSerial = true;
}

void enterParallel(sim::SimWorld& world) {
    enter(world, false);
    world.parallelDriver = true;
    AdapterPort& port = adapterPort();
    port.name = "0378";
    port.isSerial = false;
    port.baseAddress = 0x378;
}

void fail(AdapterTimes& out, const LinkResult& r) {
    const std::string& why = session().link.portReason;
    out.outcome = r.failure == LinkFailure::PortRefused ? AdapterTimes::Outcome::Refused
                                                        : AdapterTimes::Outcome::Failed;
    out.reason = why.empty() ? r.text : r.text + ": " + why;
    while (!out.reason.empty() && out.reason.back() == '\n') {
        out.reason.pop_back();
    }
}

void failWith(AdapterTimes& out, const std::string& text) {
    out.outcome = AdapterTimes::Outcome::Failed;
    out.reason = text;
}

uint8_t recordData(uint32_t address) {
    return static_cast<uint8_t>(address * 13 + address / 256);
}

// The first `pages` pages of program memory, every byte of them.
std::vector<UpdateRecord> firmwarePages(int pages) {
    std::vector<UpdateRecord> records;
    for (uint32_t a = 0; a < static_cast<uint32_t>(pages) * kPageSize; ++a) {
        records.push_back({static_cast<uint16_t>(a), recordData(a)});
    }
    return records;
}

bool flashHolds(const sim::SimWorld& world, const std::vector<UpdateRecord>& records) {
    return std::all_of(records.begin(), records.end(), [&](const UpdateRecord& r) {
        return world.controller.flash[r.address] == r.data;
    });
}

// A temporary start directory for the update file, removed again with everything in it.
class UpdateFolder {
  public:
    UpdateFolder() {
        std::string pattern = (fs::temp_directory_path() / "korvald-estimate-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    UpdateFolder(const UpdateFolder&) = delete;
    UpdateFolder& operator=(const UpdateFolder&) = delete;
    ~UpdateFolder() {
        if (path_.empty()) {
            return;
        }
        std::error_code ec;
        fs::current_path(path_.parent_path(), ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The update's questions answered yes, its boxes and failures kept, the pages timed.
class SimulatedUpdateView : public FileUpdateView {
  public:
    SimulatedUpdateView(sim::SimWorld& world, std::string path)
        : FileUpdateView(std::move(path)), world_(world) {}
    void box(const std::string& text, const std::string&) override {
        if (message.empty()) {
            message = text;
        }
    }
    bool ask(const std::string&) override { return true; }
    bool setupModeReady() override {
        LinkResult r = checkSetupMode();
        if (!r.ok()) {
            failure = r;
        }
        return r.ok();
    }
    void reportFailure() override { box(errorText(), ""); }
    bool linkHeldOrShown() override {
        if (linkHeld().ok()) {
            return true;
        }
        failure = linkHeld();
        return false;
    }
    void progress(std::size_t done, std::size_t) override {
        if (done == 0) {
            firstNs = world_.nowNs();
            firstCalls = theLink().calls;
        }
        lastNs = world_.nowNs();
        lastCalls = theLink().calls;
        pagesDone = done;
    }

    LinkResult failure;
    std::string message;
    uint64_t firstNs = 0;
    uint64_t lastNs = 0;
    LinkCalls firstCalls;
    LinkCalls lastCalls;
    std::size_t pagesDone = 0;

  private:
    sim::SimWorld& world_;
};

// The run of `pages` pages, then the rest of the 16 KiB at the same time a page: every page is
// the same 64 records and the same two waits. A whole 16 KiB update takes 2.5 s of processor
// time a class in the sanitizer build, too long to run for every class on every test run; from
// eight pages the figure comes within 0.1 % of the whole run's.
void extrapolate(AdapterTimes& out, uint64_t runNs, uint64_t pagesNs, int pages) {
    out.pagesRun = pages;
    out.runSeconds = secondsOf(runNs);
    out.pageSeconds = secondsOf(pagesNs) / pages;
    out.updateSeconds = out.runSeconds + out.pageSeconds * (kUpdatePages - pages);
}

// The longest stretch of simulated time between two moments at which a window could handle its
// events (the link's calls to the busy listener).
struct GapWatch : BusyListener {
    explicit GapWatch(sim::SimWorld& w) : world(w), last(w.nowNs()) { platform().busy = this; }
    ~GapWatch() override { platform().busy = nullptr; }
    GapWatch(const GapWatch&) = delete;
    GapWatch& operator=(const GapWatch&) = delete;
    void stillBusy() override {
        const uint64_t now = world.nowNs();
        longestNs = std::max(longestNs, now - last);
        last = now;
    }
    double longestMs() {
        stillBusy(); // the stretch up to the end counts too
        return static_cast<double>(longestNs) / 1e6;
    }
    sim::SimWorld& world;
    uint64_t last;
    uint64_t longestNs = 0;
};

void runRead(const sim::ChipModel& chip, bool batchAllowed, AdapterTimes& out) {
    sim::SimWorld world(sim::ClockMode::Virtual);
    world.chip = chip;
    enter(world, batchAllowed);
    GapWatch gaps(world);
    uint64_t start = world.nowNs();
    const LinkCalls before = theLink().calls;
    SettingsReading r = readSettingsLines(SettingsBlock::Active);
    uint64_t end = world.nowNs();
    out.readCalls = callsBetween(before, theLink().calls);
    out.settleUs = theLink().timing.settleUs;
    out.longestReadGapMs = gaps.longestMs();
    closeSerialPort();
    if (!r.result.ok()) {
        fail(out, r.result);
        return;
    }
    out.readSeconds = secondsOf(end - start);
}

void runUpdate(const sim::ChipModel& chip, bool batchAllowed, int pages, AdapterTimes& out) {
    UpdateFolder folder;
    std::error_code ec;
    if (folder.path().empty() || (fs::current_path(folder.path(), ec), ec)) {
        failWith(out, "no temporary folder for the update file");
        return;
    }
    sim::SimWorld world(sim::ClockMode::Virtual);
    world.chip = chip;
    enter(world, batchAllowed);
    recordStartDirectory();
    // A name the default controller (version 40.12) takes.
    const fs::path file = folder.path() / "V4012-4013.upd";
    const std::vector<UpdateRecord> records = firmwarePages(pages);
    {
        std::ofstream text(file, std::ios::binary | std::ios::trunc);
        for (const UpdateRecord& r : records) {
            text << plainRecordLine(r) << "\r\n";
        }
        if (!text.flush()) {
            failWith(out, "the update file could not be written");
            return;
        }
    }
    SimulatedUpdateView view(world, file.string());
    GapWatch gaps(world);
    uint64_t start = world.nowNs();
    bool done = runFirmwareUpdate(view);
    uint64_t end = world.nowNs();
    out.longestUpdateGapMs = gaps.longestMs();
    closeSerialPort();
    if (!done) {
        if (!view.failure.ok()) {
            fail(out, view.failure);
        } else {
            failWith(out, view.message.empty() ? "the update stopped" : view.message);
        }
        return;
    }
    if (view.pagesDone != static_cast<std::size_t>(pages) || !flashHolds(world, records)) {
        failWith(out, "the update ended OK without programming every record");
        return;
    }
    extrapolate(out, end - start, view.lastNs - view.firstNs, pages);
    out.pageCalls = callsBetween(view.firstCalls, view.lastCalls);
}

// The Read's commands as the serial Read sends them once its restart is done: the probes, the
// identity cells, the active set's cells, the closing probe.
LinkResult readOverParallel() {
    probeAnswer();
    LinkResult r = checkSetupMode();
    if (!r.ok()) {
        return r;
    }
    auto cell = [](int c) { return readSetupCell(static_cast<uint8_t>(c)); };
    if (cell(cells::kSetupMarker) != kSetupMarkerValue) {
        return linkFailed(LinkFailure::NoConnection, "the controller is not set up");
    }
    uint16_t version = versionWord(cell(cells::kVersionHigh), cell(cells::kVersionLow));
    (void)cell(cells::kFeatureByte);
    (void)cell(cells::kFormatLevel);
    int clock = cell(cells::kClock);
    const BlockCells read = readBlockCells(SettingsBlock::Active);
    (void)settingsLinesFromCells(SettingsBlock::Active, std::cref(read), version, clock);
    return readHeld();
}

// The update's page loop: a page selected, its bytes loaded, the page programmed.
LinkResult pagesOverParallel(const std::vector<UpdateRecord>& records) {
    int page = -1;
    for (const UpdateRecord& r : records) {
        auto p = static_cast<int>(r.address / kPageSize);
        if (p != page) {
            if (page >= 0 && !writePage(page).ok()) {
                return linkFailed(LinkFailure::WrongEcho, "Read/write error!");
            }
            page = p;
            selectPage(page);
        }
        if (!loadPageByte(static_cast<uint8_t>(r.address % kPageSize), r.data).ok()) {
            return linkFailed(LinkFailure::WrongEcho, "Read/write error!");
        }
    }
    if (page >= 0 && !writePage(page).ok()) {
        return linkFailed(LinkFailure::WrongEcho, "Read/write error!");
    }
    return confirmAnswering();
}

// Brings the controller into its setup mode through the serial adapter, then moves the adapter
// to the parallel port with the controller's reset released.
LinkResult inSetupModeOnParallel(sim::SimWorld& world) {
    enter(world, false);
    LinkResult ready = checkSetupMode();
    closeSerialPort();
    if (!ready.ok()) {
        return ready;
    }
    enterParallel(world);
    world.plugInto("0378");
    parallelAdapterLines().setReset(true);
    return linkDone();
}

} // namespace

LinkCalls callsBetween(const LinkCalls& a, const LinkCalls& b) {
    LinkCalls d;
    d.bytes = b.bytes - a.bytes;
    d.bits = b.bits - a.bits;
    d.samples = b.samples - a.samples;
    d.bitsUnanswered = b.bitsUnanswered - a.bitsUnanswered;
    d.bitsPortClosed = b.bitsPortClosed - a.bitsPortClosed;
    d.clockChanges = b.clockChanges - a.clockChanges;
    d.dataChanges = b.dataChanges - a.dataChanges;
    d.resetChanges = b.resetChanges - a.resetChanges;
    d.linesAlreadySet = b.linesAlreadySet - a.linesAlreadySet;
    d.statusReads = b.statusReads - a.statusReads;
    d.unitSamples = b.unitSamples - a.unitSamples;
    d.measureReads = b.measureReads - a.measureReads;
    d.measureUs = b.measureUs - a.measureUs;
    d.cellsReadAgain = b.cellsReadAgain - a.cellsReadAgain;
    d.bytesReadAgain = b.bytesReadAgain - a.bytesReadAgain;
    d.settleWaitUs = b.settleWaitUs - a.settleWaitUs;
    d.unitWaitUs = b.unitWaitUs - a.unitWaitUs;
    d.waitMs = b.waitMs - a.waitMs;
    d.waits = b.waits - a.waits;
    return d;
}

std::vector<CallAccountLine> callAccount(const LinkCalls& c, const sim::ChipModel& chip) {
    const double changeMs = static_cast<double>(chip.lineChangeNs + sim::kAccessNs) / 1e6;
    const double statusMs = static_cast<double>(chip.statusQueryNs + sim::kAccessNs) / 1e6;
    auto n = [](long v) { return static_cast<double>(v); };
    const long otherReads = c.statusReads - c.unitSamples - c.samples - c.measureReads;
    return {
        {"bytes exchanged", n(c.bytes), 0, "the commands' own bytes, the fetch of each answer too",
         false},
        {"  of them on no port", n(c.bitsPortClosed) / 8, 0,
         "the first probe, sent before the port is open: no call made", false},
        {"clock changes (RTS)", n(c.clockChanges), n(c.clockChanges) * changeMs,
         "raised for the controller to take a bit, lowered after it"},
        {"data changes (DTR)", n(c.dataChanges), n(c.dataChanges) * changeMs,
         "a 0 set on the released line, released again for the answer"},
        {"reset changes (break)", n(c.resetChanges), n(c.resetChanges) * changeMs,
         "the controller's restart"},
        {"samples (status reads)", n(c.samples), n(c.samples) * statusMs,
         "one a bit of each reply read: the controller's answer on CTS"},
        {"  bits not sampled", n(c.bitsUnanswered), 0,
         "of bytes whose reply no command reads (all but a command's last): no call", false},
        {"delay-unit reads", n(c.unitSamples), n(c.unitSamples) * statusMs,
         "a delay unit on a port timed by its reads (five reads)"},
        {"measured at open", n(c.measureReads), static_cast<double>(c.measureUs) / 1e3,
         "how long the status lags its lines, from the adapter's DTR-to-DSR loop"},
        {"other status reads", n(otherReads), n(otherReads) * statusMs,
         "the adapter test, CTS checked with the reset held"},
        {"  bytes read again", n(c.bytesReadAgain), 0,
         "cells read twice, as a status from a polled cache can lag its settle time", false},
        {"line changes skipped", n(c.linesAlreadySet), 0,
         "the line already stood as wanted: no call", false},
        {"settle waits", -1, static_cast<double>(c.settleWaitUs) / 1e3,
         "before a sample, for a polled status to show the last change"},
        {"delay units", -1, static_cast<double>(c.unitWaitUs) / 1e3,
         "the controller's gaps between line changes, timed"},
        {"controller waits", -1, static_cast<double>(c.waitMs),
         "the EEPROM's and the flash's own times, restarts (each ends on a tick)"},
    };
}

AdapterTimes estimateAdapterTimes(const sim::ChipModel& chip, int pages) {
    CallersState callers;
    AdapterTimes out;
    out.chip = chip;
    pages = std::clamp(pages, 1, kUpdatePages);
    runRead(chip, callers.batchAllowed(), out);
    if (out.outcome == AdapterTimes::Outcome::Done) {
        runUpdate(chip, callers.batchAllowed(), pages, out);
    }
    return out;
}

AdapterTimes estimateParallelTimes(int pages) {
    CallersState callers;
    AdapterTimes out;
    pages = std::clamp(pages, 1, kUpdatePages);
    {
        sim::SimWorld world(sim::ClockMode::Virtual);
        LinkResult r = inSetupModeOnParallel(world);
        uint64_t start = world.nowNs();
        if (r.ok()) {
            r = readOverParallel();
        }
        if (!r.ok()) {
            fail(out, r);
            return out;
        }
        out.readSeconds = secondsOf(world.nowNs() - start);
    }
    sim::SimWorld world(sim::ClockMode::Virtual);
    LinkResult r = inSetupModeOnParallel(world);
    const std::vector<UpdateRecord> records = firmwarePages(pages);
    uint64_t start = world.nowNs();
    if (r.ok()) {
        r = pagesOverParallel(records);
    }
    if (!r.ok()) {
        fail(out, r);
        return out;
    }
    if (!flashHolds(world, records)) {
        failWith(out, "the pages were not programmed");
        return out;
    }
    uint64_t ns = world.nowNs() - start;
    extrapolate(out, ns, ns, pages);
    return out;
}

LinkCosts measureLinkCosts() {
    LinkCosts costs;
    costs.result = openSerialPort();
    if (!costs.result.ok()) {
        return costs;
    }
    costs.timing = theLink().timing;
    SerialLines& serial = *platform().serial;
    TickCounter& ticks = *platform().ticks;
    // The chip in bit-bang is out of its tty driver: there a line change and a status read are
    // each a transfer of their own.
    const bool batch = costs.timing.batch;
    bool ok = true;
    uint64_t t0 = ticks.nowUs();
    // An even count starting with on: RTS ends off.
    for (int i = 0; i < kMeasureRounds && ok; ++i) {
        if (batch) {
            batchSetLine(pins::kRts, i % 2 == 0);
            batchFlush();
            ok = !portLost();
        } else {
            ok = serial.setRts(i % 2 == 0);
        }
    }
    uint64_t t1 = ticks.nowUs();
    uint32_t status = 0;
    for (int i = 0; i < kMeasureRounds && ok; ++i) {
        if (batch) {
            (void)batchSample(pins::kDsr);
            ok = !portLost();
        } else {
            ok = serial.modemStatus(status);
        }
    }
    uint64_t t2 = ticks.nowUs();
    if (!ok) {
        if (!batch) {
            latchPortLost(); // a failed transfer has latched it already
        }
        costs.result = linkHeld();
        return costs;
    }
    // The link must know the line as it now is, or it would leave a wanted change undone.
    Link& link = theLink();
    if (timedInMicroseconds(link.timing)) {
        link.lines.rts = 0;
        link.lines.lastChangeUs = t1;
    }
    costs.lineChangeUs = static_cast<double>(t1 - t0) / kMeasureRounds;
    costs.statusQueryUs = static_cast<double>(t2 - t1) / kMeasureRounds;
    return costs;
}

sim::ChipModel chipFromCosts(const LinkCosts& costs) {
    sim::ChipModel chip;
    // The simulated port's name says nothing of its driver, so the driver alone must give the
    // class: one the link would class otherwise stands in as the class's best-known chip.
    const char* standIn = "serial8250";
    switch (costs.timing.portClass) {
    case PortClass::Native:
    case PortClass::Parallel:
        break;
    case PortClass::UsbFresh:
        standIn = "ftdi_sio";
        break;
    case PortClass::UsbCached:
        standIn = "pl2303";
        break;
    case PortClass::CdcAcm:
        standIn = "cdc_acm";
        chip.ctsAlwaysOn = true;
        break;
    }
    const std::string& driver = costs.timing.driver;
    chip.driver =
        !driver.empty() && classifyPort(driver, "") == costs.timing.portClass ? driver : standIn;
    // What a call costs beyond the simulation's own access time.
    auto beyondAccess = [](double us) {
        double ns = us * 1000 - static_cast<double>(sim::kAccessNs);
        return ns > 0 ? static_cast<uint64_t>(ns + 0.5) : uint64_t{0};
    };
    chip.lineChangeNs = beyondAccess(costs.lineChangeUs);
    chip.statusQueryNs = beyondAccess(costs.statusQueryUs);
    // The chip's bit-bang transfers are the simulation's model of an FT232R's.
    chip.syncBitbang = costs.timing.batch;
    if (costs.timing.portClass == PortClass::UsbCached) {
        double settle = static_cast<double>(costs.timing.settleUs);
        double pollUs = settle > kSettleSlackUs ? (settle - kSettleSlackUs) / kSettleFactor : 0;
        chip.pollIntervalNs = static_cast<uint64_t>(pollUs * 1000 + 0.5);
    }
    return chip;
}

bool chipFromChoice(const std::string& choice, sim::ChipModel& out) {
    struct Typical {
        const char* name;
        double lineChangeMs;
        double pollMs;
    };
    static const Typical kTypical[] = {
        {"native", 0, 0},        {"ftdi", 1, 0},
        {"ftdi-batch", 1, 0},    {"ftdi-batch-shifted", 1, 0},
        {"cp210x", 1.5, 0},      {"ch341", 0.7, 4},
        {"ch341-pulse", 0.7, 4}, {"pl2303", 1, 1},
        {"cdc_acm", 1, 0},
    };
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        std::size_t colon = choice.find(':', from);
        parts.push_back(choice.substr(from, colon - from));
        if (colon == std::string::npos) {
            break;
        }
        from = colon + 1;
    }
    if (parts.size() > 3) {
        return false;
    }
    const Typical* typical = nullptr;
    for (const Typical& t : kTypical) {
        typical = parts[0] == t.name ? &t : typical;
    }
    if (typical == nullptr) {
        return false;
    }
    double times[2] = {typical->lineChangeMs, typical->pollMs};
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& text = parts[i];
        char* end = nullptr;
        times[i - 1] = std::strtod(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size()) {
            return false;
        }
    }
    return sim::chipModelFor(parts[0], times[0], times[1], out);
}

} // namespace korvald
