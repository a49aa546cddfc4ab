#include "posix/ftdi_bitbang.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <ftdi.h>
#include <unistd.h>

#include "posix/port_diagnosis.h"

namespace korvald {

namespace {

std::string lastPart(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

std::string parentOf(const std::string& path) {
    std::size_t at = path.rfind('/');
    return at == std::string::npos || at == 0 ? "" : path.substr(0, at);
}

// The chip held in bit-bang, for the signal path; the tty driver gets it back before the
// process ends.
ftdi_context* gHeld = nullptr;
struct sigaction gPrevious[3];
const int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
bool gHandlersInstalled = false;

void giveBack(ftdi_context* ctx, std::uint8_t lastState) {
    unsigned char state = lastState;
    ftdi_write_data(ctx, &state, 1);
    ftdi_set_bitmode(ctx, 0, BITMODE_RESET);
    ftdi_setdtr_rts(ctx, 0, 0);
    ftdi_usb_close(ctx); // reattaches ftdi_sio
}

// libusb is not async-signal-safe; the process is ending, and a chip left in bit-bang with its
// tty gone would be worse than the small risk of giving it back from here.
extern "C" void giveBackAndReraise(int sig) {
    if (gHeld != nullptr) {
        ftdi_context* ctx = gHeld;
        gHeld = nullptr;
        giveBack(ctx, 0xFF);
    }
    for (int i = 0; i < 3; ++i) {
        if (kSignals[i] == sig) {
            sigaction(sig, &gPrevious[i], nullptr);
        }
    }
    raise(sig);
}

void installHandlers() {
    if (gHandlersInstalled) {
        return;
    }
    gHandlersInstalled = true;
    for (int i = 0; i < 3; ++i) {
        sigaction(kSignals[i], nullptr, &gPrevious[i]);
        if (gPrevious[i].sa_handler != SIG_DFL || (gPrevious[i].sa_flags & SA_SIGINFO) != 0) {
            continue;
        }
        struct sigaction now {};
        now.sa_handler = giveBackAndReraise;
        sigemptyset(&now.sa_mask);
        for (int s : kSignals) {
            sigaddset(&now.sa_mask, s);
        }
        sigaction(kSignals[i], &now, nullptr);
    }
}

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace

UsbFacts usbFactsOf(const std::string& device, const std::string& sysfsTty) {
    UsbFacts facts;
    char buf[PATH_MAX];
    std::string name = device;
    if (realpath(device.c_str(), buf) != nullptr) {
        name = buf;
    }
    std::string link = sysfsTty + "/" + lastPart(name) + "/device";
    if (realpath(link.c_str(), buf) == nullptr) {
        return facts;
    }
    // The tty's device is a port of a USB interface of the USB device that has the ids.
    for (std::string dir = buf; !dir.empty(); dir = parentOf(dir)) {
        std::string vendor = readFirstLine(dir + "/idVendor");
        if (!vendor.empty()) {
            facts.vendor = vendor;
            facts.product = readFirstLine(dir + "/idProduct");
            facts.release = readFirstLine(dir + "/bcdDevice");
            facts.bus = std::atoi(readFirstLine(dir + "/busnum").c_str());
            facts.address = std::atoi(readFirstLine(dir + "/devnum").c_str());
            break;
        }
    }
    return facts;
}

std::string bitbangSupport(const UsbFacts& usb) {
    if (usb.vendor != "0403") {
        return "not an FTDI chip";
    }
    if (usb.product == "6001") {
        // The FT232R reports release 6.00; the older FT232AM and BM share its product id.
        return usb.release == "0600" ? "" : "FT232AM/BM: no synchronous bit-bang";
    }
    if (usb.product == "6015") {
        return ""; // FT-X series
    }
    return "FTDI chip " + usb.product + ": only FT232R and FT-X chips are driven in bit-bang";
}

FtdiBitbang::~FtdiBitbang() {
    close(0xFF);
}

bool FtdiBitbang::offers(const std::string& device, std::string& why) {
    UsbFacts usb = usbFactsOf(device, sysfsTty_);
    why = bitbangSupport(usb);
    return why.empty() && usb.bus > 0 && usb.address > 0;
}

bool FtdiBitbang::open(const std::string& device, std::uint8_t outputs,
                       std::uint32_t stepsPerSecond, std::string& why) {
    UsbFacts usb = usbFactsOf(device, sysfsTty_);
    if (ctx_ != nullptr || usb.bus <= 0 || usb.address <= 0) {
        why = "no USB device found for " + device;
        return false;
    }
    ctx_ = ftdi_new();
    if (ctx_ == nullptr) {
        why = "libftdi could not start";
        return false;
    }
    ctx_->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    auto fail = [&](const char* step) {
        why = std::string(step) + ": " + ftdi_get_error_string(ctx_);
        if (step[0] == 'o') {
            why += " (the USB device may need the udev rule that lets you open it; see README)";
        }
        ftdi_free(ctx_);
        ctx_ = nullptr;
        return false;
    };
    if (ftdi_usb_open_bus_addr(ctx_, static_cast<std::uint8_t>(usb.bus),
                               static_cast<std::uint8_t>(usb.address)) < 0) {
        return fail("open");
    }
    // libftdi multiplies the rate by four in bit-bang, the FT232R clocks 16 steps a baud;
    // asked this way a chip that does less only steps slower, which the controller allows.
    if (ftdi_set_latency_timer(ctx_, 1) < 0 ||
        ftdi_set_bitmode(ctx_, outputs, BITMODE_SYNCBB) < 0 ||
        ftdi_set_baudrate(ctx_, static_cast<int>(stepsPerSecond / 64)) < 0 ||
        ftdi_tcioflush(ctx_) < 0) {
        ftdi_usb_close(ctx_);
        return fail("set-up");
    }
    installHandlers();
    gHeld = ctx_;
    return true;
}

bool FtdiBitbang::exchange(const std::vector<std::uint8_t>& states,
                           std::vector<std::uint8_t>& samples) {
    samples.assign(states.size(), 0);
    if (ctx_ == nullptr || states.size() > maxExchange()) {
        return false;
    }
    auto n = static_cast<int>(states.size());
    if (ftdi_write_data(ctx_, states.data(), n) != n) {
        return false;
    }
    int got = 0;
    double giveUp = monotonicSeconds() + 0.5;
    while (got < n) {
        int r = ftdi_read_data(ctx_, samples.data() + got, n - got);
        if (r < 0 || (r == 0 && monotonicSeconds() > giveUp)) {
            return false;
        }
        got += r;
    }
    return true;
}

void FtdiBitbang::close(std::uint8_t lastState) {
    if (ctx_ == nullptr) {
        return;
    }
    gHeld = nullptr;
    giveBack(ctx_, lastState);
    ftdi_free(ctx_);
    ctx_ = nullptr;
}

} // namespace korvald
