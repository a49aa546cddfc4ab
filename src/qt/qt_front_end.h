#pragma once
// The Qt front end as every windowed program starts it, and as the Qt tests start it: the dialog
// services, the listener that keeps the windows alive while an action runs, and the hold on
// suspend. A test that needs more than the programs install proves nothing about them.
#include "qt/qt_dialogs.h"

namespace korvald {

struct SleepInhibitor;

class QtFrontEnd {
  public:
    // After the QApplication exists and the ports and files are installed; `inhibitor` is held
    // during a firmware update (none: nothing is held).
    explicit QtFrontEnd(SleepInhibitor* inhibitor = nullptr);
    ~QtFrontEnd();
    QtFrontEnd(const QtFrontEnd&) = delete;
    QtFrontEnd& operator=(const QtFrontEnd&) = delete;

    QtDialogs dialogs;
};

} // namespace korvald
