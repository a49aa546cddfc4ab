// korvald-setup-demo: the application with a simulated adapter and controller on COM2, running
// in real time. The controller's memories live in a file in the start directory, so settings
// and firmware written in one session are there in the next.
#include <QApplication>

#include <QDir>
#include <clocale>

#include <algorithm>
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
    if (!world.loadMemory(memory)) {
        // First start (or a damaged file): a controller set up as it leaves the bench.
        world.applyPreset("default");
        std::fill(world.controller.flash.begin(), world.controller.flash.end(), 0xFF);
    }
    world.install();
    korvald::QtDialogs dialogs;
    korvald::platform().dialogs = &dialogs;

    const int result = korvald::runProgram();
    world.saveMemory(memory);
    korvald::platform() = korvald::Platform{};
    return result;
}
