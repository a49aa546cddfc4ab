// korvald-setup: the application on the real serial and parallel ports.
#include <QApplication>

#include "app/program.h"
#include "posix/logind_inhibitor.h"
#include "posix/posix_platform.h"
#include "qt/qt_front_end.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    korvald::PosixPlatform ports;
    ports.install();
    // A suspend in the middle of a firmware update would leave the controller half programmed.
    korvald::LogindInhibitor inhibitor;
    korvald::QtFrontEnd frontEnd(&inhibitor);
    return korvald::runProgram();
}
