#pragma once
// Why a serial device cannot be used, in words a user can act on, and the UUCP lock file that
// other serial programs respect.
#include <string>
#include <sys/types.h>

namespace korvald {

enum class PortState { Ok, Missing, PermissionDenied, InUse, Lost, Other };

struct PortDiagnosis {
    PortState state = PortState::Ok;
    std::string device;
    std::string detail; // the group to join, the holder ("PID 1234 (minicom)"), the system's text
    // "/dev/ttyUSB0: permission denied; join the group ..." for standard error and the Port menu.
    std::string reason() const;
    // "ok", "missing", "permission denied (...)", "in use (...)" for the port list.
    std::string summary() const;
};

// The folder of the UUCP lock files; tests use one of their own.
inline constexpr const char* kDefaultLockDir = "/run/lock";

// "LCK..ttyUSB0" for /dev/ttyUSB0 (the name the device link points to, for /dev/serial/by-id).
std::string lockFileName(const std::string& device);
// The first line of a small text file (sysfs, /proc); "" when it cannot be read.
std::string readFirstLine(const std::string& path);
// The PID in a lock file (ten-character ASCII or a binary int), 0 when unreadable.
pid_t lockFilePid(const std::string& path);
// "PID 1234 (minicom)" of a live process other than us holding the device open or its lock
// file; "" when none is found.
std::string portHolder(const std::string& device, const std::string& lockDir);

// Tries the device without keeping it: what a user would meet opening it now.
PortDiagnosis diagnosePort(const std::string& device, const std::string& lockDir = kDefaultLockDir);
// The diagnosis of an open that failed with this errno.
PortDiagnosis diagnoseOpenError(const std::string& device, int error, const std::string& lockDir);

// Takes the lock file for the device: true when taken (or when the lock folder cannot be written,
// where only the kernel's locks count); false with the holder when a live process has it. A lock
// left by a dead process is removed.
bool takeLockFile(const std::string& device, const std::string& lockDir, std::string& lockPath,
                  std::string& holder);

// The kernel driver of a tty ("ftdi_sio"), "" when unknown; and the FTDI latency timer in ms
// (-1 when the device has none).
std::string ttyDriver(const std::string& device, const std::string& sysfsTty = "/sys/class/tty");
int latencyTimerMs(const std::string& device,
                   const std::string& usbSerial = "/sys/bus/usb-serial/devices");

} // namespace korvald
