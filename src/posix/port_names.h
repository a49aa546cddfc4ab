#pragma once
// COM numbers that stay with their device, as the user knows them from other systems: a serial
// device gets the lowest free number the first time it is seen and keeps it while others come
// and go. The numbers are kept in the user's own configuration folder, in "ports":
//   COM1 by-id:usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0 1767600000
//   COM2 sysfs:/devices/pnp0/00:04/tty/ttyS0 1767600000
// (number, device, when it was last seen in seconds since 1970). Deleting a line frees its number.
#include <cstdint>
#include <string>
#include <vector>

namespace korvald {

constexpr int kPortNumbers = 8; // COM1..COM8

// A serial device present now.
struct PresentPort {
    // What the number is kept for: "by-id:" and its /dev/serial/by-id name, or "sysfs:" and its
    // device path where it has none (native UARTs, adapters without a serial number).
    std::string id;
    std::string device;  // "/dev/ttyUSB0"
    bool native = false; // a UART of the machine (ttyS), numbered first on a new machine
    std::string product; // "FT232R USB UART"; "" when unknown
};

struct PortAssignment {
    int number = 0; // 1..kPortNumbers
    std::string id;
    int64_t lastSeen = 0; // seconds since 1970
};

// The sound lines of a ports file; bad lines, and a second line for a number or a device, are
// left out.
std::vector<PortAssignment> parsePortAssignments(const std::string& text);
std::string formatPortAssignments(const std::vector<PortAssignment>& table);

struct AssignedPorts {
    std::vector<PortAssignment> table; // by number
    std::vector<PresentPort> unnamed;  // present, but all numbers are held by devices present
    bool changed = false;              // worth writing back
};

// Gives every present device without a number the lowest free one, native UARTs first. With all
// numbers taken, the number of the absent device seen longest ago is given again; a device present
// now never loses its number.
AssignedPorts assignPortNumbers(std::vector<PortAssignment> stored,
                                const std::vector<PresentPort>& present, int64_t now);

// The serial devices present now (those of listSerialDevices), found without opening any.
std::vector<PresentPort> presentPorts(const std::string& sysfsTty = "/sys/class/tty",
                                      const std::string& devDir = "/dev");

// The ports file as far as it can be read, through a symbolic link as any file. At most
// kMaxPortsFile bytes are read, and a last line cut off there is dropped; anything but a regular
// file is never opened (a FIFO must not block us).
constexpr std::size_t kMaxPortsFile = 64 * 1024;
struct PortsFileText {
    std::string text; // "" when missing or unreadable
    // Why the file was not read whole ("not a regular file", "larger than 64 KiB ..."): it is
    // then the user's to mend and is never rewritten. "" when read whole or missing.
    std::string problem;
};
PortsFileText readPortsFile(const std::string& path);
// Replaces dir/ports with the text through a new file beside it, renamed over it. A symbolic link
// is followed, as settings saves follow them: the file it names is replaced and the link stays.
// Anything but a regular file at the end is left alone. false with the reason when it cannot be
// written.
bool writePortsFile(const std::string& dir, const std::string& text, std::string& error);

// One listing: which device each number stands for now.
struct PortListing {
    struct Number {
        std::string id;     // "" when the number is free
        std::string device; // "" when its device is not present now
        std::string product;
        bool native = false;
    };
    Number numbers[kPortNumbers];
    std::vector<PresentPort> unnamed;
    // The entry of "COM1".."COM8"; nullptr for any other name.
    const Number* find(const std::string& portName) const;
};

// 1..8 for "COM1".."COM8", 0 for any other name.
int portNumberOf(const std::string& portName);

// "FT232R USB UART (ttyUSB0)" for the Port menu; "" when there is no device.
std::string describeDevice(const std::string& device, const std::string& product, bool native);

// Lists the devices and keeps the numbers in userConfigDir()/ports. When that cannot be read whole
// or written, the numbers hold for the run (this object remembers them), the file is left as it
// is, and one warning goes to stderr.
class PortNamer {
  public:
    explicit PortNamer(std::string sysfsTty = "/sys/class/tty", std::string devDir = "/dev")
        : sysfsTty_(std::move(sysfsTty)), devDir_(std::move(devDir)) {}
    void useRoots(std::string sysfsTty, std::string devDir) {
        sysfsTty_ = std::move(sysfsTty);
        devDir_ = std::move(devDir);
    }
    PortListing list(int64_t now);
    std::vector<PresentPort> present() const { return presentPorts(sysfsTty_, devDir_); }
    bool warned() const { return warned_; }

  private:
    std::string sysfsTty_, devDir_;
    bool unsaved_ = false; // the file could not be written: memory_ holds the numbers
    std::vector<PortAssignment> memory_;
    bool warned_ = false;
};

} // namespace korvald
