#pragma once
// The browser's serial port and clock for a core that runs synchronously in a worker: the port
// itself is held by another context (the page), which makes each Web Serial call while the
// worker waits for its answer in a shared block (web/port-bridge.js).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial_lines.h"
#include "platform/tick_counter.h"

namespace korvald::web {

// What the page says of a port it holds: its USB ids, where it has any.
struct WebPortInfo {
    bool usb = false;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// "web:ftdi", "web:cp210x", "web:ch34x", "web:pl2303", "web:usb" (another chip), "web:native"
// (no USB ids: a built-in port).
std::string driverForPort(const WebPortInfo& info);
// "FTDI USB-serial (0403:6001)", "built-in serial port".
std::string describeWebPort(const WebPortInfo& info);

class WebSerialLines : public SerialLines {
  public:
    bool open(const std::string& portName) override;
    bool readSettings(SerialLineSettings& settings) override;
    bool writeSettings(const SerialLineSettings& settings) override;
    bool setReadTimeouts(uint32_t, uint32_t, uint32_t) override { return open_; }
    void close() override;
    bool setRts(bool on) override;
    bool setDtr(bool on) override;
    bool setBreak(bool on) override;
    bool modemStatus(uint32_t& status) override;
    void sendLinesAhead(bool on) override { ahead_ = open_ && on; }
    bool drain() override;
    std::string deviceFor(const std::string& portName) override;
    std::string describePort(const std::string& portName) override;
    std::string openFailure() override { return failure_; }
    std::string callFailure() override { return callFailure_; }
    std::string driverOf(const std::string& portName) override;

    // The ports the page holds now, COM1 first; asked of the page each time.
    std::vector<WebPortInfo> ports();

  private:
    bool line(int op, bool on);
    bool open_ = false;
    // Line changes go to the page without waiting for each; until the port is closed.
    bool ahead_ = false;
    std::string failure_;
    std::string callFailure_;
    SerialLineSettings settings_;
};

class WebTicks : public TickCounter {
  public:
    uint32_t now() override;
    void sleepUntil(uint32_t deadlineMs) override;
    uint64_t nowUs() override;
    void sleepUntilUs(uint64_t deadlineUs) override;
};

} // namespace korvald::web
