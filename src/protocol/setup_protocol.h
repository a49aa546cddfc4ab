#pragma once
// The controller firmware's setup command set over the byte exchange. Every command that can
// fail says how in its result; nothing here talks to the user.
#include <cstdint>
#include <functional>

#include "link/link_result.h"

namespace korvald {

// Probes the controller and, when it is not ready, tests the adapter and restarts the controller
// into setup mode. afterFirstProbe runs once the first probe is done (the windows blank their
// status field then, before a restart that takes more than a second).
LinkResult checkSetupMode(const std::function<void()>& afterFirstProbe = {});
// The controller's answer to one probe (two kProbe bytes); kReady in setup mode. The windows
// send one before their check, whose reply does not matter.
uint8_t probeAnswer();
// A pause between steps of a window's action, on the link's clock.
void pauseMs(uint32_t ms);
// A byte always comes back; on a lost port it is 0 and not data, so whoever reads cells asks
// linkHeld() or readHeld() before it shows what it read.
uint8_t readSetupCell(uint8_t cell);
// Whether the link held: PortLost ("COM-Init-Error!") once a line call has failed since the port
// was opened; with a step's result, that result unless the port was lost on the way (then the
// loss, which is what the user must hear of).
LinkResult linkHeld();
LinkResult linkHeld(LinkResult r);
// The end of a read of several cells: a lost port, or a controller that stopped answering on the
// way (its cells then read as 0), makes what was read worthless.
LinkResult readHeld();
// Stores the low byte of value; WrongEcho ("writing error!") when the echo differs.
LinkResult storeSetupCell(uint8_t cell, uint32_t value);
void selectPage(int page);
LinkResult loadPageByte(uint8_t offset, uint8_t value);
// WrongEcho when the controller does not answer with the page's low byte.
LinkResult writePage(int page);
// Always over the serial adapter's lines: only they reach the controller's reset.
void restartController(uint32_t holdMs, uint32_t settleMs, bool raiseData);
// One probe after a run of exchanges: a link that dropped on the way reads as plausible bytes,
// so only an idle controller's ready answer shows that the replies before it were real.
// NoConnection ("no connection!") otherwise.
LinkResult confirmAnswering();

} // namespace korvald
