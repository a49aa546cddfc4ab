/*
 * Drives serial and parallel ports through Linux device files and ioctls, keeps time on the
 * monotonic clock, and fills the slots of platform() with these parts. A serial port name becomes
 * a device path, which open() locks, checks and records as found; close() or a signal handler
 * later puts that state back. The handler shares gRestore with the port object, so a port is
 * published there only once it is fully open and withdrawn before it is closed. Settings need an
 * order: open(), then readSettings(), then writeSettings() or setReadTimeouts(). Parallel ports
 * are found by base address, opened on first use and kept claimed until destruction.
 */
#include "posix/posix_platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"
#include "posix/path_text.h"
#include "posix/port_diagnosis.h"
#include "posix/posix_file_store.h"

namespace korvald {

// Termios records are moved by memcpy into and out of the raw byte stores found_ and settings_, so
// an oversized record must stop the build.
static_assert(sizeof(termios) <= 64, "termios record does not fit");

namespace {

// ttyS10 after ttyS9: compare the digits as numbers.
bool nameOrder(const std::string& a, const std::string& b) {
    // Gives a pair of prefix and number, compared in that order: ttyACM0, ttyS9, ttyS10, ttyUSB0.
    // A name without digits gets -1 and so comes before the same prefix with 0.
    auto split = [](const std::string& s) {
        std::size_t i = s.find_first_of("0123456789");
        if (i == std::string::npos) {
            return std::make_pair(s, -1L);
        }
        return std::make_pair(s.substr(0, i), std::strtol(s.c_str() + i, nullptr, 10));
    };
    return split(a) < split(b);
}

using pathtext::baseName;
using pathtext::startsWith;

// "/dev/ttyUSB0" for "/dev/serial/by-id/usb-...".
std::string resolvedDevice(const std::string& path) {
    // A path that cannot be resolved is given back unchanged, so callers always have a name to
    // compare.
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}
} // namespace

// Takes the names from sysfs and only builds the paths under devDir, without checking that they
// exist there. An unreadable sysfs folder gives an empty list, the same as no ports.
std::vector<std::string> listSerialDevices(const std::string& sysfsTty, const std::string& devDir) {
    std::vector<std::string> names;
    DIR* dir = opendir(sysfsTty.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (startsWith(name, "ttyACM") || startsWith(name, "ttyUSB")) {
            names.push_back(name);
        } else if (startsWith(name, "ttyS")) {
            // Every possible 8250 port has an entry; only real ones have a UART type.
            std::string type = readFirstLine(sysfsTty + "/" + name + "/type");
            // An unreadable type file also leaves the port out, since there is then no sign of a
            // real UART.
            if (!type.empty() && type != "0") {
                names.push_back(name);
            }
        }
    }
    closedir(dir);
    // Sorted while still bare names: nameOrder splits at the first digit, and a digit in devDir
    // would be taken for the port number.
    std::sort(names.begin(), names.end(), nameOrder);
    for (auto& n : names) {
        n = devDir + "/" + n;
    }
    return names;
}

// ---- serial ----

namespace {

// What a signal handler needs to leave the port as it was found; plain data written only while
// the signals are blocked, read by the handler with async-signal-safe calls only.
struct PortRestore {
    // -1 means there is nothing to restore; the handler looks at this before the other fields.
    int fd = -1;
    termios found{};
    char lockPath[512] = {};
};
// One record for the whole process: the handler restores the port published last.
PortRestore gRestore;
// SIGPIPE too: korvald-cli's output piped into a program that ends early.
const int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t kRestoreCount = std::size(kRestoreSignals);
// The action each signal had before ours, at the same index as in kRestoreSignals.
struct sigaction gPrevious[kRestoreCount];
bool gHandlersInstalled = false;

// ioctl takes variable arguments, so these two wrappers give it the fixed signatures that
// ModemControl stores.
int systemLines(int fd, unsigned long request, int* bits) {
    return ioctl(fd, request, bits);
}
int systemBreak(int fd, unsigned long request) {
    return ioctl(fd, request);
}

// Shared by close() and the signal handler, so it may use only calls allowed in a handler. Results
// are ignored on purpose of order: a step that fails must not keep the later ones from running.
// The lock file goes last, when the port is already back as it was found.
void restorePort(int fd, const termios& found, const char* lockPath) {
    modemControl().breakState(fd, TIOCCBRK);
    int lines = TIOCM_DTR | TIOCM_RTS;
    modemControl().lines(fd, TIOCMBIC, &lines);
    tcsetattr(fd, TCSANOW, &found);
    // The mode outlives our descriptor while others have the terminal open.
    ioctl(fd, TIOCNXCL);
    if (lockPath[0] != '\0') {
        unlink(lockPath);
    }
}

// Restores the port, then lets the signal have its earlier effect. All of kRestoreSignals are
// blocked while this runs, so the raised signal stays pending until the return, by which time the
// previous action is in place again.
extern "C" void restoreAndReraise(int sig) {
    int saved = errno;
    if (gRestore.fd >= 0) {
        restorePort(gRestore.fd, gRestore.found, gRestore.lockPath);
        // Marks the restore as done, so a later signal does not touch the port again.
        gRestore.fd = -1;
    }
    for (std::size_t i = 0; i < kRestoreCount; ++i) {
        if (kRestoreSignals[i] == sig) {
            sigaction(sig, &gPrevious[i], nullptr);
        }
    }
    errno = saved;
    raise(sig); // delivered with the previous action once this handler returns
}

// Runs once per process, and the handlers stay after a port is closed; with fd -1 they only pass
// the signal on. A second pass would store restoreAndReraise itself in gPrevious, and the raised
// signal would come back to it instead of ending the program.
void installRestoreHandlers() {
    if (gHandlersInstalled) {
        return;
    }
    gHandlersInstalled = true;
    for (std::size_t i = 0; i < kRestoreCount; ++i) {
        struct sigaction now {};
        sigaction(kRestoreSignals[i], nullptr, &gPrevious[i]);
        // A signal the program was told to ignore stays ignored, and a handler of its own is
        // left alone.
        if (gPrevious[i].sa_handler != SIG_DFL || (gPrevious[i].sa_flags & SA_SIGINFO) != 0) {
            continue;
        }
        now.sa_handler = restoreAndReraise;
        sigemptyset(&now.sa_mask);
        // Blocks the whole set during the handler, so a SIGTERM arriving while SIGINT is handled
        // cannot start a second restore in the middle of the first.
        for (int s : kRestoreSignals) {
            sigaddset(&now.sa_mask, s);
        }
        sigaction(kRestoreSignals[i], &now, nullptr);
    }
}

// Publishes (or withdraws, fd -1) the open port to the handler with the signals held off.
void publishRestore(int fd, const termios* found, const std::string& lockPath) {
    sigset_t block, old;
    sigemptyset(&block);
    for (int s : kRestoreSignals) {
        sigaddset(&block, s);
    }
    // A signal arriving from here on waits until the old mask is back, and the handler then sees
    // either the whole new record or the whole withdrawal.
    sigprocmask(SIG_BLOCK, &block, &old);
    gRestore.fd = fd;
    // A withdrawal passes null and leaves the old settings in place; they are not used while fd is
    // -1.
    if (found != nullptr) {
        gRestore.found = *found;
    }
    std::snprintf(gRestore.lockPath, sizeof gRestore.lockPath, "%s", lockPath.c_str());
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

} // namespace

// Returned by reference, so the calls can be exchanged for others. open() uses it before it
// publishes a port, so the static is already constructed when the signal handler reaches it.
ModemControl& modemControl() {
    static ModemControl calls{systemLines, systemBreak};
    return calls;
}

PosixSerialLines::~PosixSerialLines() {
    close();
}

// Once a table is set, even an empty one, it alone decides which names exist: numbered ports and
// absolute paths are no longer looked up.
void PosixSerialLines::useDeviceTable(std::map<std::string, std::string> table) {
    table_ = std::move(table);
    tableSet_ = true;
}

PortListing PosixSerialLines::listPorts() {
    return namer_.list(static_cast<int64_t>(std::time(nullptr)));
}

// The table comes first if set, then an absolute path stands for itself, then a numbered port is
// looked up in a fresh listing. Empty means that the name leads to no device.
std::string PosixSerialLines::deviceFor(const std::string& portName) {
    if (tableSet_) {
        auto it = table_.find(portName);
        return it == table_.end() ? "" : it->second;
    }
    if (startsWith(portName, "/")) {
        return portName;
    }
    if (portNumberOf(portName) == 0) {
        return "";
    }
    return listPorts().find(portName)->device;
}

std::string PosixSerialLines::describePort(const std::string& portName) {
    if (!tableSet_ && !startsWith(portName, "/")) {
        if (portNumberOf(portName) == 0) {
            return "";
        }
        // Kept in a local because n points into it.
        PortListing listing = listPorts();
        const PortListing::Number* n = listing.find(portName);
        return describeDevice(n->device, n->product, n->native);
    }
    std::string device = deviceFor(portName);
    struct stat st {};
    if (device.empty() || stat(device.c_str(), &st) != 0) {
        return "";
    }
    // Links are resolved first, so a /dev/serial/by-id name that leads to /dev/ttyUSB0 is matched
    // as ttyUSB0 and gets the product text of that port. Without a match only the kernel name is
    // described.
    std::string kernel = baseName(resolvedDevice(device));
    for (const PresentPort& p : namer_.present()) {
        if (baseName(p.device) == kernel) {
            return describeDevice(p.device, p.product, p.native);
        }
    }
    return describeDevice(kernel, "", false);
}

std::string PosixSerialLines::driverOf(const std::string& portName) {
    std::string device = deviceFor(portName);
    return device.empty() ? "" : ttyDriver(device);
}

// Keeps the reason and returns false, so that open() can refuse in a single return statement.
bool PosixSerialLines::fail(std::string reason) {
    failure_ = std::move(reason);
    return false;
}

// Any port already open is closed first, even if the new one is then refused. The checks go from
// cheap to binding: name, device type, lock file, descriptor, flock, modem lines, exclusive mode,
// settings. Each refusal undoes what was taken before it.
bool PosixSerialLines::open(const std::string& portName) {
    close();
    failure_.clear();
    std::string device = deviceFor(portName);
    if (device.empty()) {
        return fail(portName + ": missing");
    }
    struct stat st {};
    if (stat(device.c_str(), &st) != 0) {
        return fail(diagnoseOpenError(device, errno, lockDir_).reason());
    }
    if (!S_ISCHR(st.st_mode)) {
        return fail(diagnoseOpenError(device, ENOTTY, lockDir_).reason());
    }
    // Exclusive for every user, root included: the lock file other serial programs look for,
    // an flock for those that use that, and the terminal's own exclusive mode.
    PortDiagnosis refusal;
    if (!takeLockFile(device, lockDir_, lockPath_, refusal)) {
        return fail(refusal.reason());
    }
    auto dropLock = [this] {
        if (!lockPath_.empty()) {
            unlink(lockPath_.c_str());
            lockPath_.clear();
        }
    };
    // An existing device only; O_NONBLOCK so a port without carrier does not hang the open.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved before dropLock(), whose unlink may overwrite errno.
        int error = errno;
        dropLock();
        return fail(diagnoseOpenError(device, error, lockDir_).reason());
    }
    termios found{};
    int lines = 0;
    int error = 0;
    bool exclusive = false;
    // Checked again on the descriptor, since the name may have changed hands after the stat above.
    // The chain stops at the first failure, and error then holds its cause.
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        error = ENOTTY;
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
    } else if (modemControl().lines(fd, TIOCMGET, &lines) != 0) {
        // No modem lines (a pseudo-terminal, /dev/tty, /dev/null): refused before the terminal
        // is made exclusive, rather than lost at the first line change.
        error = errno == EINVAL ? ENOTTY : errno;
    } else if (ioctl(fd, TIOCEXCL) != 0) {
        error = errno;
    } else {
        // Noted so that a failure after this point takes the exclusive mode off again before the
        // descriptor is closed.
        exclusive = true;
        if (tcgetattr(fd, &found) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        if (exclusive) {
            ioctl(fd, TIOCNXCL);
        }
        ::close(fd);
        dropLock();
        return fail(diagnoseOpenError(device, error, lockDir_).reason());
    }
    fd_ = fd;
    // Settings read from an earlier port must not be written to this one, so readSettings() has to
    // run again after each open.
    haveSettings_ = false;
    std::memcpy(found_, &found, sizeof found);
    installRestoreHandlers();
    // Published last, when the descriptor, the settings and the lock path are all known.
    publishRestore(fd_, &found, lockPath_);
    return true;
}

bool PosixSerialLines::readSettings(SerialLineSettings& settings) {
    termios t{};
    if (fd_ < 0 || tcgetattr(fd_, &t) != 0) {
        return false;
    }
    // The whole record is kept, so later writes change only the fields they mean to and hand the
    // rest back as read.
    std::memcpy(settings_, &t, sizeof t);
    haveSettings_ = true;
    speed_t speed = cfgetospeed(&t);
    // A speed other than 9600 is reported as 0.
    settings.baud = speed == B9600 ? 9600 : 0;
    settings.dataBits = (t.c_cflag & CSIZE) == CS8 ? 8 : 7;
    settings.parity = (t.c_cflag & PARENB) == 0 ? 'N' : ((t.c_cflag & PARODD) ? 'O' : 'E');
    settings.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return true;
}

bool PosixSerialLines::writeSettings(const SerialLineSettings& settings) {
    if (fd_ < 0 || !haveSettings_) {
        return false;
    }
    termios t{};
    std::memcpy(&t, settings_, sizeof t);
    // Only 9600 baud is ever asked for; the data stream is never used.
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    // Cleared before setting, because the data size is a field of several bits: CS7 merged into a
    // leftover CS8 would still read as CS8.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= settings.dataBits == 7 ? CS7 : CS8;
    if (settings.parity != 'N') {
        t.c_cflag |= PARENB | (settings.parity == 'O' ? PARODD : 0);
    }
    if (settings.stopBits == 2) {
        t.c_cflag |= CSTOPB;
    }
    if (tcsetattr(fd_, TCSANOW, &t) != 0) {
        return false;
    }
    // Updated only after the system took the change, so a refused one leaves the copy at the last
    // accepted settings.
    std::memcpy(settings_, &t, sizeof t);
    return true;
}

bool PosixSerialLines::setReadTimeouts(uint32_t intervalMs, uint32_t, uint32_t totalConstantMs) {
    if (fd_ < 0 || !haveSettings_) {
        return false;
    }
    termios t{};
    std::memcpy(&t, settings_, sizeof t);
    // termios counts tenths of a second; a read returns after the interval without data.
    t.c_cc[VMIN] = 0;
    // Uses the longer of the two times, rounded up so a short wait does not become none: 250 ms
    // gives 3 tenths, 1 ms gives 1, and 0 stays 0, which makes reads return at once. VTIME is a
    // single byte, so the next line caps it at 255, or 25.5 seconds.
    uint32_t tenths = (std::max(intervalMs, totalConstantMs) + 99) / 100;
    t.c_cc[VTIME] = static_cast<cc_t>(std::min<uint32_t>(tenths, 255));
    if (tcsetattr(fd_, TCSANOW, &t) != 0) {
        return false;
    }
    std::memcpy(settings_, &t, sizeof t);
    return true;
}

// Does nothing when no port is open, so open() and the destructor can call it freely. The port is
// withdrawn from the handler first, as its descriptor number may be reused after the close.
void PosixSerialLines::close() {
    if (fd_ >= 0) {
        // As found: the settings read at open, reset held (no break), DTR and RTS down.
        publishRestore(-1, nullptr, "");
        termios found{};
        std::memcpy(&found, found_, sizeof found);
        restorePort(fd_, found, lockPath_.c_str());
        lockPath_.clear();
        ::close(fd_);
        fd_ = -1;
    }
}

// Sets or clears just the given bit, so changing RTS leaves DTR alone and the other way round.
bool PosixSerialLines::modemBit(int bit, bool on) {
    if (fd_ < 0) {
        return false;
    }
    return modemControl().lines(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

bool PosixSerialLines::setRts(bool on) {
    return modemBit(TIOCM_RTS, on);
}
bool PosixSerialLines::setDtr(bool on) {
    return modemBit(TIOCM_DTR, on);
}

bool PosixSerialLines::setBreak(bool on) {
    return fd_ >= 0 && modemControl().breakState(fd_, on ? TIOCSBRK : TIOCCBRK) == 0;
}

// Translates the system's CTS and DSR bits into the kModem flags; status is left untouched on
// failure.
bool PosixSerialLines::modemStatus(uint32_t& status) {
    int lines = 0;
    if (fd_ < 0 || modemControl().lines(fd_, TIOCMGET, &lines) != 0) {
        return false;
    }
    status = ((lines & TIOCM_CTS) ? kModemCtsOn : 0u) | ((lines & TIOCM_DSR) ? kModemDsrOn : 0u);
    return true;
}

// ---- parallel ----

PosixParallelRegisters::PosixParallelRegisters(std::string procDir, std::string devDir)
    : procDir_(std::move(procDir)), devDir_(std::move(devDir)) {}

PosixParallelRegisters::~PosixParallelRegisters() {
    for (auto& [address, fd] : open_) {
        ioctl(fd, PPRELEASE);
        ::close(fd);
    }
}

// Looks only for a device name and opens nothing, so true does not promise that a port can be
// claimed.
bool PosixParallelRegisters::driverPresent() {
    DIR* dir = opendir(devDir_.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (dirent* e = readdir(dir)) {
        if (startsWith(e->d_name, "parport")) {
            found = true;
        }
    }
    closedir(dir);
    return found;
}

// Gives the claimed descriptor for a base address, or -1. Failures are not remembered, so the next
// access searches again.
int PosixParallelRegisters::portFor(uint16_t address) {
    auto it = open_.find(address);
    if (it != open_.end()) {
        return it->second;
    }
    DIR* dir = opendir(procDir_.c_str());
    if (dir == nullptr) {
        return -1;
    }
    std::string port;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (!startsWith(name, "parport")) {
            continue;
        }
        std::string base = readFirstLine(procDir_ + "/" + name + "/base-addr");
        // The address is read as decimal and parsing stops at the first other character: a line
        // starting with 888 matches 0x378.
        if (!base.empty() && std::strtoul(base.c_str(), nullptr, 10) == address) {
            port = name;
        }
    }
    closedir(dir);
    if (port.empty()) {
        return -1;
    }
    int fd = ::open((devDir_ + "/" + port).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // The parallel port driver wants the port claimed before its registers are used. The claim is
    // held between accesses and released in the destructor.
    if (ioctl(fd, PPCLAIM) != 0) {
        ::close(fd);
        return -1;
    }
    open_[address] = fd;
    return fd;
}

bool PosixParallelRegisters::write16(uint16_t address, uint16_t value) {
    int fd = portFor(address);
    if (fd < 0) {
        return false;
    }
    // Only the low byte reaches the data lines: 0x12AB writes 0xAB.
    auto data = static_cast<unsigned char>(value & 0xFF);
    return ioctl(fd, PPWDATA, &data) == 0;
}

bool PosixParallelRegisters::read16(uint16_t address, uint16_t& value) {
    int fd = portFor(address);
    if (fd < 0) {
        return false;
    }
    unsigned char data = 0;
    unsigned char status = 0;
    if (ioctl(fd, PPRDATA, &data) != 0 || ioctl(fd, PPRSTATUS, &status) != 0) {
        return false;
    }
    // Laid out like a 16-bit read at the base address, data low and status high: data 0x55 with
    // status 0x78 gives 0x7855.
    value = static_cast<uint16_t>(data | (status << 8));
    return true;
}

// ---- ticks ----

namespace {
// The monotonic clock does not jump when the time of day is set, so waits keep their length.
uint64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}
} // namespace

// Keeps the low 32 bits, which wrap to 0 after about 49.7 days.
uint32_t PosixTickCounter::now() {
    return static_cast<uint32_t>(monotonicMs());
}

// Works out the deadline on the 64-bit clock, so a wrap of now() during the wait does no harm: at
// 4294967300 ms with 6 ms ahead it sleeps until 4294967306, while now() goes from 4 to 10.
void PosixTickCounter::sleepUntil(uint32_t deadlineMs) {
    uint64_t nowMs = monotonicMs();
    uint32_t ahead = msAhead(deadlineMs, static_cast<uint32_t>(nowMs));
    if (ahead == 0) {
        return;
    }
    // The millisecond now() reaches at the deadline begins at this instant.
    uint64_t deadline = nowMs + ahead;
    timespec until{};
    until.tv_sec = static_cast<time_t>(deadline / 1000u);
    until.tv_nsec = static_cast<long>(deadline % 1000u) * 1000000L;
    // The deadline is absolute, so going back to sleep after a signal does not lengthen the wait.
    // The error comes as the return value, not in errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

uint64_t PosixTickCounter::nowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Takes a time on the scale of nowUs(), which has 64 bits and needs no care for wrapping; a
// deadline already reached returns at once.
void PosixTickCounter::sleepUntilUs(uint64_t deadlineUs) {
    if (deadlineUs <= nowUs()) {
        return;
    }
    timespec until{};
    until.tv_sec = static_cast<time_t>(deadlineUs / 1000000u);
    until.tv_nsec = static_cast<long>(deadlineUs % 1000000u) * 1000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// Hands over addresses, not copies, so these objects must live as long as platform() is used. The
// file store and the places are process-wide statics.
void PosixPlatform::install() {
    platform().serial = &serial;
    platform().bitbang = &bitbang;
    platform().parallel = &parallel;
    platform().ticks = &ticks;
    platform().files = &posixFileStore();
    platform().places = &posixPlaces();
}

} // namespace korvald
