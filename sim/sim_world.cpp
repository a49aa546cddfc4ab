/*
 * Lets port code drive the simulated controller through the serial, parallel, bit-bang and tick
 * interfaces that install() puts into platform(). A port call pays its cost on the clock shared
 * through SimWorld and passes line levels to the controller with the current time; a read turns
 * the controller's output back into status bits or pins. The controller runs no timer: it judges
 * waits from the times it is handed, so the order of paying time and changing a line matters. A
 * serial break that ends by itself is applied late, by catchUp(), whenever a later call notices
 * it. The controller's two memories can also be loaded from and saved to a file.
 */
#include "sim/sim_world.h"

#include "platform/platform.h"
#include "posix/posix_file_store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace korvald::sim {

namespace {

// Samples a USB packet of the chip carries beside its two status bytes.
constexpr std::size_t kPacketSamples = 62;

uint64_t steadyNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Exactly four characters, so "COM9", "COM10" and "com2" are refused.
bool isSerialName(const std::string& name) {
    return name.size() == 4 && name.compare(0, 3, "COM") == 0 && name[3] >= '1' && name[3] <= '8';
}

// Gives 0 for a name that is no parallel port, such as "COM2". The register calls refuse addresses
// outside the three bases first, so 0 matches none of them.
uint16_t parallelBase(const std::string& name) {
    if (name == "0378") {
        return 0x378;
    }
    if (name == "0278") {
        return 0x278;
    }
    if (name == "03BC") {
        return 0x3BC;
    }
    return 0;
}
} // namespace

bool chipModelFor(const std::string& name, double lineChangeMs, double pollMs, ChipModel& out) {
    // Written this way round so that NaN fails too; a call of more than a minute is a typo.
    auto sane = [](double ms) { return ms >= 0 && ms <= 60000; };
    // Both times are checked before the name, so a bad pollMs fails even for a model that does not
    // poll.
    if (!sane(lineChangeMs) || !sane(pollMs)) {
        return false;
    }
    // Rounded, not cut, because a decimal fraction of a millisecond may land just below the whole
    // number: 0.1 ms must give 100000 ns. The range check above keeps the product small enough to
    // convert.
    auto ns = [](double ms) { return static_cast<uint64_t>(std::llround(ms * 1e6)); };
    ChipModel m;
    if (name == "native") {
        // the defaults
    } else if (name == "ftdi" || name == "cp210x") {
        m.driver = name == "ftdi" ? "ftdi_sio" : "cp210x";
        m.lineChangeNs = ns(lineChangeMs);
        m.statusQueryNs = ns(lineChangeMs);
    } else if (name == "ch341" || name == "ch341-pulse" || name == "pl2303") {
        m.driver = name == "pl2303" ? "pl2303" : "ch341";
        m.lineChangeNs = ns(lineChangeMs);
        m.statusQueryNs = 10000;
        m.pollIntervalNs = ns(pollMs);
        if (name == "ch341-pulse") {
            m.breakPulseNs = ns(200);
        }
    } else if (name == "ftdi-batch" || name == "ftdi-batch-shifted") {
        m.driver = "ftdi_sio";
        m.lineChangeNs = ns(lineChangeMs);
        m.statusQueryNs = ns(lineChangeMs);
        m.syncBitbang = true;
        m.sampleShift = name == "ftdi-batch-shifted" ? 1 : 0;
    } else if (name == "cdc_acm") {
        m.driver = "cdc_acm";
        // The passed times are ignored for this class; its calls cost a fixed 1 ms.
        m.lineChangeNs = ns(1);
        m.statusQueryNs = ns(1);
        m.ctsAlwaysOn = true;
    } else {
        return false;
    }
    out = m;
    return true;
}

// Taking the start time here makes real time count from zero, as the virtual clock does.
SimWorld::SimWorld(ClockMode mode) : mode_(mode), realStart_(steadyNs()) {
    applyPreset("default");
}

// platform() receives pointers to members of this object, so the world must outlive any use of the
// ports through platform().
void SimWorld::install() {
    platform().serial = &serial_;
    platform().bitbang = &bitbang_;
    platform().parallel = &parallel_;
    platform().ticks = &ticks_;
    // The simulation stands in for ports, not for the disk: files and folders are the real ones.
    platform().files = &posixFileStore();
    platform().places = &posixPlaces();
}

uint64_t SimWorld::nowNs() {
    if (mode_ == ClockMode::RealTime) {
        return steadyNs() - realStart_;
    }
    return virtualNs_;
}

// The sample is reported to the controller whether or not the port read is the adapter's, since
// the short gap between bytes is measured in samples taken by the PC. In real time no cost is
// added: the call takes what it takes.
void SimWorld::access(bool sample) {
    if (sample) {
        ++counters.inputSamples;
        controller.sampleTaken();
    } else {
        ++counters.lineChanges;
    }
    if (mode_ == ClockMode::Virtual) {
        virtualNs_ += kAccessNs;
    }
}

void SimWorld::advanceForTickRead() {
    if (mode_ == ClockMode::Virtual) {
        virtualNs_ += kTickReadNs;
    }
}

void SimWorld::advanceTo(uint32_t deadlineMs) {
    // The clock is cut to 32 bits to match the values now() hands out, which wrap after about 49.7
    // days.
    uint32_t ahead = msAhead(deadlineMs, static_cast<uint32_t>(nowNs() / 1000000));
    if (ahead == 0) {
        return;
    }
    if (mode_ == ClockMode::Virtual) {
        // Lands on a millisecond boundary, as a wait on a tick counter does. At 5.3 ms with 3 ms
        // ahead the clock goes to 8.0 ms, so the wait lasted 2.7 ms; this is the lost part of a
        // tick that the controller's msWait allows for.
        virtualNs_ = (virtualNs_ / 1000000 + ahead) * 1000000;
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ahead));
    }
}

void SimWorld::advanceToUs(uint64_t deadlineUs) {
    // A deadline too large to express in nanoseconds is capped, as a wrapped product would look
    // like a time already past.
    uint64_t deadlineNs = deadlineUs > UINT64_MAX / 1000 ? UINT64_MAX : deadlineUs * 1000;
    uint64_t now = nowNs();
    // Besides skipping a needless wait, this keeps the virtual clock from moving back and the
    // subtraction below from wrapping.
    if (deadlineNs <= now) {
        return;
    }
    if (mode_ == ClockMode::Virtual) {
        virtualNs_ = deadlineNs;
    } else {
        std::this_thread::sleep_for(std::chrono::nanoseconds(deadlineNs - now));
    }
}

void SimWorld::spend(uint64_t ns) {
    if (ns == 0) {
        return;
    }
    if (mode_ == ClockMode::Virtual) {
        virtualNs_ += ns;
    } else {
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
    }
}

// A pulsed break may run out during the wait, so it is applied before the caller goes on and finds
// the controller still running.
void SimTicks::sleepUntil(uint32_t deadlineMs) {
    world_.advanceTo(deadlineMs);
    world_.serial_.catchUp();
}

void SimTicks::sleepUntilUs(uint64_t deadlineUs) {
    world_.advanceToUs(deadlineUs);
    world_.serial_.catchUp();
}

uint64_t SimTicks::nowUs() {
    ++world_.counters.tickReads;
    world_.serial_.catchUp();
    uint64_t us = world_.nowNs() / 1000;
    world_.advanceForTickRead();
    return us;
}

uint32_t SimTicks::now() {
    ++world_.counters.tickReads;
    world_.serial_.catchUp();
    uint64_t t = world_.nowNs();
    // The value is the time of the read; reading costs time, so a busy wait moves on.
    auto ms = static_cast<uint32_t>(t / 1000000);
    world_.advanceForTickRead();
    return ms;
}

// applyPreset() gives an unknown name the default cells without complaint, so a name from outside
// has to be tested here first. A new preset needs its name in both places.
bool SimWorld::knownPreset(const std::string& name) {
    return name == "default" || name == "blank" || name == "type2";
}

// Touches the EEPROM alone; the flash keeps its contents. Cells not set below, such as 15, 29 and
// 37, stay at the erased value 0xFF.
void SimWorld::applyPreset(const std::string& name) {
    auto& e = controller.eeprom;
    e.fill(0xFF);
    if (name == "blank") {
        return;
    }
    // Low byte first: 3000 is 0x0BB8, so cell 6 gets 0xB8 and cell 7 gets 0x0B.
    auto put16lo = [&](int cell, int value) {
        e[static_cast<std::size_t>(cell)] = static_cast<uint8_t>(value & 0xFF);
        e[static_cast<std::size_t>(cell + 1)] = static_cast<uint8_t>(value >> 8);
    };
    put16lo(4, 2200); // stop/ret. 1.10 ms
    put16lo(6, 3000); // neutral 1.50 ms
    put16lo(8, 3800); // full speed 1.90 ms
    const uint8_t block[8] = {
        0xD1, // timing fixed, free wheeling, EMF brake, blocked-motor protection
        10,   // 7,8 kHz at 16 MHz
        2,    // brake "medium"
        4,    // timing 15,0°
        10,   // startup power
        3,    // over-temperature switch on
        255,  // 0,8V/cell
        2,    // reduce power
    };
    const int activeCells[8] = {10, 16, 17, 18, 19, 20, 21, 22};
    // The eight values are stored twice: scattered over the cells listed above and in one run from
    // cell 40. The second value, 10, goes to cells 16 and 41.
    for (int i = 0; i < 8; ++i) {
        e[static_cast<std::size_t>(activeCells[i])] = block[i];
        e[static_cast<std::size_t>(40 + i)] = block[i];
    }
    e[11] = 0x00;
    e[12] = 0x66;
    e[13] = 0x01;
    e[14] = 20;
    e[23] = 0;
    e[24] = 0;
    e[25] = 0;
    e[26] = 1;
    e[27] = 0xFF;
    e[28] = 0xFF;
    e[30] = 16;
    e[31] = 0x1F;
    // Cells 32 and 33 are the whole difference between "type2" and the default.
    e[32] = name == "type2" ? 0x20 : 0x40;
    e[33] = name == "type2" ? 0x05 : 0x12;
    e[34] = 0;
    e[35] = 20;
    e[36] = 3;
    e[38] = 0;
    e[60] = 0x2D; // 100 °C
}

namespace {

// 256 + 16384 = 16640 bytes, which must equal what saveMemory() writes or a saved file would be
// refused on the next load.
constexpr std::size_t kImageBytes = std::size_t{kCells} + kFlashBytes;

std::string refusedMemory(const std::string& path, const std::string& what) {
    return path + ": " + what +
           "; it was left as it is. If it is a damaged memory file, remove it to start from the "
           "demo's controller.";
}

} // namespace

SimWorld::MemoryFile SimWorld::loadMemory(const std::string& path) {
    // Whatever the file holds, the controller starts as the demo's: a refused file is never
    // half taken.
    applyPreset("default");
    // The preset leaves the flash alone, so it is erased separately; otherwise code from an
    // earlier load would remain beside fresh settings.
    std::fill(controller.flash.begin(), controller.flash.end(), 0xFF);
    MemoryFile m;
    auto refuse = [&](const std::string& what) {
        m.state = MemoryFile::State::Refused;
        m.message = refusedMemory(path, what);
        return m;
    };
    // Read as it is saved, from the real disk, whether or not the world is installed yet.
    OpenedFile opened = posixFileStore().openToRead(path, Links::Refuse);
    switch (opened.outcome) {
    case FileRead::Read:
        break;
    case FileRead::OpenFailed:
        // A missing file is the one open failure that counts as a new controller. Others, such as
        // a denied permission, are refused, since a file is there that a save could replace.
        if (opened.error == ENOENT) {
            m.state = MemoryFile::State::New;
            return m;
        }
        return refuse("cannot be read (" + opened.reason + ")");
    // Not reached through a link, nor any file but a regular one, that a save would replace.
    case FileRead::Link:
        return refuse("a symbolic link, not a memory image");
    case FileRead::Folder:
    case FileRead::NotRegular:
    case FileRead::Changed:
    case FileRead::ReadFailed:
    case FileRead::TooLarge:
        return refuse("not a regular file, not a memory image");
    }
    // The size is compared before reading, so a large foreign file is not pulled into memory.
    if (opened.size != kImageBytes) {
        return refuse("not a memory image of the simulated controller (" +
                      std::to_string(opened.size) + " bytes where an image has " +
                      std::to_string(kImageBytes) + ")");
    }
    std::string bytes;
    int error = 0;
    // The length is checked again because the read may return fewer bytes than the size promised.
    if (!opened.file->read(0, kImageBytes, bytes, error) || bytes.size() != kImageBytes) {
        return refuse("cannot be read whole");
    }
    const std::vector<uint8_t> image(bytes.begin(), bytes.end());
    // Reached after the last check that can refuse, with the EEPROM first and the flash after it,
    // the order saveMemory() writes.
    std::copy_n(image.begin(), kCells, controller.eeprom.begin());
    std::copy_n(image.begin() + kCells, kFlashBytes, controller.flash.begin());
    m.state = MemoryFile::State::Kept;
    return m;
}

// The reason is written on failure alone; on success the caller's string keeps its old text.
bool SimWorld::saveMemory(const std::string& path, std::string* reason) const {
    std::string image(controller.eeprom.begin(), controller.eeprom.end());
    image.append(controller.flash.begin(), controller.flash.end());
    std::string why;
    const bool saved = posixFileStore().replaceWith(path, image, why);
    if (!saved && reason != nullptr) {
        *reason = why;
    }
    return saved;
}

// ---- serial ----

bool SimSerial::wired() const {
    // Asked afresh at each use, so moving the adapter to another port while this one is open takes
    // effect at the next call.
    return open_ && name_ == world_.adapterPort;
}

// Uses up one call from the budget, so it must run once per line call. With a budget of 2, two
// calls pass, then the count rests at 0 and the rest fail. A call on a closed port fails without
// using any.
bool SimSerial::lineCallFails() {
    if (!open_) {
        return true;
    }
    long& left = world_.serialCallsBeforeLoss;
    if (left < 0) {
        return false;
    }
    if (left == 0) {
        return true;
    }
    --left;
    return false;
}

// Time is paid first, because the line changes when the call ends. catchUp() then applies a break
// that ran out meanwhile; without it the caller would overwrite that state and the controller
// would miss its reset.
void SimSerial::lineCall() {
    world_.spend(world_.chip.lineChangeNs);
    world_.access(false);
    catchUp();
}

// The end is dated breakEndNs_, not the present, so the controller and the status history see it
// when it happened, however late it is noticed.
void SimSerial::catchUp() {
    if (!breakEnding_ || world_.nowNs() < breakEndNs_) {
        return;
    }
    breakEnding_ = false;
    brk_ = false;
    // Uses the wiring noted when the break was set: the port may since have been closed or the
    // adapter moved, yet the controller it released must still go back into reset.
    if (breakWired_) {
        world_.controller.setReset(false, breakEndNs_);
    }
    recordStatus(breakEndNs_);
}

uint32_t SimSerial::liveStatus() const {
    uint32_t status = 0;
    if (!wired()) {
        return status;
    }
    // A present adapter loops DTR back to DSR, which shows it is there without help from the
    // controller.
    bool dsr = world_.adapter == AdapterState::DsrStuck ||
               (world_.adapter == AdapterState::Present && dtr_);
    if (dsr) {
        status |= kModemDsrOn;
    }
    if (world_.adapter != AdapterState::Absent && world_.controller.dataOut()) {
        status |= kModemCtsOn;
    }
    return status;
}

void SimSerial::recordStatus(uint64_t atNs) {
    if (world_.chip.pollIntervalNs != 0) {
        statusHistory_.emplace_back(atNs, liveStatus());
    }
}

uint32_t SimSerial::cachedStatus() {
    uint64_t interval = world_.chip.pollIntervalNs;
    if (interval == 0 || statusHistory_.empty()) {
        return liveStatus();
    }
    // Rounds down to the last poll: with a 10 ms interval at 37 ms, the driver knows the lines as
    // of 30 ms. With changes recorded at 12, 28 and 33 ms, the entry of 28 ms is the answer and
    // that of 12 ms is dropped.
    uint64_t polledAt = world_.nowNs() / interval * interval;
    // The clock only moves on, so entries before the one the last poll saw are never asked for.
    std::size_t seen = 0;
    // A change at the very moment of the poll counts as seen. Stopping one short of the end keeps
    // at least one entry.
    while (seen + 1 < statusHistory_.size() && statusHistory_[seen + 1].first <= polledAt) {
        ++seen;
    }
    statusHistory_.erase(statusHistory_.begin(),
                         statusHistory_.begin() + static_cast<std::ptrdiff_t>(seen));
    // The lines have not moved since that poll; what the world shows now is the same, and also
    // covers adapter and controller changes made from outside.
    if (statusHistory_.size() == 1) {
        return liveStatus();
    }
    return statusHistory_.front().second;
}

bool SimSerial::open(const std::string& portName) {
    if (open_ || !isSerialName(portName)) {
        return false;
    }
    // A pulsed break from an earlier opening that has already run out is applied at its own time
    // before the state is cleared.
    catchUp();
    open_ = true;
    name_ = portName;
    ++opens;
    rts_ = dtr_ = brk_ = false;
    statusHistory_.clear();
    if (wired()) {
        // Holding the reset here supersedes a pulsed break still running from before.
        breakEnding_ = false;
        // The reset goes first: once the controller is held, a falling clock cannot shift a bit or
        // finish a byte.
        world_.controller.setReset(false, world_.nowNs());
        world_.controller.setDataIn(false);
        world_.controller.setClock(false, world_.nowNs());
    }
    // The driver reads the chip's status when the port opens.
    recordStatus(world_.nowNs());
    return true;
}

bool SimSerial::readSettings(SerialLineSettings& s) {
    if (!open_) {
        return false;
    }
    s = settings;
    return true;
}

// The settings are stored and handed back, and outlive close() and a new open(); the simulated
// lines do not depend on them.
bool SimSerial::writeSettings(const SerialLineSettings& s) {
    if (!open_) {
        return false;
    }
    settings = s;
    return true;
}

// The lines stay as they were, so a controller released by a break keeps running after the port is
// closed. A pulsed break still ends through catchUp().
void SimSerial::close() {
    open_ = false;
    name_.clear();
}

// Must be called before the stored level is updated, since it compares the old level with the new.
void SimSerial::edge(char up, char down, bool was, bool on) {
    if (world_.keepLineEdges && wired() && was != on) {
        world_.lineEdges += on ? up : down;
    }
}

// RTS is the controller's clock. The status is recorded last because a falling clock can change
// the controller's output, and a polled chip must see the line after that change.
bool SimSerial::setRts(bool on) {
    if (lineCallFails()) {
        return false;
    }
    lineCall();
    edge('R', 'r', rts_, on);
    rts_ = on;
    if (wired()) {
        world_.controller.setClock(on, world_.nowNs());
    }
    recordStatus(world_.nowNs());
    return true;
}

// DTR is the controller's data input. dtr_ has to be set before the status is recorded, as DSR is
// derived from it.
bool SimSerial::setDtr(bool on) {
    if (lineCallFails()) {
        return false;
    }
    lineCall();
    edge('D', 'd', dtr_, on);
    dtr_ = on;
    if (wired()) {
        world_.controller.setDataIn(on);
    }
    recordStatus(world_.nowNs());
    return true;
}

bool SimSerial::setBreak(bool on) {
    if (lineCallFails()) {
        return false;
    }
    lineCall();
    // Counts the call even if the break already stood that way, unlike the edge log. A pulse
    // ending by itself is not counted.
    ++world_.counters.resetChanges;
    edge('B', 'b', brk_, on);
    brk_ = on;
    uint64_t now = world_.nowNs();
    // Setting the break again restarts the pulse, and clearing it cancels the pending end. With a
    // 200 ms pulse set at 50 ms, the reset returns at 250 ms.
    breakEnding_ = on && world_.chip.breakPulseNs != 0;
    if (breakEnding_) {
        breakEndNs_ = now + world_.chip.breakPulseNs;
        breakWired_ = wired();
    }
    if (wired()) {
        // Break on releases the reset and break off holds it. The data line must already be high
        // at the release for a present controller to enter setup mode.
        world_.controller.setReset(on, now);
    }
    recordStatus(now);
    return true;
}

bool SimSerial::modemStatus(uint32_t& status) {
    if (lineCallFails()) {
        return false;
    }
    world_.spend(world_.chip.statusQueryNs);
    world_.access(true);
    catchUp();
    status = cachedStatus();
    // Added after the cache and the wiring are considered, so CTS reads as on even at an open port
    // without the adapter.
    if (world_.chip.ctsAlwaysOn) {
        status |= kModemCtsOn;
    }
    return true;
}

// SimBitbang::open() compares against this same text to find the adapter's port, so the two must
// change together.
std::string SimSerial::deviceFor(const std::string& portName) {
    return isSerialName(portName) ? "simulated " + portName : "";
}

std::string SimSerial::describePort(const std::string& portName) {
    return isSerialName(portName) && portName == world_.adapterPort ? "simulated adapter" : "";
}

std::string SimSerial::driverOf(const std::string& portName) {
    return isSerialName(portName) ? world_.chip.driver : "";
}

// ---- parallel ----

bool SimParallel::driverPresent() {
    return world_.parallelDriver;
}

bool SimParallel::wired(uint16_t address) const {
    return parallelBase(world_.adapterPort) == address;
}

// Bit 0 is the data line, bit 1 the clock and bit 3 the reset, high meaning released. A write to a
// port without the adapter costs its access and succeeds without effect.
bool SimParallel::write16(uint16_t address, uint16_t value) {
    if (!world_.parallelDriver || (address != 0x378 && address != 0x278 && address != 0x3BC)) {
        return false;
    }
    world_.access(false);
    if (!wired(address)) {
        return true;
    }
    // Compared with the previous value, so it has to come before data_ is replaced. Going from
    // 0x01 to 0x09 counts as a change; repeating 0x09 does not.
    if (((data_ ^ value) & 0x08) != 0) {
        ++world_.counters.resetChanges;
    }
    data_ = static_cast<uint16_t>(value & 0xFF);
    uint64_t now = world_.nowNs();
    // The order matters when one write changes several bits. The reset's release looks at the data
    // line to choose setup mode, so 0x09 works in a single write, and a rising clock shifts in the
    // data level already set.
    world_.controller.setDataIn((data_ & 0x01) != 0);
    world_.controller.setReset((data_ & 0x08) != 0, now);
    world_.controller.setClock((data_ & 0x02) != 0, now);
    return true;
}

bool SimParallel::read16(uint16_t address, uint16_t& value) {
    if (!world_.parallelDriver || (address != 0x378 && address != 0x278 && address != 0x3BC)) {
        return false;
    }
    world_.access(true);
    value = 0;
    if (!wired(address)) {
        return true;
    }
    // The low byte reads back what was last written and the controller's output appears as bit 14:
    // data 0x09 with the output high reads 0x4009.
    value = data_;
    if (world_.adapter != AdapterState::Absent && world_.controller.dataOut()) {
        value |= 0x4000;
    }
    return true;
}

} // namespace korvald::sim

// ---- bit-bang ----

namespace korvald::sim {

bool SimBitbang::offers(const std::string& device, std::string& why) {
    (void)device;
    if (!world_.chip.syncBitbang) {
        why = "not an FTDI chip with synchronous bit-bang";
        return false;
    }
    return true;
}

bool SimBitbang::open(const std::string& device, uint8_t, uint32_t stepsPerSecond,
                      std::string& why) {
    if (!world_.chip.bitbangRefusal.empty()) {
        why = world_.chip.bitbangRefusal;
        return false;
    }
    // Refusing a zero rate also protects the division below.
    if (open_ || stepsPerSecond == 0) {
        why = "busy";
        return false;
    }
    open_ = true;
    // Settled once for the whole session, unlike the serial port's wiring, which follows the
    // adapter when it is moved.
    wired_ = device == "simulated " + world_.adapterPort;
    // 500000 steps per second give 2000 ns per state.
    stepNs_ = 1000000000ull / stepsPerSecond;
    // The pins are active low, so all ones means data low, reset held and clock low: the same
    // resting state a serial open leaves.
    state_ = 0xFF;
    apply(state_);
    return true;
}

uint8_t SimBitbang::pinsNow() const {
    // Pins other than the three outputs start high, which means off; DSR and CTS are pulled low
    // below when they are on.
    uint8_t in = state_ | static_cast<uint8_t>(~(pins::kTxd | pins::kRts | pins::kDtr));
    if (!wired_) {
        return in;
    }
    bool dtr = (state_ & pins::kDtr) == 0;
    bool dsr = world_.adapter == AdapterState::DsrStuck ||
               (world_.adapter == AdapterState::Present && dtr);
    if (dsr) {
        in &= static_cast<uint8_t>(~pins::kDsr);
    }
    if (world_.adapter != AdapterState::Absent && world_.controller.dataOut()) {
        in &= static_cast<uint8_t>(~pins::kCts);
    }
    return in;
}

void SimBitbang::apply(uint8_t state) {
    state_ = state;
    if (!wired_) {
        return;
    }
    uint64_t now = world_.nowNs();
    // Data, reset, clock, for the same reason as in the parallel write: the release and the rising
    // clock both use the data level.
    world_.controller.setDataIn((state & pins::kDtr) == 0);
    world_.controller.setReset((state & pins::kTxd) == 0, now);
    world_.controller.setClock((state & pins::kRts) == 0, now);
}

bool SimBitbang::exchange(const std::vector<uint8_t>& written, std::vector<uint8_t>& samples) {
    samples.clear();
    long& left = world_.serialCallsBeforeLoss;
    if (!open_ || written.size() > kMaxExchange || left == 0) {
        return false;
    }
    // A whole exchange uses up one call of the loss budget, however many states it carries.
    if (left > 0) {
        --left;
    }
    ++exchanges;
    for (uint8_t s : written) {
        // Taken before the new state is applied, so with no shift a sample shows the result of the
        // state before it, and the first one shows what the previous exchange left.
        uint8_t before = pinsNow();
        apply(s);
        // Counted after the state is applied: if this state ends a byte, the controller has just
        // cleared its count and this sample is the first of the new gap.
        world_.controller.sampleTaken();
        samples.push_back(world_.chip.sampleShift == 0 ? before : pinsNow());
        world_.spend(stepNs_);
        ++states;
    }
    // A reply that fills its last packet returns at once; a partial packet waits for the timer. So
    // 124 samples add 0.25 ms and 100 add 1.25 ms, on top of the steps themselves.
    world_.spend(kTransferNs + (written.size() % kPacketSamples == 0 ? 0 : kLatencyTimerNs));
    return true;
}

void SimBitbang::close(uint8_t lastState) {
    if (open_) {
        // Must come before wired_ is cleared, since apply() does not reach the controller without
        // it. The lines then stay in this state after the close.
        apply(lastState);
    }
    open_ = false;
    wired_ = false;
}

} // namespace korvald::sim
