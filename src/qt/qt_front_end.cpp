#include "qt/qt_front_end.h"

#include <clocale>

#include "platform/platform.h"
#include "platform/sleep_inhibitor.h"

namespace korvald {

QtFrontEnd::QtFrontEnd(SleepInhibitor* inhibitor) {
    // Qt takes the user's locale; numbers in fields and files always use a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    installSleepInhibitor(inhibitor);
    platform().dialogs = &dialogs;
    platform().busy = &dialogs;
}

QtFrontEnd::~QtFrontEnd() {
    if (platform().busy == &dialogs) {
        platform().busy = nullptr;
    }
    if (platform().dialogs == &dialogs) {
        platform().dialogs = nullptr;
    }
    installSleepInhibitor(nullptr);
}

} // namespace korvald
