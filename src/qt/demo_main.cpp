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
