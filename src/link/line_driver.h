#pragma once
// The port the adapter is on: choosing how parallel registers are reached, opening and testing
// the serial port, the parallel registers, and the two kinds of wait every layer uses.
#include <cstdint>
#include <string>

#include "link/link.h"
#include "link/link_result.h"
#include "session/session.h"

namespace korvald {

inline AdapterPort& adapterPort() {
    return session().link.port;
}
inline PortAccess& portAccess() {
    return session().link.access;
}
inline LineDriver& lineDriver() {
    return theLink().driver;
}
inline std::string& errorText() {
    return session().link.errorText;
}

void detectPortAccess();
// A line for the user on standard error (the reason a port cannot be used, the path taken),
// unless the session is quiet.
void tellUser(const std::string& line);
// Each failure also leaves its text in errorText().
LinkResult openSerialPort();
void closeSerialPort();
// A serial line call on the open port failed: latched until the port is opened again, the port
// closed, the reason on standard error ("port lost" and what the system said, without one).
// Nothing happens for a port not open.
void latchPortLost(std::string why = "");
inline bool portLost() {
    return theLink().portLost;
}
// Reads the modem status of the open serial port and tests the status bits in mask; false on a
// lost port, and a failed read latches the loss.
bool serialLineOn(uint32_t mask);
// On a serial port: DSR must follow DTR both ways. A parallel port has nothing to test.
LinkResult testAdapter();
// The data latch to the parallel data register, and the 16-bit read of data and status.
void writeDataRegister();
void readParallel();
void waitMs(uint32_t n);
// Until every line change made so far stands on the port (one sent ahead may not yet); one that
// failed latches the loss.
void drainLines();
// n units of five input samples each; 0 counts as one unit, a negative n as none.
void shortDelay(int32_t n);

} // namespace korvald
