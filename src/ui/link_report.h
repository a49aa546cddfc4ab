#pragma once
// The windows' side of the link: runs a setup command and shows its failure the way every window
// shows it, in message boxes and the status field of the window in StatusLine.
#include <cstdint>
#include <string>

#include "platform/dialogs.h"

namespace korvald {

// checkSetupMode with the status field blanked after the first probe. A port or adapter failure
// shows ErrorText ("Error") and leaves the status field blank and disabled; a controller that
// does not answer shows "no connection!" or "device not supported!" ("ERROR!").
bool setupModeReady();

// Whether the chosen port is a serial one, the only kind the adapter's setup runs on; otherwise
// "  PORT ?" ("ERROR!") has been shown.
bool serialPortChosen();

// Why the port could not be used and what to do about it, for under the box's text ("" when
// nothing is known).
std::string portFailureAdvice();

// The port or adapter failure as every window shows it: ErrorText in a box titled "Error", the
// status field of the window in StatusLine blanked and disabled. after goes below the advice
// (what the action leaves to do).
void showPortFailure(const std::string& after = "");

// Ends a window's read of several cells: false when the port was lost on the way (its failure
// shown, as linkHeldOrShown) or the controller no longer answers ("no connection!", "ERROR!",
// as when a read cannot start); the values just read are then not the controller's.
bool readHeldOrShown();

// Stores a cell; a wrong echo shows "writing error!" ("Error!"). 0: stored, 1: failed.
int writeSetupCell(std::uint8_t cell, std::uint32_t value);

// Whether the link held since the action began; if not, the reads since are not data, the port
// failure (ErrorText, "Error") has been shown and the status field is blank and disabled. Every
// action asks before it shows what it read.
bool linkHeldOrShown();

// The main window's common failure exit: the status field enabled and blanked, ErrorText in a
// box owned by the main window, the field disabled again.
void reportFailure(Win main, const std::string& after = "");
// The same exit with a message of the caller's; statusText is what the status line shows while
// the box is up; reason goes under the message where the presentation has room.
void showFailure(Win w, const std::string& message, const std::string& statusText,
                 const std::string& reason = "");

// Installs what the user sees of a failed parallel-port driver access in the middle of an
// exchange: "Error during driver access!" and the current window asked to close.
void showLinkNotices();

} // namespace korvald
