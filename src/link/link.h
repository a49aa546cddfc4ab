#pragma once
// The link of the open port as one object: the state of its lines and of the byte exchange,
// whether the port held, and the timing of the port's class. Commands reach the controller as
// transactions: one command's bytes with the gaps between them, run as a whole.
#include <cstdint>
#include <string>
#include <vector>

#include "link/link_result.h"
#include "session/session.h"

namespace korvald {

// How the port's driver reaches its lines, which decides the link's timing.
enum class PortClass {
    Native,    // a UART on the machine's own bus: a status query costs microseconds and is fresh
    Parallel,  // the parallel adapter
    UsbFresh,  // ftdi_sio, cp210x: every call a USB control transfer, the status fresh
    UsbCached, // ch341, pl2303 and other usb-serial drivers: the status from a polled cache
    CdcAcm,    // reports CTS always on: the adapter's data line cannot be read
};

struct PortTiming {
    PortClass portClass = PortClass::Native;
    std::string driver; // the kernel driver, "" when unknown
    // On a USB-serial port a delay unit is time, not input samples.
    uint64_t unitUs = 0;
    // How long after a line change a status query shows the lines as they now are; measured at
    // open from the adapter's DTR-to-DSR loop.
    uint64_t settleUs = 0;
    // The chip is driven in synchronous bit-bang, whole transactions per transfer.
    bool batch = false;
};

// A port reached through the browser ("web:ftdi", "web:native"): the system's driver stands
// between us and the chip, so its class is measured at open, and until then it counts as cached.
inline bool measuredAtOpen(const std::string& driver) {
    return driver.compare(0, 4, "web:") == 0;
}
// The browser's port without a USB chip: a serial port built into the machine.
inline constexpr const char* kBuiltInWebDriver = "web:native";
// The class of a serial port from its kernel driver and device name.
PortClass classifyPort(const std::string& driver, const std::string& device);
// "native", "parallel", "ftdi", "cp210x", "ch341", "pl2303", "usb-serial", "cdc_acm"; a browser
// port its driver, with "-cached" where its status was found to lag ("web:ftdi-cached").
std::string portClassName(const PortTiming& timing);
bool timedInMicroseconds(const PortTiming& timing);
// Every cell read twice, and both must agree: a cached status can lag its measured settle.
inline bool readsTwice(const PortTiming& timing) {
    return timing.portClass == PortClass::UsbCached;
}

struct LineDriver {
    bool serialOpen = false;
    bool adapterVerified = false;
    uint32_t modemStatus = 0;
    uint32_t dataLatch = 0;
    uint16_t lastRead = 0;
};

struct ByteExchange {
    uint32_t sendValue = 0;
    uint32_t received = 0;
};

// The serial lines as last set on a USB-serial port, so a line already in the wanted state is
// not set again (-1: not known since the port was opened).
struct KnownLines {
    int rts = -1;
    int dtr = -1;
    int brk = -1;
    uint64_t lastChangeUs = 0;
};

// The pin states of the batch path not yet sent, and the outputs as they now stand.
struct BatchLines {
    std::uint8_t state = 0xFF;
    std::vector<std::uint8_t> pending;
};

// What the link asked of an open serial port and how long it waited, counted since the session
// began: the per-byte account of the calls on each class of port.
struct LinkCalls {
    long bytes = 0;            // bytes exchanged, cells read again included
    long bits = 0;             // clocked out, each a clock raised and lowered
    long samples = 0;          // bits whose answer was taken: one status read each
    long bitsUnanswered = 0;   // bits of bytes whose reply no command reads: no sample
    long bitsPortClosed = 0;   // sent before the port is open (the first probe): no call made
    long clockChanges = 0;     // RTS
    long dataChanges = 0;      // DTR
    long resetChanges = 0;     // break
    long linesAlreadySet = 0;  // changes asked for on a USB-serial port and not made: no-ops
    long statusReads = 0;      // every modem-status query: samples, delay units, measurements
    long unitSamples = 0;      // status reads that are a delay unit on a port timed by its reads
    long measureReads = 0;     // status reads of the settle measurement at open
    uint64_t measureUs = 0;    // the settle measurement at open, its toggles and waits included
    long cellsReadAgain = 0;   // the second read of a cell that a cached status makes necessary
    long bytesReadAgain = 0;   // the bytes of those second reads
    uint64_t settleWaitUs = 0; // waited before samples for the status to show the last change
    uint64_t unitWaitUs = 0;   // waited in delay units on a port timed in microseconds
    uint64_t waitMs = 0;       // the controller's own waits, each ending on a tick
    long waits = 0;
};

struct Link : LinkObject {
    LineDriver driver;
    ByteExchange exchange;
    LinkCalls calls;
    // A serial line change or status query failed (the adapter was pulled out, say), or the
    // adapter's answers could not be trusted: the port is closed, no line is touched and every
    // input sample reads 0 until the port is opened again.
    bool portLost = false;
    PortTiming timing;
    KnownLines lines;
    BatchLines batch;
};

// The session's link, made on first use.
Link& theLink();

// One step of a transaction.
struct LinkStep {
    enum class Kind { Byte, Units, Ms } kind;
    uint32_t value;
};

class Transaction {
  public:
    Transaction& send(uint8_t byte) {
        steps_.push_back({LinkStep::Kind::Byte, byte});
        return *this;
    }
    // A gap of n delay units.
    Transaction& units(int32_t n) {
        steps_.push_back({LinkStep::Kind::Units, static_cast<uint32_t>(n)});
        return *this;
    }
    Transaction& ms(uint32_t n) {
        steps_.push_back({LinkStep::Kind::Ms, n});
        return *this;
    }
    // No reply of this transaction is read (a page selection).
    Transaction& unanswered() {
        unanswered_ = true;
        return *this;
    }
    const std::vector<LinkStep>& steps() const { return steps_; }
    bool answered() const { return !unanswered_; }

  private:
    std::vector<LinkStep> steps_;
    bool unanswered_ = false;
};

struct Replies {
    // What came back during the transaction's last byte: the only reply any command reads. 0
    // without a byte.
    uint8_t answer = 0;
    // PortLost when a line call failed on the way: then the answer is not data.
    LinkResult result;
    uint8_t last() const { return answer; }
};

Replies runTransaction(const Transaction& t);
// Lets the front end know the action goes on (platform().busy), if one listens.
void tellStillBusy();

} // namespace korvald
