#pragma once
// The whole program on the Qt host against the simulated controller on COM2, run in a folder of
// its own, with the Qt front end started as the programs start it; everything is put back when it
// goes.
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include "app/program.h"
#include "platform/platform.h"
#include "qt/qt_front_end.h"
#include "session/session.h"
#include "sim/sim_world.h"

namespace qtcheck {

struct SimProgram {
    SimProgram() : start(QDir::currentPath()) {
        QDir::setCurrent(folder.path());
        world.plugInto("COM2");
        world.install();
        korvald::resetSession();
    }
    ~SimProgram() {
        dialogs.onWindowShown = nullptr;
        korvald::platform() = korvald::Platform{};
        QDir::setCurrent(start);
    }
    SimProgram(const SimProgram&) = delete;
    SimProgram& operator=(const SimProgram&) = delete;

    QTemporaryDir folder;
    const QString start;
    korvald::sim::SimWorld world;
    korvald::QtFrontEnd frontEnd;
    korvald::QtDialogs& dialogs = frontEnd.dialogs;
};

} // namespace qtcheck
