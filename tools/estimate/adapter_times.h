#pragma once
// How long a Read and a 16 KiB firmware update take through an adapter: both are run on the
// simulated controller behind a stand-in of the adapter's chip, on the virtual clock, so the
// figures come from the link as it is and not from a formula that can drift from it. The costs of
// an open port are measured so that a stand-in of that very port can be made.
#include <string>
#include <vector>

#include "link/link.h"
#include "link/link_result.h"
#include "sim/sim_world.h"

namespace korvald {

// Pages of a 16 KiB update an estimate really runs; the rest is extrapolated from them.
constexpr int kEstimatePages = 8;

struct AdapterTimes {
    // Refused: the link will not use such a port (cdc_acm). Failed: the Read or the update did not
    // end as done on the stand-in. reason says why.
    enum class Outcome { Done, Refused, Failed };
    Outcome outcome = Outcome::Done;
    std::string reason;
    double readSeconds = 0;
    double updateSeconds = 0; // the whole 16 KiB
    double pageSeconds = 0;   // one page of it, from its selection to its programming
    int pagesRun = 0;
    double runSeconds = 0; // the update as run, with pagesRun pages
    // The longest the link goes without telling a window it may handle its events.
    double longestReadGapMs = 0;
    double longestUpdateGapMs = 0;
    // The calls of the Read, and of the pages run (from the first page's selection to the last
    // page's programming: pagesRun pages of kPageBytes programmed bytes).
    LinkCalls readCalls;
    LinkCalls pageCalls;
    sim::ChipModel chip;
    uint64_t settleUs = 0; // as the Read's open measured it
};

// b less a: the calls made from a to b.
LinkCalls callsBetween(const LinkCalls& a, const LinkCalls& b);

// One line of the account of a run's calls on a stand-in chip: how many (-1 for a wait, which
// has a time only), their time at the chip's costs, and why the link makes them. timed false:
// counted for the account, their time is in other lines (or they cost none).
struct CallAccountLine {
    const char* name;
    double count;
    double ms;
    const char* why;
    bool timed = true;
};
std::vector<CallAccountLine> callAccount(const LinkCalls& calls, const sim::ChipModel& chip);

// A Read as `korvald-cli read` runs it (the controller starts outside its setup mode, so the
// restart is in it) and an update of 16 KiB as `korvald-cli update` runs it, each on a fresh
// simulated controller behind the given chip. pages (1 to 256) are really programmed. The
// caller's platform services, session and working directory are put back before it returns.
AdapterTimes estimateAdapterTimes(const sim::ChipModel& chip, int pages = kEstimatePages);

// The same on the parallel adapter. It cannot restart the controller, and the program's own Read
// and update refuse it, so its figures are the Read's commands and the update's pages on a
// controller already in setup mode: what the port itself costs, for comparison.
AdapterTimes estimateParallelTimes(int pages = kEstimatePages);

struct LinkCosts {
    LinkResult result; // the port could not be opened, or a call failed while it was measured
    PortTiming timing; // class, driver and settle time, as the link found them at open
    double lineChangeUs = 0;
    double statusQueryUs = 0;
};

// The session's serial port (opened first where it is not open yet), measured on
// platform().ticks: the real clock on a real port, the virtual one in the simulation. RTS toggles
// under the measurement and is left off. An FTDI chip in bit-bang gives the cost of a transfer
// carrying one line change or one sample.
LinkCosts measureLinkCosts();

// A stand-in chip with those costs. A cached status gets the poll interval that gives the
// measured settle time; a chip in bit-bang is the simulation's FTDI chip in bit-bang.
sim::ChipModel chipFromCosts(const LinkCosts& costs);

// "CLASS[:CHANGE_MS[:POLL_MS]]" with a class of sim::chipModelFor; times left out are those of a
// typical chip of the class (ftdi 1 ms, cp210x 1.5 ms, ch341 0.7 ms polled every 4 ms, pl2303
// 1 ms polled every 1 ms). false for anything else.
bool chipFromChoice(const std::string& choice, sim::ChipModel& out);

} // namespace korvald
