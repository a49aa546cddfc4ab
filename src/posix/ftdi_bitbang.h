#pragma once
// An FTDI chip's synchronous bit-bang through libftdi1, for the link's batch path: the chip is
// found from the tty's USB device in sysfs, taken from ftdi_sio while in use and given back on
// close (also on SIGINT, SIGTERM and SIGHUP).
#include <string>

#include "platform/bitbang.h"

struct ftdi_context;

namespace korvald {

// What sysfs says of the USB device behind a tty; empty fields where it is no USB device.
struct UsbFacts {
    std::string vendor;  // "0403"
    std::string product; // "6001"
    std::string release; // bcdDevice, "0600"
    int bus = -1;
    int address = -1;
};
UsbFacts usbFactsOf(const std::string& device, const std::string& sysfsTty = "/sys/class/tty");
// "" when the chip has synchronous bit-bang on a single interface (FT232R, FT-X); else why not.
std::string bitbangSupport(const UsbFacts& usb);

class FtdiBitbang : public BitbangPort {
  public:
    explicit FtdiBitbang(std::string sysfsTty = "/sys/class/tty")
        : sysfsTty_(std::move(sysfsTty)) {}
    ~FtdiBitbang() override;
    FtdiBitbang(const FtdiBitbang&) = delete;
    FtdiBitbang& operator=(const FtdiBitbang&) = delete;

    bool offers(const std::string& device, std::string& why) override;
    bool open(const std::string& device, std::uint8_t outputs, std::uint32_t stepsPerSecond,
              std::string& why) override;
    bool exchange(const std::vector<std::uint8_t>& states,
                  std::vector<std::uint8_t>& samples) override;
    // Four packets of samples: the chip's sample buffer is not overrun while the host writes.
    std::size_t maxExchange() const override { return 248; }
    void close(std::uint8_t lastState) override;

  private:
    std::string sysfsTty_;
    ftdi_context* ctx_ = nullptr;
};

} // namespace korvald
