// The README's pictures, taken from the real program on the simulated controller: the main
// window after a Read and its Port menu (the picture of an action in progress is taken from the
// shipped demo itself, by tests/x11/check_demo_alive). Written to
// $KORVALD_README_SHOTS (the suite points it at docs/screenshots and runs this under Xvfb), else
// to $KORVALD_SHOT_DIR; every run takes them anew, so they show the program as it is.
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QTest>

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

void mainWindowAndPortMenu() {
    qtcheck::SimProgram program;
    QtDialogs& d = program.dialogs;
    d.onMessageBox = [](const QtDialogs::BoxRequest&) { return kAnswerOk; };
    bool taken = false;
    d.onWindowShown = [&](Win w) {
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
            taken = true;
        }
        d.endWindow(w, 1);
    };
    runProgram();
    d.onWindowShown = nullptr;
    CHECK(taken);
}

} // namespace

int main(int argc, char** argv) {
    return qtcheck::runAll(argc, argv, {{"mainWindowAndPortMenu", mainWindowAndPortMenu}});
}
