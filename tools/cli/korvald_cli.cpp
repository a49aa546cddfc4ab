// korvald-cli: the setup actions for a terminal, a script or a CI job, on a real adapter or on
// the simulated controller. Every action is the one the windows run; messages are theirs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/format.h"
#include "controller/value_conversion.h"
#include "estimate/adapter_times.h"
#include "governor/flight_log.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "posix/port_diagnosis.h"
#include "posix/posix_file_store.h"
#include "posix/posix_platform.h"
#include "protocol/commands.h"
#include "protocol/setup_protocol.h"
#include "settings/lock_window.h"
#include "settings/settings_backup.h"
#include "settings/settings_file.h"
#include "settings/settings_reader.h"
#include "settings/tolerance_window.h"
#include "sim/sim_world.h"
#include "ui/config_file.h"
#include "ui/user_config.h"
#include "update/firmware_update.h"

namespace korvald {
namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kPortUnusable = 3;

const char* const kSynopsis = "usage: korvald-cli [--port PORT | --sim[=MEMFILE]\n"
                              "                   [--sim-adapter=CLASS[:CHANGE_MS[:POLL_MS]]]]\n"
                              "                   [--yes] [--no-batch] COMMAND [ARGS...]\n";

// After a usage error: short, the error above it stays in sight.
const char* const kShortUsage =
    "commands: ports, identify, read [--memory 1|2], link-test, save FILE,\n"
    "          load FILE [--dry-run], update FILE, log [--csv],\n"
    "          lock [rc-setup=on|off] [testprogram=on|off],\n"
    "          tolerance [small|medium|high]\n"
    "korvald-cli --help says what each command does.\n";

// Lines of at most 80 columns: a terminal's width.
const char* const kHelpText =
    "\n"
    "The setup actions of korvald-setup for a terminal or a script, on the adapter's\n"
    "port or on the simulated controller. Messages go to standard error.\n"
    "\n"
    "commands:\n"
    "  ports                  list COM1..COM8: each one's device and state\n"
    "  identify               print the controller's version, type and clock\n"
    "  read [--memory 1|2]    print the settings, a \"LABEL = VALUE\" a line\n"
    "  link-test              measure the port; estimate a read's and an update's\n"
    "                         time on it\n"
    "  save FILE              save the controller's settings into FILE\n"
    "  load FILE [--dry-run]  show how FILE differs; unless --dry-run, ask, back\n"
    "                         the settings up, then write the differences\n"
    "  update FILE            replace the firmware from an update file (*.upd)\n"
    "  log [--csv]            print the flight log (--csv: a row per record)\n"
    "  lock [rc-setup=on|off] [testprogram=on|off]\n"
    "                         show the two lock functions; with arguments, set them\n"
    "  tolerance [small|medium|high]\n"
    "                         show the signal tolerance; with an argument, set it\n"
    "\n"
    "options (before or after the command):\n"
    "  --port PORT            COM1..COM8 or a device (/dev/ttyUSB0); without it\n"
    "                         the port in ./blsetup.cfg, else COM2\n"
    "  --sim[=MEMFILE]        the simulated controller, its memory in MEMFILE\n"
    "                         (default korvald-demo.mem, the demo's)\n"
    "  --sim-adapter=CLASS[:CHANGE_MS[:POLL_MS]]\n"
    "                         with --sim: a stand-in USB-serial chip (native,\n"
    "                         ftdi, ftdi-batch, cp210x, ch341, pl2303,\n"
    "                         ch341-pulse, cdc_acm)\n"
    "  --yes                  answer the questions yes (no terminal: answered no)\n"
    "  --no-batch             drive an FTDI cable call by call, never in bit-bang\n"
    "  --help, --version\n"
    "\n"
    "examples:\n"
    "  korvald-cli --sim read\n"
    "      try it on the simulated controller first\n"
    "  korvald-cli --port COM1 save mine.ksettings\n"
    "      keep the settings of the controller on COM1\n"
    "  korvald-cli --port /dev/ttyUSB0 load mine.ksettings --dry-run\n"
    "      see what loading the file would change\n"
    "\n"
    "exit status: 0 done, 1 refused or failed, 2 wrong usage, 3 port unusable\n"
    "log --csv columns: record, prop. speed (RPM), motor speed (RPM), voltage at\n"
    "  prop. speed (V), max. temperature (°C), the four cut-off counters, max.\n"
    "  temperature off scale (below/above: the temperature cell is then empty)\n"
    "load and update first back the settings up in\n"
    "  $XDG_STATE_HOME/korvald-setup/backups (printed as \"backup: PATH\";\n"
    "  restore with: korvald-cli load PATH)\n"
    "More in korvald-cli(1).\n";

const char* const kCommands[] = {"ports", "identify", "read", "link-test", "save",
                                 "load",  "update",   "log",  "lock",      "tolerance"};

// The edits (a letter added, dropped, changed, or two swapped) from one word to the other.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        for (std::size_t j = 0; j <= b.size(); ++j) {
            if (i == 0 || j == 0) {
                d[i][j] = i + j;
                continue;
            }
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The command a mistyped one was most likely meant to be; "" when none is near.
std::string nearestCommand(const std::string& typed) {
    if (typed == "help") {
        return "--help";
    }
    std::string best;
    std::size_t bestDistance = 0;
    for (const char* command : kCommands) {
        const std::string name = command;
        const std::size_t distance = editDistance(typed, name);
        // A third of the word may be wrong, and one letter of a short one.
        if (distance <= std::max<std::size_t>(1, name.size() / 3) &&
            (best.empty() || distance < bestDistance)) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

// The command being run and its arguments, so that a command refusing them says which.
std::string gCommandLine;

int usage() {
    if (!gCommandLine.empty()) {
        std::fprintf(stderr, "korvald-cli: %s: wrong arguments\n", gCommandLine.c_str());
    }
    std::fputs(kSynopsis, stderr);
    std::fputs(kShortUsage, stderr);
    return kUsage;
}

struct Options {
    std::string port;
    bool sim = false;
    std::string memoryFile = "korvald-demo.mem";
    bool simAdapter = false;
    bool noBatch = false; // an FTDI cable call by call, never in bit-bang
    bool help = false;
    bool version = false;
    sim::ChipModel chip; // between the simulated port and the adapter
    bool yes = false;
    std::string command;
    std::vector<std::string> args;
};

// ", 17 min 34 s left" from the steps done of all in spentMs; "" before the first step.
std::string timeLeft(std::size_t done, std::size_t all, std::uint32_t spentMs) {
    if (done == 0) {
        return "";
    }
    const double perStep = static_cast<double>(spentMs) / 1000.0 / static_cast<double>(done);
    return ", " + minutesAndSeconds(perStep * static_cast<double>(all - done)) + " left";
}

// The first error met writing standard output, kept for the message at the end: a later flush
// of an output already in error no longer says why.
int gOutputError = 0;

void flushOutput() {
    if (std::fflush(stdout) != 0 && gOutputError == 0) {
        gOutputError = errno;
    }
}

// What a command printed into a full disk, /dev/full or a closed descriptor is lost: that is a
// failure, never a success.
int withOutputChecked(int status) {
    flushOutput();
    if (std::ferror(stdout) == 0) {
        return status;
    }
    std::fprintf(stderr,
                 "korvald-cli: standard output cannot be written: %s; what was printed "
                 "is lost\n",
                 gOutputError != 0 ? std::strerror(gOutputError) : "a write failed");
    return status == kDone ? kFailed : status;
}

// A box's text as a message line.
void printMessage(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

// The window's text, then the reason where the system gives one.
void printFailure(const LinkResult& r) {
    const std::string& reason = session().link.portReason;
    if ((r.failure == LinkFailure::PortInit || r.failure == LinkFailure::PortRefused) &&
        !reason.empty()) {
        // The link has said it, with the reason; what to do where the port names no adapter.
        if (reason.find(": missing") != std::string::npos ||
            reason.find(": not a serial port") != std::string::npos) {
            std::fprintf(stderr, "Name the adapter's port with --port: COM1..COM8 or its device "
                                 "(/dev/ttyUSB0); \"korvald-cli ports\" lists them.\n");
        }
        return;
    }
    if (r.failure == LinkFailure::PortInit || r.failure == LinkFailure::PortLost) {
        // The reason belongs to the window's text, not to what follows it (a load's progress).
        std::size_t end = r.text.find('\n');
        std::string first = r.text.substr(0, end);
        std::fprintf(stderr, "%s%s%s\n", first.c_str(), reason.empty() ? "" : ": ", reason.c_str());
        if (end != std::string::npos) {
            printMessage(r.text.substr(end + 1));
        }
    } else {
        printMessage(r.text);
    }
}

int statusOf(const LinkResult& r) {
    if (r.ok()) {
        return kDone;
    }
    // A missing adapter is the controller side's failure; the port itself works.
    return r.portOrAdapter() && r.failure != LinkFailure::NoAdapter ? kPortUnusable : kFailed;
}

// The failure printed, and the status it ends the command with.
int failedWith(const LinkResult& r) {
    printFailure(r);
    return statusOf(r);
}

void choosePort(const Options& o) {
    std::string name = o.port;
    if (name.empty()) {
        // The port the main window would start on; the file is not created here.
        name = peekPortName();
        if (name.compare(0, 3, "COM") != 0) {
            name = "COM2";
        }
    }
    AdapterPort& port = adapterPort();
    port.name = name;
    port.deviceName = name;
    port.isSerial = true;
}

// "usb-FTDI_..." for a by-id name, the sysfs path otherwise: what the number is kept for.
std::string shownId(const std::string& id) {
    return id.compare(0, 6, "by-id:") == 0 ? id.substr(6) : id;
}

int ports(const Options& o) {
    auto* real = dynamic_cast<PosixSerialLines*>(platform().serial);
    if (o.sim || real == nullptr) {
        for (int n = 1; n <= 8; ++n) {
            std::string name = "COM" + std::to_string(n);
            std::printf("%s  %s  ok\n", name.c_str(), platform().serial->deviceFor(name).c_str());
        }
        return kDone;
    }
    PortListing listing = real->listPorts();
    for (int n = 1; n <= kPortNumbers; ++n) {
        std::string name = "COM" + std::to_string(n);
        const PortListing::Number& number = listing.numbers[n - 1];
        std::string id = number.id.empty() ? "" : "  " + shownId(number.id);
        if (number.device.empty()) {
            // A number kept for a device that is not plugged in names it.
            std::printf("%s  -  missing%s\n", name.c_str(), id.c_str());
            continue;
        }
        // Built-in ports all have the same platform driver; only adapters tell something.
        std::string driver = number.native ? "" : ttyDriver(number.device);
        std::printf("%s  %s  %s%s%s\n", name.c_str(), number.device.c_str(),
                    diagnosePort(number.device).summary().c_str(),
                    driver.empty() ? "" : ("  " + driver).c_str(), id.c_str());
    }
    for (const PresentPort& p : listing.unnamed) {
        std::printf("-     %s  no COM number: all %d are kept for devices present  %s\n",
                    p.device.c_str(), kPortNumbers, shownId(p.id).c_str());
    }
    return kDone;
}

int identify() {
    SettingsReading r = identifyOnly(IdentifyFor::Report);
    if (r.result.ok()) {
        LinkResult answered = readHeld();
        if (!answered.ok()) {
            return failedWith(answered);
        }
    }
    bool identified = r.result.ok() || !r.facts.version.empty();
    // Only a controller found never set up is reported; "  PORT ?" is a refusal too.
    const bool notSetUp = r.result.failure == LinkFailure::Refused &&
                          r.identity.refusal.kind == RefusalKind::NotSetUp;
    if (!identified && !notSetUp) {
        return failedWith(r.result);
    }
    const ControllerFacts& f = r.facts;
    if (f.setUp) {
        std::printf("version = %s\n", f.version.c_str());
        std::printf("type = %d\n", f.typeDigit);
        std::printf("clock = %d MHz\n", f.clockMHz);
        std::printf("features = %02X\n", f.featureByte);
        std::printf("format level = %d\n", f.formatLevel);
    }
    std::printf("set up = %s\n", f.setUp ? "yes" : "no");
    return kDone;
}

int read(const Options& o) {
    SettingsBlock block = SettingsBlock::Active;
    if (o.args.size() == 2 && o.args[0] == "--memory" && (o.args[1] == "1" || o.args[1] == "2")) {
        block = o.args[1] == "1" ? SettingsBlock::Memory1 : SettingsBlock::Memory2;
    } else if (!o.args.empty()) {
        return usage();
    }
    SettingsReading r = readSettingsLines(block);
    if (!r.result.ok()) {
        return failedWith(r.result);
    }
    for (const SettingLine& line : r.lines) {
        std::printf("%s = %s\n", line.label.c_str(), line.value.c_str());
    }
    return kDone;
}

int linkTest(const Options& o) {
    LinkResult opened = openSerialPort();
    std::string device = platform().serial->deviceFor(adapterPort().deviceName);
    std::printf("device = %s\n", device.c_str());
    if (!opened.ok()) {
        return failedWith(opened);
    }
    LinkCosts costs = measureLinkCosts();
    if (!costs.result.ok()) {
        return failedWith(costs.result);
    }
    const PortTiming& timing = costs.timing;
    std::printf("driver = %s\n", timing.driver.empty() ? "unknown" : timing.driver.c_str());
    std::printf("class = %s\n", portClassName(timing).c_str());
    std::printf("settle time = %llu us\n", static_cast<unsigned long long>(timing.settleUs));
    std::printf("line change = %.1f us\n", costs.lineChangeUs);
    std::printf("status read = %.1f us\n", costs.statusQueryUs);
    flushOutput();
    // Run on a stand-in of this port: the link's own waits, fences and double reads are in it.
    AdapterTimes times = estimateAdapterTimes(chipFromCosts(costs));
    if (times.outcome == AdapterTimes::Outcome::Done) {
        std::printf("read estimate = %.1f s\n", times.readSeconds);
        std::printf("update estimate (16 KiB) = %.1f s\n", times.updateSeconds);
    } else {
        std::printf("read estimate = none\n");
        std::printf("update estimate (16 KiB) = none\n");
        std::fprintf(stderr, "warning: a stand-in of this port could not be run: %s\n",
                     times.reason.c_str());
    }
    int latency = o.sim ? -1 : latencyTimerMs(device);
    if (latency > 1) {
        std::string tty = device.substr(device.rfind('/') + 1);
        std::printf("warning: the USB-serial latency timer is %d ms; every status read waits for "
                    "it. Set it to 1 ms: echo 1 | sudo tee "
                    "/sys/bus/usb-serial/devices/%s/latency_timer\n",
                    latency, tty.c_str());
    }
    if (portClassName(timing) == "ch341") {
        std::printf("warning: some CH34x chips cannot hold a break; the controller then does not "
                    "answer after its restart (\"no connection!\"). If so, use an adapter with an "
                    "FTDI or CP210x chip or a built-in serial port\n");
    }
    if (costs.statusQueryUs > 2000) {
        std::printf("warning: a status read takes %.1f ms. Use an adapter on a built-in serial "
                    "port or a USB adapter with a low latency\n",
                    costs.statusQueryUs / 1e3);
    }
    return kDone;
}

// "write these differences?" and the like: --yes says yes, a terminal is asked, else no.
bool confirmed(const Options& o, const char* question) {
    if (o.yes) {
        return true;
    }
    if (isatty(STDIN_FILENO) == 0) {
        return false;
    }
    std::fprintf(stderr, "%s [y/N] ", question);
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        return false;
    }
    return answer == "y" || answer == "Y" || answer == "yes";
}

int save(const Options& o) {
    if (o.args.size() != 1) {
        return usage();
    }
    SavedSettings saved = readUserSettings();
    if (!saved.result.ok()) {
        return failedWith(saved.result);
    }
    // Written beside the target and renamed, so a failed save leaves no half file.
    const std::string& path = o.args[0];
    std::string reason;
    if (!replaceFileWith(path, settingsFileText(saved.file), reason)) {
        std::fprintf(stderr, "%s: cannot be written: %s\n", path.c_str(), reason.c_str());
        return kFailed;
    }
    return kDone;
}

int load(const Options& o) {
    bool dryRun = false;
    std::string path;
    for (const std::string& a : o.args) {
        if (a == "--dry-run" && !dryRun) {
            dryRun = true;
        } else if (path.empty() && a.compare(0, 2, "--") != 0) {
            path = a;
        } else {
            return usage();
        }
    }
    if (path.empty()) {
        return usage();
    }
    std::string text;
    std::string reason;
    if (!readSettingsFileText(path, text, reason)) {
        std::fprintf(stderr, "%s: cannot be read: %s\n", path.c_str(), reason.c_str());
        return kFailed;
    }
    ParsedSettingsFile parsed = parseSettingsFile(text);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), parsed.error.c_str());
        return kFailed;
    }
    LoadPlan plan = planSettingsLoad(parsed.file);
    if (!plan.result.ok()) {
        return failedWith(plan.result);
    }
    for (const std::string& w : plan.warnings) {
        std::fprintf(stderr, "%s\n", w.c_str());
    }
    for (const std::string& d : plan.differences) {
        std::printf("%s\n", d.c_str());
    }
    if (plan.writes.empty()) {
        std::printf("no differences\n");
        return kDone;
    }
    flushOutput();
    if (dryRun) {
        return kDone;
    }
    if (!confirmed(o, "write these differences?")) {
        std::fprintf(stderr, "nothing written\n");
        return kFailed;
    }
    // The controller's settings as they were read for the comparison, kept before the first
    // write; without that copy nothing is written.
    SettingsBackup backup = writeSettingsBackup(plan.current, std::time(nullptr));
    if (backup.outcome != SettingsBackup::Outcome::Made) {
        std::fprintf(stderr, "%s\n", backup.message.c_str());
        return kFailed;
    }
    std::printf("backup: %s\n", backup.path.c_str());
    std::fflush(stdout);
    if (!backupStillThere(backup.path)) {
        std::fprintf(stderr, "%s\n", backupGoneText(backup.path).c_str());
        return kFailed;
    }
    LinkResult written = applySettingsLoad(plan);
    if (!written.ok()) {
        printFailure(written);
        std::fprintf(stderr, "%s\n", restoreLine(backup.path).c_str());
        return statusOf(written);
    }
    return kDone;
}

int lock(const Options& o) {
    int rcSetup = -1;
    int testprogram = -1;
    for (const std::string& a : o.args) {
        std::size_t eq = a.find('=');
        std::string name = a.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : a.substr(eq + 1);
        int* target = name == "rc-setup"      ? &rcSetup
                      : name == "testprogram" ? &testprogram
                                              : nullptr;
        if (target == nullptr || *target != -1 || (value != "on" && value != "off")) {
            return usage();
        }
        *target = value == "on" ? 1 : 0;
    }
    // As the Lock Functions window: refused where it refuses.
    SettingsReading id = identifyOnly(IdentifyFor::Lock);
    if (!id.result.ok()) {
        return failedWith(id.result);
    }
    std::uint8_t held = readSetupCell(cells::kLockBits);
    LinkResult answered = readHeld();
    if (!answered.ok()) {
        return failedWith(answered);
    }
    bool lockedRc = rcSetupLocked(held);
    bool lockedTest = testprogramLocked(held);
    if (rcSetup != -1 || testprogram != -1) {
        lockedRc = rcSetup == -1 ? lockedRc : rcSetup == 1;
        lockedTest = testprogram == -1 ? lockedTest : testprogram == 1;
        std::uint8_t lockByte = lockByteWithChoices(held, lockedRc, lockedTest);
        LinkResult w = linkHeld(storeSetupCell(cells::kLockBits, lockByte));
        if (!w.ok()) {
            return failedWith(w);
        }
    }
    std::printf("rc-setup = %s\n", onOff(lockedRc));
    std::printf("testprogram = %s\n", onOff(lockedTest));
    return kDone;
}

int tolerance(const Options& o) {
    const std::uint8_t values[] = {kToleranceSmall, kToleranceMedium, kToleranceHigh};
    if (o.args.size() > 1) {
        return usage();
    }
    int chosen = -1;
    for (int i = 0; i < 3 && o.args.size() == 1; ++i) {
        chosen = toleranceFromName(o.args[0]) == values[i] ? i : chosen;
    }
    if (o.args.size() == 1 && chosen < 0) {
        return usage();
    }
    // As the tolerance window: refused where it refuses.
    SettingsReading id = identifyOnly(IdentifyFor::Tolerance);
    if (!id.result.ok()) {
        return failedWith(id.result);
    }
    std::uint8_t value = readSetupCell(cells::kSignalTolerance);
    LinkResult answered = readHeld();
    if (!answered.ok()) {
        return failedWith(answered);
    }
    if (chosen >= 0) {
        LinkResult w = linkHeld(storeSetupCell(cells::kSignalTolerance, values[chosen]));
        if (!w.ok()) {
            return failedWith(w);
        }
        value = values[chosen];
    }
    std::printf("signal tolerance = %s\n", toleranceName(value));
    return kDone;
}

int log(const Options& o) {
    bool csv = false;
    for (const std::string& a : o.args) {
        if (a != "--csv" || csv) {
            return usage();
        }
        csv = true;
    }
    // As the window: only a controller that has been read, here identified first.
    SettingsReading id = identifyAndHold();
    if (!id.result.ok()) {
        return failedWith(id.result);
    }
    FlightLog read = readFlightLog(peekMotorGear);
    // A link lost on the way leaves made-up values: none are printed.
    LinkResult answered = readHeld();
    if (!answered.ok()) {
        return failedWith(answered);
    }
    std::vector<FlightLogField> fields = flightLogFields(read);
    if (csv) {
        std::fputs(flightLogCsv(fields).c_str(), stdout);
        return kDone;
    }
    for (const FlightLogField& f : fields) {
        std::string text = trimmed(f.text);
        bool number = text != kNoValueText && !f.unit.empty();
        std::printf("%s: %s = %s%s%s\n", f.group.c_str(), f.label.c_str(), text.c_str(),
                    number ? " " : "", number ? f.unit.c_str() : "");
    }
    return kDone;
}

// The update as the File menu runs it; its boxes become messages, its questions are asked as
// the other confirmations are, and a terminal shows the pages done and the time left.
class TerminalUpdateView : public FileUpdateView {
  public:
    TerminalUpdateView(const Options& o, std::string path)
        : FileUpdateView(std::move(path)), options_(o), terminal_(isatty(STDERR_FILENO) != 0) {}

    void box(const std::string& text, const std::string&) override {
        endProgressLine();
        printMessage(text);
        if (text == "File not compatible!") {
            // The window's text alone does not say what the name has to do with it.
            std::fprintf(stderr,
                         "The update file's name must name the controller's firmware: its 2nd to "
                         "5th characters or its 7th to 10th are the version as 4 hex digits "
                         "(\"V4012-4013.upd\" fits V 40.12 and V 40.13); this controller has "
                         "%04X. Use the update file made for it, named as it came.\n",
                         controllerIdentity().versionWord);
        }
    }
    // The reason goes below the text; the restore line is said once, at the end.
    void boxWithDetail(const std::string& text, const std::string& detail,
                       const std::string& title) override {
        box(text, title);
        std::string reason = detail;
        if (!restore_.empty() && reason.size() >= restore_.size() &&
            reason.compare(reason.size() - restore_.size(), restore_.size(), restore_) == 0) {
            reason.erase(reason.size() - restore_.size());
        }
        if (reason.find_first_not_of('\n') != std::string::npos) {
            printMessage(reason);
        }
    }
    // The facts below the question come first, as the window shows them below its text.
    bool askWithDetail(const std::string& text, const std::string& detail) override {
        endProgressLine();
        if (!detail.empty()) {
            printMessage(detail);
        }
        return ask(text);
    }
    UpdateBackup backupSettings() override {
        const SettingsBackup made = backupBeforeUpdate(std::time(nullptr));
        UpdateBackup backup;
        if (made.outcome == SettingsBackup::Outcome::Failed) {
            backup.refused = true;
            backup.note = made.message;
        } else if (made.outcome == SettingsBackup::Outcome::NothingToSave) {
            std::printf("backup: none (%s)\n", made.message.c_str());
        } else {
            std::printf("backup: %s\n", made.path.c_str());
            backup.restore = restoreLine(made.path);
            backup.path = made.path;
        }
        std::fflush(stdout);
        restore_ = backup.restore;
        return backup;
    }
    bool ask(const std::string& text) override {
        endProgressLine();
        bool yes = confirmed(options_, text.c_str());
        declined_ = !yes;
        return yes;
    }
    bool setupModeReady() override {
        LinkResult r = checkSetupMode();
        if (!r.ok()) {
            printFailure(r);
            failure_ = r;
        }
        return r.ok();
    }
    void reportFailure() override {
        endProgressLine();
        printMessage(errorText());
    }
    bool linkHeldOrShown() override {
        if (linkHeld().ok()) {
            return true;
        }
        endProgressLine();
        printFailure(linkHeld());
        failure_ = linkHeld();
        return false;
    }
    void progress(std::size_t done, std::size_t all) override {
        programming_ = true;
        std::uint32_t now = platform().ticks->now();
        if (done == 0) {
            started_ = now;
        }
        pages_ = all;
        if (!terminal_) {
            return;
        }
        std::fprintf(stderr, "\rpage %zu of %zu%s   ", done, all,
                     timeLeft(done, all, now - started_).c_str());
        std::fflush(stderr);
        lineOpen_ = true;
    }
    void endProgressLine() {
        if (lineOpen_) {
            std::fputc('\n', stderr);
            lineOpen_ = false;
        }
    }
    bool declined() const { return declined_; }
    // The link's failure, where the update stopped at one.
    const LinkResult& failure() const { return failure_; }
    std::size_t pages() const { return pages_; }
    // "restore with: ...", once anything was sent after a backup; else "".
    std::string restoreHint() const { return programming_ ? restore_ : ""; }

  private:
    const Options& options_;
    bool terminal_;
    bool declined_ = false;
    bool lineOpen_ = false;
    std::uint32_t started_ = 0;
    std::size_t pages_ = 0;
    LinkResult failure_ = linkDone();
    std::string restore_;
    bool programming_ = false;
};

int update(const Options& o) {
    if (o.args.size() != 1) {
        return usage();
    }
    TerminalUpdateView view(o, o.args[0]);
    bool done = runFirmwareUpdate(view);
    view.endProgressLine();
    if (done) {
        std::printf("OK: %zu pages programmed\n", view.pages());
        return kDone;
    }
    if (view.declined()) {
        std::fprintf(stderr, "update not started\n");
    }
    if (!view.restoreHint().empty()) {
        std::fprintf(stderr, "%s\n", view.restoreHint().c_str());
    }
    if (!linkHeld().ok()) {
        return statusOf(linkHeld());
    }
    return view.failure().ok() ? kFailed : statusOf(view.failure());
}

// A read, save, load or log that runs longer than a second shows how far it is on the terminal,
// as the window shows its progress bar: "45 % done, 3 s left". Never into a file or a pipe.
class TerminalProgress : public BusyListener {
  public:
    explicit TerminalProgress(bool shown) : shown_(shown && isatty(STDERR_FILENO) != 0) {
        if (shown_) {
            platform().busy = this;
        }
    }
    ~TerminalProgress() override {
        if (platform().busy == this) {
            platform().busy = nullptr;
        }
        endLine();
    }
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void stillBusy() override {
        const ActionProgress& p = session().progress;
        const std::uint32_t now = platform().ticks->now();
        if (p.all == 0 || p.serial != serial_) {
            endLine(); // what follows an action starts on a line of its own
            serial_ = p.serial;
            started_ = now;
            if (p.all == 0) {
                return;
            }
        }
        if (now - started_ < kShowAfterMs || now - drawn_ < kRedrawMs) {
            return;
        }
        drawn_ = now;
        const std::size_t done = std::min(p.done, p.all);
        std::fprintf(stderr, "\r%3zu %% done%s   ", done * 100 / p.all,
                     timeLeft(done, p.all, now - started_).c_str());
        std::fflush(stderr);
        lineOpen_ = true;
    }

    void progressEnded() override { endLine(); }

  private:
    static constexpr std::uint32_t kShowAfterMs = 1000;
    static constexpr std::uint32_t kRedrawMs = 100;
    void endLine() {
        if (lineOpen_) {
            std::fputc('\n', stderr);
            lineOpen_ = false;
        }
    }
    bool shown_;
    bool lineOpen_ = false;
    std::uint32_t serial_ = 0;
    std::uint32_t started_ = 0;
    std::uint32_t drawn_ = 0;
};

int run(const Options& o) {
    gCommandLine = o.command;
    for (const std::string& a : o.args) {
        gCommandLine += " " + a;
    }
    if (o.command == "ports") {
        return o.args.empty() ? ports(o) : usage();
    }
    choosePort(o);
    const TerminalProgress progress(o.command == "read" || o.command == "save" ||
                                    o.command == "load" || o.command == "log");
    if (o.command == "identify") {
        return o.args.empty() ? identify() : usage();
    }
    if (o.command == "read") {
        return read(o);
    }
    if (o.command == "save") {
        return save(o);
    }
    if (o.command == "load") {
        return load(o);
    }
    if (o.command == "lock") {
        return lock(o);
    }
    if (o.command == "tolerance") {
        return tolerance(o);
    }
    if (o.command == "update") {
        return update(o);
    }
    if (o.command == "log") {
        return log(o);
    }
    if (o.command == "link-test") {
        return o.args.empty() ? linkTest(o) : usage();
    }
    const std::string nearest = nearestCommand(o.command);
    if (nearest.empty()) {
        std::fprintf(stderr, "korvald-cli: %s: unknown command\n", o.command.c_str());
    } else {
        std::fprintf(stderr, "korvald-cli: %s: unknown command; did you mean \"%s\"?\n",
                     o.command.c_str(), nearest.c_str());
    }
    gCommandLine.clear();
    return usage();
}

// The --sim memory file as it is named to the user: absolute, so it can be found again.
std::string memoryFilePath(const std::string& given) {
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(given, error);
    return error ? given : whole.lexically_normal().string();
}

// What was wrong with the command line, for the usage message.
std::string gUsageError;

bool wrongUsage(std::string why) {
    gUsageError = std::move(why);
    return false;
}

// The program's options may stand before or after the command; the command's own (--memory,
// --dry-run, --csv) and its arguments are the command's to judge.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if ((a == "--port" && i + 1 < argc) || a.compare(0, 7, "--port=") == 0) {
            // An empty or a second port would quietly choose another one.
            std::string port = a == "--port" ? argv[++i] : a.substr(7);
            if (port.empty()) {
                return wrongUsage("--port needs a port (COM1..COM8 or a device path)");
            }
            if (!o.port.empty()) {
                return wrongUsage("--port given twice");
            }
            o.port = port;
        } else if (a == "--port") {
            return wrongUsage("--port needs a port (COM1..COM8 or a device path)");
        } else if (a == "--sim") {
            o.sim = true;
        } else if (a.compare(0, 6, "--sim=") == 0 && a.size() > 6) {
            o.sim = true;
            o.memoryFile = a.substr(6);
        } else if (a.compare(0, 14, "--sim-adapter=") == 0) {
            if (o.simAdapter) {
                return wrongUsage("--sim-adapter given twice");
            }
            if (!chipFromChoice(a.substr(14), o.chip)) {
                return wrongUsage(a + ": no such stand-in (CLASS[:CHANGE_MS[:POLL_MS]])");
            }
            o.simAdapter = true;
        } else if (a == "--yes") {
            o.yes = true;
        } else if (a == "--no-batch") {
            o.noBatch = true;
        } else if (!o.command.empty()) {
            o.args.push_back(a);
        } else if (!a.empty() && a[0] == '-') {
            return wrongUsage(a + ": unknown option");
        } else {
            o.command = a;
        }
    }
    if (o.help || o.version) {
        return true;
    }
    if (o.command.empty()) {
        return wrongUsage("no command given");
    }
    if (o.sim && !o.port.empty()) {
        return wrongUsage("--port and --sim exclude each other");
    }
    if (o.simAdapter && !o.sim) {
        return wrongUsage("--sim-adapter works only with --sim");
    }
    if (!o.port.empty() && o.port[0] != '/' &&
        !(o.port.size() == 4 && o.port.compare(0, 3, "COM") == 0 && o.port[3] >= '1' &&
          o.port[3] <= '8')) {
        // COM1..COM8 only, as the Port menu has them.
        return wrongUsage(o.port + ": not a port name (COM1..COM8, or a device path)");
    }
    return true;
}

} // namespace
} // namespace korvald

int main(int argc, char** argv) {
    using namespace korvald;
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "korvald-cli: %s\n", gUsageError.c_str());
        return usage();
    }
    if (o.help) {
        std::fputs(kSynopsis, stdout);
        std::fputs(kHelpText, stdout);
        return withOutputChecked(kDone);
    }
    if (o.version) {
        std::printf("korvald-cli %s\n", KORVALD_VERSION);
        return withOutputChecked(kDone);
    }
    resetSession();
    // The disk and the user's folders before anything else: korvald.conf is read now, before the
    // ports (real or simulated) are installed.
    platform().files = &posixFileStore();
    platform().places = &posixPlaces();
    session().link.batchAllowed = !o.noBatch && ftdiBatchWanted();
    int status = kDone;
    if (o.sim) {
        // The demo's controller, on a virtual clock: nothing really waits.
        sim::SimWorld world(sim::ClockMode::Virtual);
        world.plugInto("COM2");
        world.chip = o.chip;
        const std::string memory = memoryFilePath(o.memoryFile);
        const sim::SimWorld::MemoryFile loaded = world.loadMemory(memory);
        if (loaded.state == sim::SimWorld::MemoryFile::State::Refused) {
            // Any other file would be taken for the demo's controller and overwritten.
            std::fprintf(stderr, "%s\n", loaded.message.c_str());
            return kFailed;
        }
        std::fprintf(stderr, "simulated controller: memory in %s (%s)\n", memory.c_str(),
                     loaded.state == sim::SimWorld::MemoryFile::State::New
                         ? "new: the demo's controller"
                         : "kept from the last run");
        world.install();
        status = run(o);
        closeSerialPort();
        if (status == kUsage) {
            platform() = Platform{};
            return status; // nothing ran: nothing to keep
        }
        std::string reason;
        if (!world.saveMemory(memory, &reason)) {
            std::fprintf(stderr, "%s: cannot be written: %s\n", memory.c_str(), reason.c_str());
            status = status == kDone ? kFailed : status;
        }
    } else {
        PosixPlatform real;
        real.install();
        status = run(o);
        closeSerialPort();
    }
    platform() = Platform{};
    return withOutputChecked(status);
}
