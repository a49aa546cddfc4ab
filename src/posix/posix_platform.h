#pragma once
// The real ports on Linux: serial lines through termios and the modem-control ioctls, parallel
// registers through ppdev, the tick counter from the monotonic clock.
#include <map>
#include <string>
#include <vector>

#include "platform/parallel_registers.h"
#include "platform/serial_lines.h"
#include "platform/tick_counter.h"
#include "posix/ftdi_bitbang.h"
#include "posix/port_names.h"

namespace korvald {

// The serial devices of the system in name order: ttyACM*, real ttyS* ports (sysfs type not 0),
// ttyUSB*, found through sysfs without opening anything.
std::vector<std::string> listSerialDevices(const std::string& sysfsTty = "/sys/class/tty",
                                           const std::string& devDir = "/dev");

// The modem-control system calls of the serial port: TIOCMBIS, TIOCMBIC and TIOCMGET on the
// line bits, TIOCSBRK and TIOCCBRK. Open asks TIOCMGET once and refuses a device without modem
// lines as not a serial port. A test may put stand-ins here (a pseudo-terminal has no modem
// lines); the signal handler that leaves the port as found calls them too, so a stand-in must be
// async-signal-safe.
struct ModemControl {
    int (*lines)(int fd, unsigned long request, int* bits);
    int (*breakState)(int fd, unsigned long request);
};
ModemControl& modemControl();

class PosixSerialLines : public SerialLines {
  public:
    PosixSerialLines() = default;
    ~PosixSerialLines() override;
    PosixSerialLines(const PosixSerialLines&) = delete;
    PosixSerialLines& operator=(const PosixSerialLines&) = delete;

    // Tests map port names to devices of their own instead of the system's.
    void useDeviceTable(std::map<std::string, std::string> table);
    // Tests list the devices of a tree of their own (see presentPorts).
    void usePortRoots(std::string sysfsTty, std::string devDir) {
        namer_.useRoots(std::move(sysfsTty), std::move(devDir));
    }
    // Which device each of COM1..COM8 stands for now; new devices get their numbers here.
    PortListing listPorts();
    // Where the UUCP lock files go (kDefaultLockDir unless a test says otherwise).
    void useLockDir(std::string dir) { lockDir_ = std::move(dir); }

    bool open(const std::string& portName) override;
    bool readSettings(SerialLineSettings& settings) override;
    bool writeSettings(const SerialLineSettings& settings) override;
    bool setReadTimeouts(uint32_t intervalMs, uint32_t totalMultiplierMs,
                         uint32_t totalConstantMs) override;
    void close() override;
    bool setRts(bool on) override;
    bool setDtr(bool on) override;
    bool setBreak(bool on) override;
    bool modemStatus(uint32_t& status) override;
    // The system device of a port name or a device path ("/dev/ttyUSB0", "/dev/serial/by-id/..."):
    // COMn is the device that number is kept for (port_names.h), when it is present.
    std::string deviceFor(const std::string& portName) override;
    std::string describePort(const std::string& portName) override;
    std::string openFailure() override { return failure_; }
    std::string driverOf(const std::string& portName) override;

  private:
    bool modemBit(int bit, bool on);
    bool fail(std::string reason);
    int fd_ = -1;
    std::string failure_;
    std::string lockDir_ = "/run/lock";
    std::string lockPath_;
    bool haveSettings_ = false;
    unsigned char settings_[64] = {}; // the termios record as read
    unsigned char found_[64] = {};    // the termios record at open, restored at close
    bool tableSet_ = false;
    std::map<std::string, std::string> table_;
    PortNamer namer_;
};

class PosixParallelRegisters : public ParallelRegisters {
  public:
    explicit PosixParallelRegisters(std::string procDir = "/proc/sys/dev/parport",
                                    std::string devDir = "/dev");
    ~PosixParallelRegisters() override;
    PosixParallelRegisters(const PosixParallelRegisters&) = delete;
    PosixParallelRegisters& operator=(const PosixParallelRegisters&) = delete;

    bool driverPresent() override;
    bool write16(uint16_t address, uint16_t value) override;
    bool read16(uint16_t address, uint16_t& value) override;

  private:
    int portFor(uint16_t address);
    std::string procDir_, devDir_;
    std::map<uint16_t, int> open_; // claimed ports by base address
};

class PosixTickCounter : public TickCounter {
  public:
    uint32_t now() override;
    // Sleeps on the monotonic clock to the deadline: a wait costs no processor time.
    void sleepUntil(uint32_t deadlineMs) override;
    uint64_t nowUs() override;
    void sleepUntilUs(uint64_t deadlineUs) override;
};

struct PosixPlatform {
    PosixSerialLines serial;
    FtdiBitbang bitbang;
    PosixParallelRegisters parallel;
    PosixTickCounter ticks;
    void install(); // into platform(); the dialogs are installed by the front end
};

} // namespace korvald
