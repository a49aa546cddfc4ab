#pragma once
// A USB serial chip's synchronous bit-bang mode: its UART pins become eight general pins, a
// buffer of pin states is clocked out at a fixed step rate, and the chip returns one sample of
// all pins for every state written, taken as that state is applied (before it shows on the pins).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvald {

// The chip's own pins, active low: an asserted RTS, DTR or CTS and a TXD held in break read 0.
namespace pins {
inline constexpr std::uint8_t kTxd = 0x01;
inline constexpr std::uint8_t kRxd = 0x02;
inline constexpr std::uint8_t kRts = 0x04;
inline constexpr std::uint8_t kCts = 0x08;
inline constexpr std::uint8_t kDtr = 0x10;
inline constexpr std::uint8_t kDsr = 0x20;
} // namespace pins

struct BitbangPort {
    virtual ~BitbangPort() = default;
    // Whether the chip behind this tty offers synchronous bit-bang; why not where it does not
    // ("not an FTDI chip", "FT232BM: no synchronous bit-bang").
    virtual bool offers(const std::string& device, std::string& why) = 0;
    // Takes the chip from its tty driver and enters synchronous bit-bang with these pins as
    // outputs at this step rate; false with the reason (permission, no such device).
    virtual bool open(const std::string& device, std::uint8_t outputs, std::uint32_t stepsPerSecond,
                      std::string& why) = 0;
    // Writes the states in order and gives one sample per state; false when a transfer failed.
    virtual bool exchange(const std::vector<std::uint8_t>& states,
                          std::vector<std::uint8_t>& samples) = 0;
    // The most states one exchange takes.
    virtual std::size_t maxExchange() const = 0;
    // Leaves bit-bang with the outputs as given and gives the chip back to its tty driver.
    virtual void close(std::uint8_t lastState) = 0;
};

} // namespace korvald
