#include "link/line_driver.h"

#include "common/format.h"
#include "platform/platform.h"
#include "platform/status_line.h"

namespace korvald {

namespace {
struct LinkState {
    AdapterPort port;
    PortAccess access = PortAccess::None;
    LineDriver driver;
    std::string error;
};

LinkState& state() {
    static LinkState s;
    return s;
}

void driverMissing() {
    dialogs().messageBox(kNoWindow, "Error during driver access!", "Error", MessageButtons::Ok);
    Win w = statusLine().currentWindow;
    if (w != kNoWindow) {
        dialogs().endWindow(w, 1);
    }
}
} // namespace

AdapterPort& adapterPort() {
    return state().port;
}
PortAccess& portAccess() {
    return state().access;
}
LineDriver& lineDriver() {
    return state().driver;
}
std::string& errorText() {
    return state().error;
}
void resetLink() {
    state() = LinkState{};
}

void detectPortAccess() {
    // No operating system we run on lets a process execute port instructions itself, so the
    // only question is whether the kernel's parallel-port driver can be reached.
    bool direct = false;
    bool driverLoaded = platform().parallel != nullptr && platform().parallel->driverPresent();
    state().access =
        direct ? PortAccess::Direct : (driverLoaded ? PortAccess::Driver : PortAccess::None);
}

int openSerialPort() {
    LineDriver& d = state().driver;
    if (d.serialOpen) {
        return 0;
    }
    SerialLines& serial = *platform().serial;
    if (!serial.open(state().port.deviceName)) {
        state().error = "COM-Init-Error!";
        return 1;
    }
    SerialLineSettings settings;
    if (!serial.readSettings(settings)) {
        state().error = "Kann COM-Port Einstellung nicht lesen.";
        return 1;
    }
    settings.baud = 9600;
    settings.dataBits = 8;
    settings.parity = 'N';
    settings.stopBits = 1;
    if (!serial.writeSettings(settings)) {
        state().error = "Kann COM-Port Einstellung nicht schreiben.";
        return 1;
    }
    if (!serial.setReadTimeouts(3, 0, 5)) {
        state().error = "Kann TIMEOUTS nicht schreiben.";
        return 1;
    }
    d.serialOpen = true;
    return 0;
}

void closeSerialPort() {
    platform().serial->close();
    state().driver.serialOpen = false;
}

namespace {
bool dsrOn() {
    uint32_t status = 0;
    if (platform().serial->modemStatus(status)) {
        state().driver.modemStatus = status;
    }
    return (state().driver.modemStatus & kModemDsrOn) != 0;
}

int noAdapter() {
    state().error = formatText("No Adaptor found at %s\n", state().port.name.c_str());
    return 1;
}
} // namespace

int testAdapter() {
    if (!state().port.isSerial) {
        return 0;
    }
    if (openSerialPort() != 0) {
        return 1;
    }
    LineDriver& d = state().driver;
    d.adapterVerified = false;
    serialDataOut(true);
    waitMs(150);
    if (!dsrOn()) {
        return noAdapter();
    }
    serialDataOut(false);
    waitMs(150);
    if (dsrOn()) {
        return noAdapter();
    }
    d.adapterVerified = true;
    return 0;
}

void serialClock(bool high) {
    platform().serial->setRts(high);
}
void serialDataOut(bool high) {
    platform().serial->setDtr(high);
}
void serialReset(bool released) {
    platform().serial->setBreak(released);
}

int sampleInput() {
    if (state().port.isSerial) {
        uint32_t status = 0;
        if (platform().serial->modemStatus(status)) {
            state().driver.modemStatus = status;
        }
        return (state().driver.modemStatus & kModemCtsOn) != 0 ? 1 : 0;
    }
    readParallel();
    return (state().driver.lastRead & 0x4000) != 0 ? 1 : 0;
}

void writeDataRegister() {
    // Bits 2 and 4 to 7 of the data register are always written as 0.
    auto value = static_cast<uint16_t>(state().driver.dataLatch & 0x0B);
    if (platform().parallel == nullptr ||
        !platform().parallel->write16(state().port.baseAddress, value)) {
        driverMissing();
    }
}

void readParallel() {
    uint16_t value = 0;
    if (platform().parallel == nullptr ||
        !platform().parallel->read16(state().port.baseAddress, value)) {
        driverMissing();
        return;
    }
    state().driver.lastRead = value;
}

void waitMs(uint32_t n) {
    TickCounter& ticks = *platform().ticks;
    uint32_t start = ticks.now();
    (void)ticks.now();
    if (n == 0) {
        return;
    }
    while (static_cast<uint32_t>(ticks.now() - start) < n) {
    }
}

void shortDelay(int32_t n) {
    if (n == 0) {
        n = 1;
    }
    int64_t samples = static_cast<int64_t>(n) * 5;
    if (samples < 1) {
        return;
    }
    for (int64_t i = 0; i < samples; ++i) {
        (void)sampleInput();
    }
}

} // namespace korvald
