#include "web/web_port.h"

#include <emscripten.h>

#include <cstdio>
#include <sstream>

namespace korvald::web {

namespace {

// As web/port-bridge.js numbers them.
constexpr int kOpen = 1;
constexpr int kClose = 2;
constexpr int kRts = 3;
constexpr int kDtr = 4;
constexpr int kBreak = 5;
constexpr int kStatus = 6;
constexpr int kPorts = 7;
constexpr int kDrain = 8;

constexpr int kRefused = -10;
constexpr int kHeld = -11;
constexpr int kVanished = -12;

// Waits shorter than this spin: an Atomics.wait costs about as much and may wake late.
constexpr uint64_t kSleepWorthUs = 500;
// An Atomics.wait wakes this much after its time or less (the system's timer slack and the
// thread's wake-up): a sleep ends this early and the caller spins the rest, so a wait is not
// lengthened by it.
constexpr uint64_t kWakesLateUs = 150;

// The call made by the page; the worker blocks until it has answered.
EM_JS(int, bridgeCall, (int op, int arg), { return Module['korvaldBridge'].call(op, arg); });

// A line change the page makes without the worker waiting; below 0 when one before it failed.
EM_JS(int, bridgePost, (int op, int arg), { return Module['korvaldBridge'].post(op, arg); });

EM_JS(int, bridgeAnswerLength, (), { return lengthBytesUTF8(Module['korvaldBridge'].answerText); });

EM_JS(void, bridgeAnswerText, (char* out, int size),
      { stringToUTF8(Module['korvaldBridge'].answerText, out, size); });

EM_JS(double, bridgeNowUs, (), { return Module['korvaldBridge'].nowUs(); });

EM_JS(void, bridgeSleepUs, (double us), { Module['korvaldBridge'].sleepUs(us); });

std::string answerText() {
    int length = bridgeAnswerLength();
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    bridgeAnswerText(text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// "COM3" -> 2; -1 for anything else.
int portIndex(const std::string& name) {
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0) {
        return -1;
    }
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || n > 99) {
            return -1;
        }
        n = n * 10 + (name[i] - '0');
    }
    return n >= 1 ? n - 1 : -1;
}

} // namespace

std::string driverForPort(const WebPortInfo& info) {
    if (!info.usb) {
        return "web:native";
    }
    switch (info.vendorId) {
    case 0x0403:
        return "web:ftdi";
    case 0x10C4:
        return "web:cp210x";
    case 0x1A86:
        return "web:ch34x";
    case 0x067B:
        return "web:pl2303";
    default:
        return "web:usb";
    }
}

std::string describeWebPort(const WebPortInfo& info) {
    if (!info.usb) {
        return "built-in serial port";
    }
    const char* chip = "USB-serial";
    switch (info.vendorId) {
    case 0x0403:
        chip = "FTDI USB-serial";
        break;
    case 0x10C4:
        chip = "CP210x USB-serial";
        break;
    case 0x1A86:
        chip = "CH34x USB-serial";
        break;
    case 0x067B:
        chip = "PL2303 USB-serial";
        break;
    default:
        break;
    }
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", info.vendorId, info.productId);
    return std::string(chip) + " (" + ids + ")";
}

std::vector<WebPortInfo> WebSerialLines::ports() {
    std::vector<WebPortInfo> out;
    if (bridgeCall(kPorts, 0) < 0) {
        return out;
    }
    std::istringstream lines(answerText());
    for (std::string l; std::getline(lines, l);) {
        WebPortInfo info;
        unsigned vendor = 0, product = 0;
        if (std::sscanf(l.c_str(), "%x %x", &vendor, &product) == 2) {
            info.usb = true;
            info.vendorId = static_cast<uint16_t>(vendor);
            info.productId = static_cast<uint16_t>(product);
        }
        out.push_back(info);
    }
    return out;
}

bool WebSerialLines::open(const std::string& portName) {
    failure_.clear();
    callFailure_.clear();
    if (open_) {
        close();
    }
    ahead_ = false;
    const int index = portIndex(portName);
    std::vector<WebPortInfo> known = ports();
    if (index < 0 || static_cast<std::size_t>(index) >= known.size()) {
        failure_ = portName + ": no adapter has been chosen for this port. Choose it with \"Choose "
                              "adapter...\" (the browser asks once which port the page may use)";
        return false;
    }
    const std::string who =
        portName + " (" + describeWebPort(known[static_cast<std::size_t>(index)]) + ")";
    const int r = bridgeCall(kOpen, index);
    if (r >= 0) {
        open_ = true;
        return true;
    }
    switch (r) {
    case kRefused:
        failure_ = who +
                   ": the browser did not allow this page to use the port. Choose the adapter "
                   "again with \"Choose adapter...\" and allow it";
        break;
    case kHeld:
        failure_ = who +
                   ": the port is in use by another program or browser tab. Close it there (or "
                   "end its connection), then try again";
        break;
    case kVanished:
        failure_ = who +
                   ": the port is gone (the adapter was unplugged?). Plug it in again and choose "
                   "it with \"Choose adapter...\"";
        break;
    default:
        failure_ = who + ": the port could not be opened (" + answerText() + ")";
        break;
    }
    return false;
}

bool WebSerialLines::readSettings(SerialLineSettings& settings) {
    if (!open_) {
        return false;
    }
    settings = settings_;
    return true;
}

bool WebSerialLines::writeSettings(const SerialLineSettings& settings) {
    // The lines are all we use: the data format never reaches the wire.
    if (!open_) {
        return false;
    }
    settings_ = settings;
    return true;
}

void WebSerialLines::close() {
    if (open_) {
        // The page closes the port once the changes sent ahead have settled.
        (void)bridgeCall(kClose, 0);
    }
    open_ = false;
    ahead_ = false;
}

bool WebSerialLines::drain() {
    if (!ahead_) {
        return true;
    }
    if (bridgeCall(kDrain, 0) < 0) {
        callFailure_ = answerText();
        return false;
    }
    return true;
}

bool WebSerialLines::line(int op, bool on) {
    if (!open_) {
        return false;
    }
    if (ahead_) {
        const int r = bridgePost(op, on ? 1 : 0);
        if (r >= 0) {
            return true;
        }
        // Said at once when the page made the call itself; for one that failed ahead of it, the
        // page says why when asked.
        callFailure_ = answerText();
        if (callFailure_.empty()) {
            (void)drain();
        }
        return false;
    }
    if (bridgeCall(op, on ? 1 : 0) < 0) {
        // Lost for good: the page answers every later call on it as failed too.
        callFailure_ = answerText();
        return false;
    }
    return true;
}

bool WebSerialLines::setRts(bool on) {
    return line(kRts, on);
}

bool WebSerialLines::setDtr(bool on) {
    return line(kDtr, on);
}

bool WebSerialLines::setBreak(bool on) {
    return line(kBreak, on);
}

bool WebSerialLines::modemStatus(uint32_t& status) {
    if (!open_) {
        return false;
    }
    const int r = bridgeCall(kStatus, 0);
    if (r < 0) {
        callFailure_ = answerText();
        return false;
    }
    status = static_cast<uint32_t>(r) & (kModemCtsOn | kModemDsrOn);
    return true;
}

std::string WebSerialLines::deviceFor(const std::string& portName) {
    return describePort(portName);
}

std::string WebSerialLines::describePort(const std::string& portName) {
    const int index = portIndex(portName);
    std::vector<WebPortInfo> known = ports();
    if (index < 0 || static_cast<std::size_t>(index) >= known.size()) {
        return "";
    }
    return describeWebPort(known[static_cast<std::size_t>(index)]);
}

std::string WebSerialLines::driverOf(const std::string& portName) {
    const int index = portIndex(portName);
    std::vector<WebPortInfo> known = ports();
    if (index < 0 || static_cast<std::size_t>(index) >= known.size()) {
        return "";
    }
    return driverForPort(known[static_cast<std::size_t>(index)]);
}

uint32_t WebTicks::now() {
    return static_cast<uint32_t>(static_cast<uint64_t>(bridgeNowUs()) / 1000u);
}

void WebTicks::sleepUntil(uint32_t deadlineMs) {
    const uint32_t ahead = msAhead(deadlineMs, now());
    if (ahead == 0) {
        return;
    }
    // To the millisecond boundary itself; the caller counts ticks for what is left, as with
    // every counter that wakes early.
    sleepUntilUs((nowUs() / 1000u + ahead) * 1000u);
}

uint64_t WebTicks::nowUs() {
    return static_cast<uint64_t>(bridgeNowUs());
}

void WebTicks::sleepUntilUs(uint64_t deadlineUs) {
    for (uint64_t now = nowUs(); deadlineUs > now + kSleepWorthUs; now = nowUs()) {
        bridgeSleepUs(static_cast<double>(deadlineUs - now - kWakesLateUs));
    }
}

} // namespace korvald::web
