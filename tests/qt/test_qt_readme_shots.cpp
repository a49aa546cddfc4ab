// The README's pictures, taken from the real program on the simulated controller: the main
// window after a Read, its Port menu, and a firmware update with its progress bar. Written to
// $KORVALD_README_SHOTS (the suite points it at docs/screenshots and runs this under Xvfb), else
// to $KORVALD_SHOT_DIR; every run takes them anew, so they show the program as it is.
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <string>

#include "app/program.h"
#include "platform/platform.h"
#include "qt_check.h"
#include "session/session.h"
#include "sim/sim_world.h"
#include "sim_program.h"
#include "ui/window_templates.h"

using namespace korvald;

namespace {

void saveShot(const QPixmap& shot, const QString& name) {
    qtcheck::saveShot(shot, name, {"KORVALD_README_SHOTS", "KORVALD_SHOT_DIR"});
}

void save(QDialog* dialog, const QString& name) {
    saveShot(dialog->grab(), name);
}

void mainWindowAndUpdateInProgress() {
    qtcheck::SimProgram program;
    QtDialogs& d = program.dialogs;
    CHECK(QFile::copy(QStringLiteral(KORVALD_TEST_DATA "/upd/two_pages.upd"),
                      program.folder.path() + "/V4012-4013.upd"));
    program.world.controller.eeprom[13] = 0x06;
    d.serveEvery = std::chrono::milliseconds(0);
    d.progressAfter = std::chrono::milliseconds(0);
    platform().busy = &d;

    d.onMessageBox = [](const QtDialogs::BoxRequest&) { return kAnswerOk; };
    d.onOpenFile = [&](const std::string&, const std::string&, std::string& path) {
        path = (program.folder.path() + "/V4012-4013.upd").toStdString();
        return true;
    };
    Win mainWin = kNoWindow;
    bool inProgressTaken = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QProgressBar* bar = d.progressBar(mainWin);
        // Half-way through the file's two pages, with its time left shown.
        if (!inProgressTaken && bar != nullptr && bar->value() == 1) {
            save(d.dialog(mainWin), "update-in-progress");
            inProgressTaken = true;
        }
    });
    d.onWindowShown = [&](Win w) {
        mainWin = w;
        QTest::mouseClick(d.widget(w, mainids::kRead), Qt::LeftButton);
        CHECK_EQ(d.text(w, mainids::kStatus), std::string("OK"));
        save(d.dialog(w), "main-window-after-read");
        // The Port menu with the device each name stands for.
        QMenu* ports = d.menuItem(w, mainids::kCom1)->menu();
        for (QAction* a : d.dialog(w)->findChild<QMenuBar*>()->actions()) {
            if (a->menu() != nullptr &&
                a->menu()->actions().contains(d.menuItem(w, mainids::kCom1))) {
                ports = a->menu();
            }
        }
        CHECK(ports != nullptr);
        if (ports != nullptr) {
            ports->ensurePolished();
            ports->adjustSize();
            saveShot(ports->grab(), "port-menu");
        }
        watch.start();
        d.menuItem(w, mainids::kOpenUpdateFile)->trigger();
        watch.stop();
        CHECK_EQ(d.text(w, mainids::kStatus), std::string("OK"));
        d.endWindow(w, 1);
    };
    runProgram();
    d.onWindowShown = nullptr;
    CHECK(inProgressTaken);
}

} // namespace

int main(int argc, char** argv) {
    return qtcheck::runAll(argc, argv,
                           {{"mainWindowAndUpdateInProgress", mainWindowAndUpdateInProgress}});
}
