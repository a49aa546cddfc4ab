#include "sim/sim_world.h"

#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace korvald::sim {

namespace {

uint64_t steadyNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool isSerialName(const std::string& name) {
    return name.size() == 4 && name.compare(0, 3, "COM") == 0 && name[3] >= '1' && name[3] <= '8';
}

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

SimWorld::SimWorld(ClockMode mode) : mode_(mode), realStart_(steadyNs()) {
    applyPreset("default");
}

void SimWorld::install() {
    platform().serial = &serial_;
    platform().parallel = &parallel_;
    platform().ticks = &ticks_;
}

uint64_t SimWorld::nowNs() {
    if (mode_ == ClockMode::RealTime) {
        return steadyNs() - realStart_;
    }
    return virtualNs_;
}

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
    uint32_t ahead = msAhead(deadlineMs, static_cast<uint32_t>(nowNs() / 1000000));
    if (ahead == 0) {
        return;
    }
    if (mode_ == ClockMode::Virtual) {
        virtualNs_ = (virtualNs_ / 1000000 + ahead) * 1000000;
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ahead));
    }
}

void SimTicks::sleepUntil(uint32_t deadlineMs) {
    world_.advanceTo(deadlineMs);
}

uint32_t SimTicks::now() {
    ++world_.counters.tickReads;
    uint64_t t = world_.nowNs();
    // The value is the time of the read; reading costs time, so a busy wait moves on.
    auto ms = static_cast<uint32_t>(t / 1000000);
    world_.advanceForTickRead();
    return ms;
}

bool SimWorld::knownPreset(const std::string& name) {
    return name == "default" || name == "blank" || name == "type2";
}

void SimWorld::applyPreset(const std::string& name) {
    auto& e = controller.eeprom;
    e.fill(0xFF);
    if (name == "blank") {
        return;
    }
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
    e[32] = name == "type2" ? 0x20 : 0x40;
    e[33] = name == "type2" ? 0x05 : 0x12;
    e[34] = 0;
    e[35] = 20;
    e[36] = 3;
    e[38] = 0;
    e[60] = 0x2D; // 100 °C
}

bool SimWorld::loadMemory(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fread(controller.eeprom.data(), 1, kCells, f) == kCells &&
              std::fread(controller.flash.data(), 1, kFlashBytes, f) == kFlashBytes;
    std::fclose(f);
    return ok;
}

bool SimWorld::saveMemory(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fwrite(controller.eeprom.data(), 1, kCells, f) == kCells &&
              std::fwrite(controller.flash.data(), 1, kFlashBytes, f) == kFlashBytes;
    return std::fclose(f) == 0 && ok;
}

// ---- serial ----

bool SimSerial::wired() const {
    return open_ && name_ == world_.adapterPort;
}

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

bool SimSerial::open(const std::string& portName) {
    if (open_ || !isSerialName(portName)) {
        return false;
    }
    open_ = true;
    name_ = portName;
    ++opens;
    rts_ = dtr_ = brk_ = false;
    if (wired()) {
        world_.controller.setReset(false, world_.nowNs());
        world_.controller.setDataIn(false);
        world_.controller.setClock(false, world_.nowNs());
    }
    return true;
}

bool SimSerial::readSettings(SerialLineSettings& s) {
    if (!open_) {
        return false;
    }
    s = settings;
    return true;
}

bool SimSerial::writeSettings(const SerialLineSettings& s) {
    if (!open_) {
        return false;
    }
    settings = s;
    return true;
}

void SimSerial::close() {
    open_ = false;
    name_.clear();
}

bool SimSerial::setRts(bool on) {
    if (lineCallFails()) {
        return false;
    }
    world_.access(false);
    rts_ = on;
    if (wired()) {
        world_.controller.setClock(on, world_.nowNs());
    }
    return true;
}

bool SimSerial::setDtr(bool on) {
    if (lineCallFails()) {
        return false;
    }
    world_.access(false);
    dtr_ = on;
    if (wired()) {
        world_.controller.setDataIn(on);
    }
    return true;
}

bool SimSerial::setBreak(bool on) {
    if (lineCallFails()) {
        return false;
    }
    world_.access(false);
    ++world_.counters.resetChanges;
    brk_ = on;
    if (wired()) {
        world_.controller.setReset(on, world_.nowNs());
    }
    return true;
}

bool SimSerial::modemStatus(uint32_t& status) {
    if (lineCallFails()) {
        return false;
    }
    world_.access(true);
    status = 0;
    if (!wired()) {
        return true;
    }
    bool dsr = world_.adapter == AdapterState::DsrStuck ||
               (world_.adapter == AdapterState::Present && dtr_);
    if (dsr) {
        status |= kModemDsrOn;
    }
    if (world_.adapter != AdapterState::Absent && world_.controller.dataOut()) {
        status |= kModemCtsOn;
    }
    return true;
}

std::string SimSerial::deviceFor(const std::string& portName) {
    return isSerialName(portName) ? "simulated " + portName : "";
}

// ---- parallel ----

bool SimParallel::driverPresent() {
    return world_.parallelDriver;
}

bool SimParallel::wired(uint16_t address) const {
    return parallelBase(world_.adapterPort) == address;
}

bool SimParallel::write16(uint16_t address, uint16_t value) {
    if (!world_.parallelDriver || (address != 0x378 && address != 0x278 && address != 0x3BC)) {
        return false;
    }
    world_.access(false);
    if (!wired(address)) {
        return true;
    }
    if (((data_ ^ value) & 0x08) != 0) {
        ++world_.counters.resetChanges;
    }
    data_ = static_cast<uint16_t>(value & 0xFF);
    uint64_t now = world_.nowNs();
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
    value = data_;
    if (world_.adapter != AdapterState::Absent && world_.controller.dataOut()) {
        value |= 0x4000;
    }
    return true;
}

} // namespace korvald::sim
