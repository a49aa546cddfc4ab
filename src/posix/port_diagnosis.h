#pragma once
// Why a serial device cannot be used, in words a user can act on, and the UUCP lock file that
// other serial programs respect.
#include <string>
#include <sys/types.h>

namespace korvald {

enum class PortState { Ok, Missing, NotSerialPort, PermissionDenied, InUse, Lost, Other };

struct PortDiagnosis {
    PortState state = PortState::Ok;
    std::string device;
    // The group to join, the holder ("PID 1234 (minicom)"), what a node that is no serial port
    // is (/dev/tty), the system's text.
    std::string detail;
    // In use because something other than a lock file (a FIFO, a link, a folder) is in the lock
    // file's place: its path, for the user to look at; it is never opened or removed.
    std::string notALockFile;
    // "/dev/ttyUSB0: permission denied; join the group ..." for standard error and the Port menu.
    std::string reason() const;
    // "ok", "missing", "not a serial port", "permission denied (...)", "in use (...)" for the
    // port list.
    std::string summary() const;
};

// The folder of the UUCP lock files; tests use one of their own.
inline constexpr const char* kDefaultLockDir = "/run/lock";

// "LCK..ttyUSB0" for /dev/ttyUSB0 (the name the device link points to, for /dev/serial/by-id).
std::string lockFileName(const std::string& device);
// The first line of a small text file (sysfs, /proc); "" when it cannot be read.
std::string readFirstLine(const std::string& path);
// The PID in a lock file (ten-character ASCII or a binary int), 0 when unreadable or when the
// path is not a regular file; a FIFO or a device there is never opened.
pid_t lockFilePid(const std::string& path);
// "PID 1234 (minicom)" of a live process other than us holding the device open or its lock
// file; "" when none is found.
std::string portHolder(const std::string& device, const std::string& lockDir);

// What a user would meet opening the device now, found without opening it (an open alone raises
// DTR and RTS, which resets some boards): from its node, its access rights, the lock file, the
// processes holding it (/proc) and its entry under sysfsTty.
PortDiagnosis diagnosePort(const std::string& device, const std::string& lockDir = kDefaultLockDir,
                           const std::string& sysfsTty = "/sys/class/tty");
// The diagnosis of an open that failed with this errno.
PortDiagnosis diagnoseOpenError(const std::string& device, int error, const std::string& lockDir);

// Takes the lock file for the device: true when taken (or when the lock folder cannot be written,
// where only the kernel's locks count); false with the refusal when a live process has it or
// something other than a lock file is in its place. A lock left by a dead process is removed.
bool takeLockFile(const std::string& device, const std::string& lockDir, std::string& lockPath,
                  PortDiagnosis& refusal);

// The kernel driver of a tty ("ftdi_sio"), "" when unknown; and the FTDI latency timer in ms
// (-1 when the device has none).
std::string ttyDriver(const std::string& device, const std::string& sysfsTty = "/sys/class/tty");
int latencyTimerMs(const std::string& device,
                   const std::string& usbSerial = "/sys/bus/usb-serial/devices");

} // namespace korvald
