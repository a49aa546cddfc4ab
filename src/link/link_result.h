#pragma once
// What a link or protocol step reports: done, or which failure and the text the user is shown.
#include <string>
#include <utility>

namespace korvald {

enum class LinkFailure {
    None,
    PortInit,          // the serial port could not be opened
    PortSettingsRead,  // its settings could not be read
    PortSettingsWrite, // or written
    PortTimeouts,      // or its time-outs set
    NoAdapter,         // DSR does not follow DTR
    NoConnection,      // the controller does not answer the probe
    NotSupported,      // the device echoes the probe
    WrongEcho,         // a command's echo differs from what was sent
    PortLost,          // a line call failed during the exchange; nothing read since is data
    PortRefused,       // the port's driver cannot carry the adapter (no CTS, DSR does not follow)
    Refused,           // the link held; this program does not serve the controller or the request
};

struct LinkResult {
    LinkFailure failure = LinkFailure::None;
    std::string text;

    bool ok() const { return failure == LinkFailure::None; }
    // The port or the adapter failed, not the controller.
    bool portOrAdapter() const {
        return failure == LinkFailure::PortInit || failure == LinkFailure::PortSettingsRead ||
               failure == LinkFailure::PortSettingsWrite || failure == LinkFailure::PortTimeouts ||
               failure == LinkFailure::NoAdapter || failure == LinkFailure::PortLost ||
               failure == LinkFailure::PortRefused;
    }
};

inline LinkResult linkDone() {
    return {};
}
inline LinkResult linkFailed(LinkFailure failure, std::string text) {
    return {failure, std::move(text)};
}

} // namespace korvald
