// Renders the five windows (as they open, and filled with the widest texts they show) and the
// main window's menus to PNG files in $KORVALD_SHOT_DIR, for a person to look at.
#include <QDialog>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include <string>
#include <utility>
#include <vector>

#include "qt_check.h"
#include "ui/window_templates.h"

using namespace korvald;

namespace {

// Only KORVALD_SHOT_DIR is named here, so these pictures stay apart from those for the README.
void save(const QPixmap& shot, const QString& name) {
    qtcheck::saveShot(shot, name, {"KORVALD_SHOT_DIR"});
}

using Texts = std::vector<std::pair<int, std::string>>;

void fill(QtDialogs& d, Win w, const Texts& texts) {
    for (const auto& [id, text] : texts) {
        d.setText(w, id, text);
    }
}

// Each picture gets its own QtDialogs and Recorder, so nothing set for one shows up in the next.
// The prepare step runs before the grab; passing nullptr leaves the window as it opens. With an
// empty name no picture of the window is taken, which lets prepare save one of its own.
void shoot(const WindowTemplate& t, const QString& name,
           const std::function<void(QtDialogs&, Win)>& prepare) {
    QtDialogs d;
    qtcheck::Recorder logic;
    runWindow(d, t, logic, [&](Win w) {
        if (prepare) {
            prepare(d, w);
        }
        if (!name.isEmpty()) {
            save(d.dialog(w)->grab(), name);
        }
    });
}

void fillMain(QtDialogs& d, Win w) {
    using namespace mainids;
    // The lists are filled before the selections below, which need entries to point at.
    for (const char* e : {" 0°", " 7,5°", "15,0°", "22,5°", "30,0°", "auto"}) {
        d.addListEntry(w, kTiming, e);
    }
    for (const char* e : {" off", "hard", "medium", "soft"}) {
        d.addListEntry(w, kEmfBrake, e);
    }
    d.setListSelection(w, kTiming, 3);
    d.setListSelection(w, kEmfBrake, 2);
    fill(d, w,
         {{kFullSpeed, "1.90"},
          {kNeutral, "1.50"},
          {kStopReturn, "1.10"},
          {kControlSpeed, " 20"},
          {kStartupPower, " 10"},
          {kRpmLimitField, "  54"},
          {kMaxFrequency, "2650"},
          {kFixedVoltage, "12.0"},
          {kLipoCount, "  3"},
          {kCutOff, "110"},
          {kVersion, "V 40.12-1F"},
          {kStatus, "OK"}});
    for (int id : {kPwm156, kFreeWheeling, kForwardReverse, kRpmLimit, kActiveRpmControl,
                   kSwitchOff, kPerCell, kNimh616, kOvertemp}) {
        d.setChecked(w, id, true);
    }
    // The program's own logic is not running here, so the states that a Read would bring are set
    // by hand.
    d.setEnabled(w, kWrite, true);
    d.setEnabled(w, kBlockedMotor, true);
    d.setEnabled(w, kMaxFrequency, true);
    d.setEnabled(w, kStatus, true);
    // Port ids are used as a run starting at kCom1, so adding 1 gives the entry after it.
    d.setChecked(w, kCom1 + 1, true);
}

void fillLog(QtDialogs& d, Win w) {
    using namespace logids;
    fill(d, w,
         {{kTransmitterFailure, " 3"},
          {kOvertemperature, "12"},
          {kUndervoltage, " 0"},
          {kBlockedMotor, " 1"},
          {kPoles, "10"},
          {kGearRatio, "8.00"},
          {kMotorSpeed, "159000"},
          {kPropSpeed, "159000"},
          {kResetTemperature, ">130"},
          {kResetCurrent, "------"},
          {kAllTemperature, "<60"},
          {kAllCurrent, "------"}});
    // The three arrays are read by the same index as the kFlight id arrays, one column per flight.
    // Numbers and dashes are mixed so that both forms can be seen. The speed 3975 agrees with the
    // poles and gear above: 159000 / (10 / 2) = 31800, and 31800 / 8.00 = 3975.
    const char* speeds[] = {"159000", "------", "3975"};
    const char* volts[] = {"12.0", "------", "8.4"};
    const char* temps[] = {"100", ">130", "------"};
    for (int i = 0; i < 3; ++i) {
        fill(d, w,
             {{kFlightPropSpeed[i], speeds[i]},
              {kFlightVolts[i], volts[i]},
              {kFlightCurrent[i], "------"},
              {kFlightMaxTemp[i], temps[i]},
              {kFlightMaxCurrent[i], "------"}});
    }
    for (int id : {kReset, kWrite, kSave, kPoles, kGearRatio}) {
        d.setEnabled(w, id, true);
    }
}

// The figures agree with each other, so change them together: 2125 Hz * 60 = 127500, divided by 5
// pole pairs is 25500 for the motor, and divided by the gear ratio 8.50 is 3000 for the rotor.
void fillRpm(QtDialogs& d, Win w) {
    using namespace rpmids;
    fill(d, w,
         {{kPoles, "10"},
          {kGearRatio, "8.50"},
          {kFreqHz, "2125"},
          {kFreqRpm, "127500"},
          {kMotorRpm, "25500"},
          {kDesiredRotor, "3000"}});
    for (int id : {kDesiredRotor, kCalculate, kWrite}) {
        d.setEnabled(w, id, true);
    }
}

void rendersEveryWindow() {
    shoot(mainWindowTemplate(), "main", nullptr);
    shoot(mainWindowTemplate(), "main-filled", fillMain);
    // The message has 24 characters and is padded with 80 spaces to 104, so the picture shows what
    // trailing blanks do to its place in the status field.
    shoot(mainWindowTemplate(), "main-failure", [](QtDialogs& d, Win w) {
        d.setEnabled(w, mainids::kStatus, true);
        d.setText(w, mainids::kStatus, "No Adaptor found at COM3" + std::string(80, ' '));
    });
    shoot(lockWindowTemplate(), "lock", nullptr);
    shoot(lockWindowTemplate(), "lock-read", [](QtDialogs& d, Win w) {
        using namespace lockids;
        for (int id : {kLockRcSetup, kLockTestprogram, kWrite}) {
            d.setEnabled(w, id, true);
        }
        d.setChecked(w, kLockTestprogram, true);
    });
    shoot(toleranceWindowTemplate(), "tolerance", nullptr);
    shoot(toleranceWindowTemplate(), "tolerance-read", [](QtDialogs& d, Win w) {
        using namespace toleranceids;
        d.setChecked(w, kHigh, true);
        d.setEnabled(w, kWrite, true);
        d.setText(w, kStatus, "ok");
    });
    shoot(rpmControlTemplate(), "rpm-control", nullptr);
    shoot(rpmControlTemplate(), "rpm-control-filled", fillRpm);
    shoot(logFileTemplate(), "log-file", nullptr);
    shoot(logFileTemplate(), "log-file-filled", fillLog);
}

void rendersTheMainMenus() {
    // The empty name keeps shoot from grabbing the window, as the sheet put together below is the
    // picture wanted.
    shoot(mainWindowTemplate(), QString(), [](QtDialogs& d, Win w) {
        d.setChecked(w, mainids::kCom1 + 1, true);
        d.setStatusTip(w, mainids::kCom1 + 1, "/dev/ttyUSB0");
        auto* bar = d.dialog(w)->findChild<QMenuBar*>();
        CHECK(bar != nullptr);
        // CHECK has already recorded the failure; the return leaves this step before bar is used.
        if (bar == nullptr) {
            return;
        }
        std::vector<QMenu*> menus;
        for (QAction* a : bar->actions()) {
            if (a->menu() != nullptr) {
                menus.push_back(a->menu());
            }
        }
        // The popup in the corner hangs on a tool button and not on an action of the bar, so the
        // loop above does not find it.
        if (auto* corner = qobject_cast<QToolButton*>(bar->cornerWidget(Qt::TopRightCorner))) {
            menus.push_back(corner->menu());
        }
        // The bar and each popup side by side in one picture.
        std::vector<QPixmap> parts = {bar->grab()};
        for (QMenu* m : menus) {
            // These menus have never been opened, so style and size are settled by hand, in this
            // order, before the grab; otherwise the picture could have the wrong size.
            m->ensurePolished();
            m->adjustSize();
            parts.push_back(m->grab());
        }
        // Every part takes its width plus a gap of 8 pixels, and the tallest sets the height.
        // Parts 300 and 120 wide give a sheet of 436, with the second drawn at x = 308 and the
        // last gap left as a margin.
        int width = 0, height = 0;
        for (const QPixmap& p : parts) {
            width += p.width() + 8;
            height = std::max(height, p.height());
        }
        QPixmap sheet(width, height);
        // A new QPixmap has undefined contents, so the gaps and the room below shorter parts must
        // be filled first.
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        int x = 0;
        for (const QPixmap& p : parts) {
            painter.drawPixmap(x, 0, p);
            x += p.width() + 8;
        }
        // Painting is ended before the sheet is read for saving.
        painter.end();
        save(sheet, "menus");
    });
}

} // namespace

int main(int argc, char** argv) {
    return qtcheck::runAll(
        argc, argv,
        {{"rendersEveryWindow", rendersEveryWindow}, {"rendersTheMainMenus", rendersTheMainMenus}});
}
