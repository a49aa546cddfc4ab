// Message boxes carry their title, text, buttons and owner; the open-file and save-file dialogs,
// the desktop's "open" and the beep reach the person (or a test standing in).
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "qt_check.h"
#include "ui/window_templates.h"

using namespace korvald;

namespace {

// The hook answers each box in place of a person, so the three calls return at once. They cover a
// box with an owner, one without, and one that offers a choice.
void boxesCarryTitleTextButtonsAndOwner() {
    QtDialogs d;
    std::vector<QtDialogs::BoxRequest> seen;
    std::vector<QWidget*> parents;
    std::vector<QString> shownTitles;
    // Parent and title are copied while the box is at hand. The checks after the window has closed
    // use these copies and do not touch r.box again.
    d.onMessageBox = [&](const QtDialogs::BoxRequest& r) {
        seen.push_back(r);
        parents.push_back(r.box->parentWidget());
        shownTitles.push_back(r.box->windowTitle());
        CHECK_EQ(r.box->text(), QString::fromStdString(r.text));
        // The answer follows the buttons the box really has, not the ones requested. The third
        // call asks for OkCancel, so a Cancel button is found and kAnswerCancel must come back
        // through messageBox.
        const bool twoButtons = r.box->button(QMessageBox::Cancel) != nullptr;
        CHECK_EQ(twoButtons, r.buttons == MessageButtons::OkCancel);
        CHECK(r.box->button(QMessageBox::Ok) != nullptr);
        return twoButtons ? kAnswerCancel : kAnswerOk;
    };
    qtcheck::Recorder logic;
    QDialog* mainDialog = nullptr;
    runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
        mainDialog = d.dialog(w);
        CHECK_EQ(d.messageBox(w, "No Adaptor found at COM3\n", "Error", MessageButtons::Ok),
                 kAnswerOk);
        CHECK_EQ(d.messageBox(kNoWindow, "Read values first!", "Error!", MessageButtons::Ok),
                 kAnswerOk);
        CHECK_EQ(d.messageBox(kNoWindow,
                              "Compatibility cannot be checked, as setup was not made.\n We "
                              "advise to run setup first. \nStart update without setup?",
                              "Warning!", MessageButtons::OkCancel),
                 kAnswerCancel);
    });
    CHECK_EQ(seen.size(), 3u);
    // The entries are read by index, so a wrong count must not lead to a read past the end.
    if (seen.size() == 3) {
        CHECK_EQ(shownTitles[0], QString("Error"));
        CHECK(parents[0] == mainDialog);
        CHECK(seen[0].owner != kNoWindow);
        CHECK_EQ(shownTitles[1], QString("Error!"));
        CHECK(parents[1] == nullptr);
        CHECK_EQ(seen[2].title, std::string("Warning!"));
    }
}

// Without the hook the box runs its own loop; a person (a timer here) answers it.
void boxesWaitForTheirAnswer() {
    QtDialogs d;
    QString title, text;
    // Call this before messageBox, which does not return until the box is answered. The zero timer
    // waits in the event queue and fires inside the box's own loop. The button is captured by
    // value because the timer runs after this lambda has returned.
    auto answerWith = [&](QMessageBox::StandardButton button) {
        QTimer::singleShot(0, [&, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            CHECK(box != nullptr);
            if (box == nullptr) {
                return;
            }
            title = box->windowTitle();
            text = box->text();
            box->button(button)->click();
        });
    };
    answerWith(QMessageBox::Cancel);
    CHECK_EQ(d.messageBox(kNoWindow, "Start update?", "Warning!", MessageButtons::OkCancel),
             kAnswerCancel);
    CHECK_EQ(title, QString("Warning!"));
    CHECK_EQ(text, QString("Start update?"));
    answerWith(QMessageBox::Ok);
    CHECK_EQ(d.messageBox(kNoWindow, "pc-setup.htm not found!", "Error", MessageButtons::Ok),
             kAnswerOk);
    // The second timer overwrote the text, which shows that a new box was answered and not the
    // first one again.
    CHECK_EQ(text, QString("pc-setup.htm not found!"));
}

// An accepted file moves the working directory to its folder, while a refused choice leaves both
// the directory and the caller's path alone.
void openFileMovesTheWorkingDirectory() {
    const QString start = QDir::currentPath();
    QTemporaryDir folder;
    QtDialogs d;
    std::string askedTitle, askedFilter;
    d.onOpenFile = [&](const std::string& title, const std::string& filter, std::string& path) {
        askedTitle = title;
        askedFilter = filter;
        // Only the folder exists. The file is never created, so the choice has to work from the
        // path alone.
        path = (folder.path() + "/V4012-4013.upd").toStdString();
        return true;
    };
    std::string path;
    CHECK(d.chooseOpenFile(kNoWindow, "Open a File", "*.upd", path));
    CHECK_EQ(askedTitle, std::string("Open a File"));
    CHECK_EQ(askedFilter, std::string("*.upd"));
    CHECK_EQ(path, (folder.path() + "/V4012-4013.upd").toStdString());
    // Both sides are resolved because a temporary folder may be reached through a symbolic link,
    // and the current path may then be spelled differently.
    CHECK_EQ(QDir(QDir::currentPath()).canonicalPath(), QDir(folder.path()).canonicalPath());

    // The first half moved the directory of the whole process. Going back gives the refused case a
    // known starting point and leaves the temporary folder before it is deleted.
    QDir::setCurrent(start);
    d.onOpenFile = [](const std::string&, const std::string&, std::string&) { return false; };
    // A marker value shows whether a refused choice writes to the caller's string.
    path = "unchanged";
    CHECK(!d.chooseOpenFile(kNoWindow, "Open a File", "*.upd", path));
    CHECK_EQ(path, std::string("unchanged"));
    CHECK_EQ(QDir::currentPath(), start);
}

// The real dialog shows the title and the filter; cancelling it changes nothing.
void openFileDialogAsShown() {
    QtDialogs d;
    QString title;
    QStringList filters;
    // Queued before the dialog opens, since chooseOpenFile blocks until the dialog is closed from
    // inside its own loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        CHECK(dialog != nullptr);
        if (dialog != nullptr) {
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            dialog->reject();
        }
    });
    const QString start = QDir::currentPath();
    std::string path;
    CHECK(!d.chooseOpenFile(kNoWindow, "Open a File", "*.upd", path));
    CHECK_EQ(title, QString("Open a File"));
    // The pattern serves as its own description. Joining the list makes an extra filter show up as
    // a second part after a '|'.
    CHECK_EQ(filters.join('|'), QString("*.upd (*.upd)"));
    CHECK_EQ(QDir::currentPath(), start);
}

// The real save dialog: the title, the filter, save mode, and a name typed without an ending
// comes back with ".ksettings"; the working directory stays. Cancelling changes nothing.
void saveFileDialogAsShown() {
    QtDialogs d;
    QTemporaryDir folder;
    const QString start = QDir::currentPath();
    QString title, suffix;
    QStringList filters;
    bool saveMode = false;
    // As with the message boxes, the answer is queued first and then runs inside the dialog's
    // loop. Both rounds share it, with accept captured by value.
    auto answerWith = [&](bool accept) {
        QTimer::singleShot(0, [&, accept] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            CHECK(dialog != nullptr);
            if (dialog == nullptr) {
                return;
            }
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            suffix = dialog->defaultSuffix();
            saveMode = dialog->acceptMode() == QFileDialog::AcceptSave;
            if (accept) {
                dialog->selectFile(folder.path() + "/mine");
                // QFileDialog declares accept() protected, but it is public in QDialog. The call
                // is virtual, so the file dialog's own version still runs and adds the default
                // suffix to "mine".
                static_cast<QDialog*>(dialog)->accept(); // the dialog's own checks run
            } else {
                dialog->reject();
            }
        });
    };
    std::string path;
    answerWith(true);
    CHECK(d.chooseSaveFile(kNoWindow, "Save Settings", "*.ksettings", ".ksettings", path));
    CHECK_EQ(title, QString("Save Settings"));
    CHECK_EQ(filters.join('|'), QString("*.ksettings (*.ksettings)"));
    // Qt drops the leading dot of a default suffix, so ".ksettings" reads back as "ksettings".
    CHECK_EQ(suffix, QString("ksettings"));
    CHECK(saveMode);
    // Only the name is compared, as the dialog may spell the temporary folder's path differently.
    CHECK_EQ(QFileInfo(QString::fromStdString(path)).fileName(), QString("mine.ksettings"));
    CHECK_EQ(QDir::currentPath(), start);

    path = "unchanged";
    answerWith(false);
    CHECK(!d.chooseSaveFile(kNoWindow, "Save Settings", "*.ksettings", ".ksettings", path));
    CHECK_EQ(path, std::string("unchanged"));

    // A stand-in names the file as typed; the ending is added all the same.
    d.onSaveFile = [](const std::string&, const std::string&, std::string& typed) {
        // No file dialog runs here, so Qt's default suffix cannot supply the ending. It has to
        // come from chooseSaveFile itself.
        typed = "/tmp/typed";
        return true;
    };
    CHECK(d.chooseSaveFile(kNoWindow, "Save Settings", "*.ksettings", ".ksettings", path));
    CHECK_EQ(path, std::string("/tmp/typed.ksettings"));
}

// The hooks take the place of the desktop, so nothing is opened or sounded. Two beeps must count
// as two, and the file name must arrive unaltered.
void shellOpenAndBeepReachTheDesktop() {
    QtDialogs d;
    std::vector<std::string> opened;
    int beeps = 0;
    d.onShellOpen = [&](const std::string& f) { opened.push_back(f); };
    d.onBeep = [&] { ++beeps; };
    d.shellOpen("pc-setup.htm");
    d.beep();
    d.beep();
    CHECK(opened == std::vector<std::string>({"pc-setup.htm"}));
    CHECK_EQ(beeps, 2);
}

} // namespace

// A test runs only if it is listed here. The string beside each function is the name it goes by in
// runAll.
int main(int argc, char** argv) {
    return qtcheck::runAll(
        argc, argv,
        {{"boxesCarryTitleTextButtonsAndOwner", boxesCarryTitleTextButtonsAndOwner},
         {"boxesWaitForTheirAnswer", boxesWaitForTheirAnswer},
         {"openFileMovesTheWorkingDirectory", openFileMovesTheWorkingDirectory},
         {"openFileDialogAsShown", openFileDialogAsShown},
         {"saveFileDialogAsShown", saveFileDialogAsShown},
         {"shellOpenAndBeepReachTheDesktop", shellOpenAndBeepReachTheDesktop}});
}
