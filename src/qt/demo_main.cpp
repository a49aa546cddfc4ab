// korvald-setup-demo: the application with a simulated adapter and controller on COM2, running
// in real time. The controller's memories live in a file in the start directory, so settings
// and firmware written in one session are there in the next.
#include <QApplication>

#include <QDir>
#include <clocale>

#include <cstdio>
#include <string>

#include "app/program.h"
#include "platform/platform.h"
#include "qt/qt_dialogs.h"
#include "sim/sim_world.h"

namespace {
constexpr const char* kMemoryFile = "korvald-demo.mem";
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Qt takes the user's locale; numbers in fields and files always use a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    // Taken now: the update's file dialog may change the working directory.
    const std::string memory = QDir::current().absoluteFilePath(kMemoryFile).toStdString();

    korvald::sim::SimWorld world(korvald::sim::ClockMode::RealTime);
    world.plugInto("COM2");
    // First start: a controller set up as it leaves the bench. A file that holds no memory image
    // may be the one thing left of the last run's work, or not ours at all: the demo still
    // starts on a new controller, says so, and leaves the file as it is.
    const auto loaded = world.loadMemory(memory);
    const bool keep = loaded.state != korvald::sim::SimWorld::MemoryFile::State::Refused;
    if (!keep) {
        std::fprintf(stderr,
                     "korvald-setup-demo: %s\nThis run uses the demo's controller and keeps "
                     "nothing of it.\n",
                     loaded.message.c_str());
    }
    world.install();
    korvald::QtDialogs dialogs;
    korvald::platform().dialogs = &dialogs;

    const int result = korvald::runProgram();
    std::string reason;
    if (keep && !world.saveMemory(memory, &reason)) {
        std::fprintf(stderr, "korvald-setup-demo: %s: cannot be written: %s\n", memory.c_str(),
                     reason.c_str());
    }
    korvald::platform() = korvald::Platform{};
    return result;
}
