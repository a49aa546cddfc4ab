#include "link/line_driver.h"

#include <cstdio>

#include "common/format.h"
#include "link/adapter_lines.h"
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

LinkResult noAdapter() {
    return failed(LinkFailure::NoAdapter,
                  formatText("No Adaptor found at %s\n", adapterPort().name.c_str()));
}

} // namespace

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
    if (!serial.open(adapterPort().deviceName)) {
        session().link.portReason = serial.openFailure();
        if (!session().link.portReason.empty()) {
            std::fprintf(stderr, "COM-Init-Error!: %s\n", session().link.portReason.c_str());
        }
        return failed(LinkFailure::PortInit, "COM-Init-Error!");
    }
    session().link.portLost = false;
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
    d.serialOpen = true;
    return linkDone();
}

void closeSerialPort() {
    platform().serial->close();
    lineDriver().serialOpen = false;
    lineDriver().modemStatus = 0;
}

void latchPortLost() {
    LinkState& link = session().link;
    // A call on a port not open yet fails as it always did; only an open port can be lost.
    if (link.portLost || !lineDriver().serialOpen) {
        return;
    }
    link.portLost = true;
    std::string device = platform().serial->deviceFor(adapterPort().deviceName);
    link.portReason = (device.empty() ? adapterPort().deviceName : device) + ": port lost";
    std::fprintf(stderr, "%s\n", link.portReason.c_str());
    errorText() = "COM-Init-Error!";
    closeSerialPort();
    lineDriver().adapterVerified = false;
    lineDriver().modemStatus = 0;
}

bool serialLineOn(uint32_t mask) {
    if (portLost()) {
        return false;
    }
    uint32_t status = 0;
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
    lines.setDataOut(true);
    waitMs(150);
    if (!dsrOn()) {
        return noAdapter();
    }
    lines.setDataOut(false);
    waitMs(150);
    if (dsrOn()) {
        return noAdapter();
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

void waitMs(uint32_t n) {
    TickCounter& ticks = *platform().ticks;
    uint32_t start = ticks.now();
    (void)ticks.now();
    if (n == 0) {
        return;
    }
    // Sleep to the deadline, then count ticks as before: a counter that woke early (or cannot
    // sleep) still holds the wait to its full length.
    ticks.sleepUntil(start + n);
    while (static_cast<uint32_t>(ticks.now() - start) < n) {
    }
}

void shortDelay(int32_t n) {
    if (n == 0) {
        n = 1;
    }
    int64_t samples = static_cast<int64_t>(n) * 5;
    AdapterLines& lines = adapterLines();
    for (int64_t i = 0; i < samples; ++i) {
        (void)lines.dataIn();
    }
}

} // namespace korvald
