// korvald-setup-demo: the application with a simulated adapter and controller on COM2, running
// in real time. The controller's memories live in a file in the start directory, so settings
// and firmware written in one session are there in the next.
#include <QApplication>

#include <QDir>
#include <QStringList>

#include <cstdio>
#include <string>

#include "app/program.h"
#include "estimate/adapter_times.h"
#include "platform/platform.h"
#include "qt/qt_front_end.h"
#include "sim/sim_world.h"

namespace {
constexpr const char* kMemoryFile = "korvald-demo.mem";
constexpr const char* kUsage =
    "usage: korvald-setup-demo [--sim-adapter=CLASS[:CHANGE_MS[:POLL_MS]]]\n"
    "  --sim-adapter  a USB-serial chip between the PC and the simulated adapter, with its costs\n"
    "                 in real time: native, ftdi, cp210x, ch341, pl2303, ftdi-batch, ...\n";

// The options left after Qt took its own; false (with the usage shown) for anything else.
bool takeOptions(const QStringList& args, korvald::sim::ChipModel& chip) {
    bool chipGiven = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const std::string a = args[i].toStdString();
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (a.rfind("--sim-adapter=", 0) == 0 && !chipGiven &&
            korvald::chipFromChoice(a.substr(14), chip)) {
            chipGiven = true;
            continue;
        }
        std::fprintf(stderr, "korvald-setup-demo: %s: not understood\n%s", a.c_str(), kUsage);
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    korvald::sim::ChipModel chip;
    if (!takeOptions(QApplication::arguments(), chip)) {
        return 2;
    }
    // Taken now: the update's file dialog may change the working directory.
    const std::string memory = QDir::current().absoluteFilePath(kMemoryFile).toStdString();

    korvald::sim::SimWorld world(korvald::sim::ClockMode::RealTime);
    world.chip = chip;
    world.plugInto("COM2");
    // First start: a controller set up as it leaves the bench. A file that holds no image (a
    // save cut short, or a file that is not ours) is the user's to look at or remove: the demo
    // starts on a new controller all the same, says so, and never saves over it.
    const auto loaded = world.loadMemory(memory);
    const bool keep = loaded.state != korvald::sim::SimWorld::MemoryFile::State::Refused;
    if (!keep) {
        std::fprintf(stderr,
                     "korvald-setup-demo: %s\nkorvald-setup-demo: this run starts from the "
                     "demo's controller and will not save over that file.\n",
                     loaded.message.c_str());
    }
    world.install();
    int result = 0;
    {
        korvald::QtFrontEnd frontEnd;
        result = korvald::runProgram();
    }
    std::string reason;
    if (keep && !world.saveMemory(memory, &reason)) {
        std::fprintf(stderr, "korvald-setup-demo: %s: cannot be written: %s\n", memory.c_str(),
                     reason.c_str());
    }
    korvald::platform() = korvald::Platform{};
    return result;
}
