#pragma once
// The serial port as the adapter uses it: modem-control lines, the break state and the modem
// status, never the data stream.
#include <cstdint>
#include <string>

namespace korvald {

constexpr uint32_t kModemCtsOn = 0x10;
constexpr uint32_t kModemDsrOn = 0x20;

struct SerialLineSettings {
    uint32_t baud = 0;
    uint8_t dataBits = 0;
    char parity = 'N'; // 'N', 'E', 'O'
    uint8_t stopBits = 1;
};

// One serial port handle at a time; every call is one system call on the real port.
struct SerialLines {
    virtual ~SerialLines() = default;
    // Opens "COMn" exclusively, as an existing device. false: could not be opened.
    virtual bool open(const std::string& portName) = 0;
    virtual bool readSettings(SerialLineSettings& settings) = 0;
    // Applies these fields to the settings last read, leaving every other setting as it was.
    virtual bool writeSettings(const SerialLineSettings& settings) = 0;
    virtual bool setReadTimeouts(uint32_t intervalMs, uint32_t totalMultiplierMs,
                                 uint32_t totalConstantMs) = 0;
    virtual void close() = 0;
    // Line changes and the status query fail (false) when no port is open.
    virtual bool setRts(bool on) = 0;
    virtual bool setDtr(bool on) = 0;
    virtual bool setBreak(bool on) = 0;
    virtual bool modemStatus(uint32_t& status) = 0;
    // A port that can send line changes without waiting for each (the browser's: its calls keep
    // their order) is told once whether it may; a status query and drain() still answer only
    // after every change made before them, and a change that failed fails them.
    virtual void sendLinesAhead(bool on) { (void)on; }
    // Waits until every line change made so far has reached the port; false when one failed.
    // A port that waits for each change has nothing left to wait for.
    virtual bool drain() { return true; }
    // The system device a port name stands for ("" when there is none); for display only.
    virtual std::string deviceFor(const std::string& portName) = 0;
    // A short text on the device a port name stands for now, for the Port menu: "FT232R USB UART
    // (ttyUSB0)"; "" when it stands for no device now.
    virtual std::string describePort(const std::string& portName) {
        (void)portName;
        return "";
    }
    // Why the last open failed, as a user can act on it ("/dev/ttyUSB0: permission denied; ...");
    // "" when nothing more is known.
    virtual std::string openFailure() { return ""; }
    // What the system said when the last line or status call on the open port failed; "" when
    // it said nothing more.
    virtual std::string callFailure() { return ""; }
    // The kernel driver of the device a port name stands for ("serial8250", "ftdi_sio", "ch341",
    // "cdc_acm"), found without opening it; "" when unknown. The link's timing depends on it.
    virtual std::string driverOf(const std::string& portName) {
        (void)portName;
        return "";
    }
};

} // namespace korvald
