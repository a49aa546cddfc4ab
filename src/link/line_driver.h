#pragma once
// The adapter's lines on a serial or parallel port, and the two kinds of wait every layer uses.
#include <cstdint>
#include <string>

namespace korvald {

struct AdapterPort {
    std::string name; // "COM1".."COM8", "0378", "0278", "03BC"
    bool isSerial = false;
    std::string deviceName; // the serial port's name as opened
    uint16_t baseAddress = 0x378;
};

enum class PortAccess { Direct, Driver, None };

struct LineDriver {
    bool serialOpen = false;
    bool adapterVerified = false;
    uint32_t modemStatus = 0;
    uint32_t dataLatch = 0;
    uint16_t lastRead = 0;
};

// The port in use, how parallel registers are reached, the driver state and the text of the
// last failure. One of each for the whole program.
AdapterPort& adapterPort();
PortAccess& portAccess();
LineDriver& lineDriver();
std::string& errorText();
void resetLink(); // everything back to its state at program start

void detectPortAccess();
int openSerialPort();
void closeSerialPort();
int testAdapter();
void serialClock(bool high);
void serialDataOut(bool high);
void serialReset(bool released);
int sampleInput();
void writeDataRegister();
void readParallel();
void waitMs(uint32_t n);
void shortDelay(int32_t n);

} // namespace korvald
