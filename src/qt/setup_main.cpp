// korvald-setup: the application on the real serial and parallel ports.
#include <QApplication>

#include <clocale>

#include "app/program.h"
#include "platform/platform.h"
#include "posix/logind_inhibitor.h"
#include "posix/posix_platform.h"
#include "qt/qt_dialogs.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Qt takes the user's locale; numbers in fields and files always use a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    korvald::PosixPlatform ports;
    ports.install();
    // A suspend in the middle of a firmware update would leave the controller half programmed.
    korvald::LogindInhibitor inhibitor;
    korvald::installSleepInhibitor(&inhibitor);
    korvald::QtDialogs dialogs;
    korvald::platform().dialogs = &dialogs;
    const int result = korvald::runProgram();
    korvald::platform().dialogs = nullptr;
    korvald::installSleepInhibitor(nullptr);
    return result;
}
