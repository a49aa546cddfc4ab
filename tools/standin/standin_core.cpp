// The simulated adapter and controller behind the browser's stand-in serial port, as a flat C
// API for the USB-side worker (web/standin/usb-side.js). The world runs on the virtual clock, and
// the worker moves that clock to real time before every call and holds each answer until real
// time has caught up with it, so the controller sees each line change when the call ends, as the
// ChipModel says, without the wasm sleeping.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "estimate/adapter_times.h"
#include "sim/sim_world.h"

namespace {

using korvald::sim::AdapterState;
using korvald::sim::ControllerMode;
using korvald::sim::SimWorld;

std::unique_ptr<SimWorld> world;
char nameBuffer[128];

// Status bits as the worker reads them.
constexpr int kCts = 1;
constexpr int kDsr = 2;

SimWorld& w() {
    return *world;
}

} // namespace

extern "C" {

// Where the JS side writes a chip choice or preset name (NUL-terminated) before a call.
EMSCRIPTEN_KEEPALIVE char* standin_name_buffer() {
    return nameBuffer;
}

EMSCRIPTEN_KEEPALIVE int standin_name_capacity() {
    return static_cast<int>(sizeof nameBuffer);
}

// A new world for the chip choice in the name buffer ("CLASS[:CHANGE_MS[:POLL_MS]]", the
// desktop's --sim-adapter; missing times are the typical ones). 0 on an unknown choice.
EMSCRIPTEN_KEEPALIVE int standin_create() {
    korvald::sim::ChipModel chip;
    if (!korvald::chipFromChoice(nameBuffer, chip)) {
        return 0;
    }
    world = std::make_unique<SimWorld>(korvald::sim::ClockMode::Virtual);
    world->chip = chip;
    return 1;
}

// The preset named in the name buffer; 0 on an unknown one.
EMSCRIPTEN_KEEPALIVE int standin_apply_preset() {
    if (!SimWorld::knownPreset(nameBuffer)) {
        return 0;
    }
    w().applyPreset(nameBuffer);
    return 1;
}

// The chip's figures, in milliseconds: 0 line change, 1 status query, 2 poll interval,
// 3 break pulse; 4 CTS always on (0/1). The driver's name goes to the name buffer.
EMSCRIPTEN_KEEPALIVE double standin_chip(int which) {
    const auto& c = w().chip;
    std::strncpy(nameBuffer, c.driver.c_str(), sizeof nameBuffer - 1);
    nameBuffer[sizeof nameBuffer - 1] = '\0';
    switch (which) {
    case 0:
        return static_cast<double>(c.lineChangeNs) / 1e6;
    case 1:
        return static_cast<double>(c.statusQueryNs) / 1e6;
    case 2:
        return static_cast<double>(c.pollIntervalNs) / 1e6;
    case 3:
        return static_cast<double>(c.breakPulseNs) / 1e6;
    case 4:
        return c.ctsAlwaysOn ? 1 : 0;
    default:
        return -1;
    }
}

EMSCRIPTEN_KEEPALIVE double standin_access_ms() {
    return static_cast<double>(korvald::sim::kAccessNs) / 1e6;
}

EMSCRIPTEN_KEEPALIVE double standin_now_ns() {
    return static_cast<double>(w().nowNs());
}

// The virtual clock moves on to the real time given; what the chip does by itself meanwhile (a
// pulsed break ending) happens on the way.
EMSCRIPTEN_KEEPALIVE void standin_advance_to_ns(double ns) {
    if (ns > static_cast<double>(w().nowNs())) {
        w().ticks().sleepUntilUs(static_cast<uint64_t>(ns / 1000));
    }
}

// The adapter's port, as the desktop's simulated COM port the adapter is plugged into.
EMSCRIPTEN_KEEPALIVE int standin_open() {
    return w().serial().open(w().adapterPort) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void standin_close() {
    w().serial().close();
}

// 0: RTS, 1: DTR, 2: break. 1 when the call went through.
EMSCRIPTEN_KEEPALIVE int standin_set_line(int line, int on) {
    auto& s = w().serial();
    bool ok = line == 0 ? s.setRts(on != 0) : line == 1 ? s.setDtr(on != 0) : s.setBreak(on != 0);
    return ok ? 1 : 0;
}

// The modem status as kCts | kDsr, or -1 when the call failed.
EMSCRIPTEN_KEEPALIVE int standin_status() {
    uint32_t status = 0;
    if (!w().serial().modemStatus(status)) {
        return -1;
    }
    return ((status & korvald::kModemCtsOn) != 0 ? kCts : 0) |
           ((status & korvald::kModemDsrOn) != 0 ? kDsr : 0);
}

// Line calls still served before the port is gone; negative: never gone.
EMSCRIPTEN_KEEPALIVE void standin_lose_after(double calls) {
    w().serialCallsBeforeLoss = static_cast<long>(calls);
}

// 0 present, 1 absent, 2 DSR stuck on.
EMSCRIPTEN_KEEPALIVE void standin_set_adapter(int state) {
    w().adapter = state == 1   ? AdapterState::Absent
                  : state == 2 ? AdapterState::DsrStuck
                               : AdapterState::Present;
}

// 0 present, 1 absent, 2 a device that echoes.
EMSCRIPTEN_KEEPALIVE void standin_set_controller(int mode) {
    w().controller.mode = mode == 1   ? ControllerMode::Absent
                          : mode == 2 ? ControllerMode::Echo
                                      : ControllerMode::Present;
}

// 0 line changes, 1 status queries, 2 reset (break) changes, 3 controller restarts, 4 bytes the
// controller exchanged, 5 in its setup mode (0/1).
EMSCRIPTEN_KEEPALIVE double standin_counter(int which) {
    const auto& c = w().counters;
    switch (which) {
    case 0:
        return static_cast<double>(c.lineChanges);
    case 1:
        return static_cast<double>(c.inputSamples);
    case 2:
        return static_cast<double>(c.resetChanges);
    case 3:
        return static_cast<double>(w().controller.restarts());
    case 4:
        return static_cast<double>(w().controller.bytesExchanged());
    case 5:
        return w().controller.inSetupMode() ? 1 : 0;
    default:
        return -1;
    }
}

EMSCRIPTEN_KEEPALIVE uint8_t* standin_eeprom() {
    return w().controller.eeprom.data();
}

EMSCRIPTEN_KEEPALIVE int standin_eeprom_size() {
    return static_cast<int>(w().controller.eeprom.size());
}

EMSCRIPTEN_KEEPALIVE uint8_t* standin_flash() {
    return w().controller.flash.data();
}

EMSCRIPTEN_KEEPALIVE int standin_flash_size() {
    return static_cast<int>(w().controller.flash.size());
}

} // extern "C"
