// The whole program on the Qt host against the simulated controller: read the settings, open
// the four smaller windows, read in each, and render every window as it then looks; save the
// settings to a file and load them back.
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/program.h"
#include "platform/platform.h"
#include "qt_check.h"
#include "session/session.h"
#include "sim/sim_world.h"
#include "sim_program.h"
#include "ui/window_templates.h"

using namespace korvald;

namespace {

// Pictures are optional: without KORVALD_SHOT_DIR this returns at once, and the checks around it
// run the same. The name comes without an ending, and the ".png" added here selects the image
// format.
void save(QDialog* dialog, const QString& name) {
    const char* dir = std::getenv("KORVALD_SHOT_DIR");
    if (dir == nullptr) {
        return;
    }
    QDir().mkpath(QString::fromLocal8Bit(dir));
    CHECK(dialog->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png"));
}

// Sends a real mouse click, so the button's own handler runs before this returns and the caller
// can check the result on the next line. A missing or disabled widget is reported by CHECK; the
// second test then keeps a null pointer from being clicked.
void click(QtDialogs& d, Win w, int id) {
    QWidget* widget = d.widget(w, id);
    CHECK(widget != nullptr && widget->isEnabled());
    if (widget != nullptr) {
        QTest::mouseClick(widget, Qt::LeftButton);
    }
}

void readsAndOpensEveryWindow() {
    qtcheck::SimProgram program;
    QtDialogs& d = program.dialogs;

    std::vector<std::string> boxes;
    // Boxes are answered with OK so that the run goes on, and are collected to be reported after
    // the program has ended.
    d.onMessageBox = [&](const QtDialogs::BoxRequest& r) {
        boxes.push_back(r.title + ": " + r.text);
        return kAnswerOk;
    };
    std::map<std::string, bool> opened;
    Win mainWin = kNoWindow;
    // One handler drives all the windows. The main window's branch opens the others in turn, and
    // each of those branches reads, checks and then closes its own window, so that control gets
    // back to the main window, which is closed last.
    d.onWindowShown = [&](Win w) {
        QDialog* dlg = d.dialog(w);
        const std::string title = dlg->windowTitle().toStdString();
        opened[title] = true;
        if (title == "KORVALD-30  PC-Setup") {
            mainWin = w;
            click(d, w, mainids::kRead);
            CHECK_EQ(d.text(w, mainids::kVersion), std::string("V 40.12-1F"));
            CHECK(d.isEnabled(w, mainids::kWrite));
            save(dlg, "program-main-read");
            d.menuItem(w, mainids::kLockFunctions)->trigger();
            d.menuItem(w, mainids::kSignalTolerancy)->trigger();
            d.menuItem(w, mainids::kLogFile)->trigger();
            click(d, w, mainids::kSetUp);
            click(d, w, mainids::kEnd);
        } else if (title == "Lock Functions") {
            click(d, w, lockids::kRead);
            CHECK(d.isEnabled(w, lockids::kWrite));
            save(dlg, "program-lock-read");
            click(d, w, lockids::kEnd);
        } else if (title == "Dialog") {
            click(d, w, toleranceids::kRead);
            CHECK(d.isEnabled(w, toleranceids::kWrite));
            save(dlg, "program-tolerance-read");
            click(d, w, toleranceids::kOk);
        } else if (title == "Log File") {
            click(d, w, logids::kRead);
            CHECK(d.isEnabled(w, logids::kReset));
            save(dlg, "program-log-read");
            click(d, w, logids::kDone);
        } else if (title == "RPM-Control") {
            click(d, w, rpmids::kRead);
            CHECK(d.isEnabled(w, rpmids::kCalculate));
            save(dlg, "program-rpm-read");
            click(d, w, rpmids::kDone);
        } else {
            // A window with an unknown title is ended here, since no branch would press its
            // closing button and the program would wait on it.
            qtcheck::fail(__FILE__, __LINE__, "unexpected window " + title);
            d.endWindow(w, 2);
        }
    };
    CHECK_EQ(runProgram(), 0);
    // The handler holds references to locals that are destroyed before program is, so it is taken
    // off once the run is over.
    d.onWindowShown = nullptr;
    for (const char* title :
         {"KORVALD-30  PC-Setup", "Lock Functions", "Dialog", "Log File", "RPM-Control"}) {
        // A title that was never shown is not in the map; operator[] then adds it as false and the
        // check fails.
        CHECK(opened[title]);
    }
    for (const std::string& box : boxes) {
        qtcheck::fail(__FILE__, __LINE__, "unexpected message box " + box);
    }
}

// "Save Settings..." and "Load Settings..." open their dialogs; the file saved loads back onto the
// same controller with nothing to write.
void settingsFileItemsOpenTheirDialogs() {
    qtcheck::SimProgram program;
    QtDialogs& d = program.dialogs;

    // The name is given without an ending. The checks below look for saved.ksettings, so saving
    // has to add it.
    const std::string typed = (program.folder.path() + "/saved").toStdString();
    std::vector<std::string> asked;
    d.onSaveFile = [&](const std::string& title, const std::string& filter, std::string& path) {
        asked.push_back("save " + title + " " + filter);
        // The dialog's answer goes back through path, and true stands for a choice made rather
        // than a cancel.
        path = typed;
        return true;
    };
    d.onOpenFile = [&](const std::string& title, const std::string& filter, std::string& path) {
        asked.push_back("open " + title + " " + filter);
        path = typed + ".ksettings";
        return true;
    };
    std::vector<std::string> boxes;
    d.onMessageBox = [&](const QtDialogs::BoxRequest& r) {
        boxes.push_back(r.title + ": " + r.text);
        return kAnswerOk;
    };
    std::string statusAfterSave;
    d.onWindowShown = [&](Win w) {
        // Saving comes first because loading reads the file it makes. The status is copied between
        // the two, before the load can replace it.
        d.menuItem(w, mainids::kSaveSettings)->trigger();
        statusAfterSave = d.text(w, mainids::kStatus);
        d.menuItem(w, mainids::kLoadSettings)->trigger();
        click(d, w, mainids::kEnd);
    };
    CHECK_EQ(runProgram(), 0);
    d.onWindowShown = nullptr;
    // Comparing the whole list proves that each dialog opened once, in this order, with its title
    // and filter.
    CHECK(asked == std::vector<std::string>(
                       {"save Save Settings *.ksettings", "open Load Settings *.ksettings"}));
    // Just the first two characters are compared, so text after "OK" is accepted; an empty status
    // fails without throwing.
    CHECK_EQ(statusAfterSave.substr(0, 2), std::string("OK"));
    QFile saved(program.folder.path() + "/saved.ksettings");
    CHECK(saved.open(QIODevice::ReadOnly));
    // readLine keeps the line end, so the newline is part of the expected text.
    CHECK(saved.readLine() == QByteArray("korvald-settings 1\n"));
    // Exactly one box is expected, from the load; a box shown by the save would make the lists
    // differ.
    CHECK(boxes == std::vector<std::string>(
                       {"Load Settings: saved.ksettings\nno differences: nothing written"}));
}

} // namespace

int main(int argc, char** argv) {
    return qtcheck::runAll(
        argc, argv,
        {{"readsAndOpensEveryWindow", readsAndOpensEveryWindow},
         {"settingsFileItemsOpenTheirDialogs", settingsFileItemsOpenTheirDialogs}});
}
