// A window that stays alive while an action runs: it redraws and shows the action's progress in
// a bar at its foot that is gone when the action ends, input made meanwhile still goes nowhere;
// a port failure's box carries its reason; Enter or Escape over typed values asks before the
// values are lost; "Help File" without a launcher says where the page is.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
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

// An action of 300 ms that never repaints on its own: the window still draws what changed,
// because the action tells it that it is busy; a click made meanwhile is not run.
void theWindowRedrawsWhileAnActionRuns() {
    QtDialogs d;
    d.serveEvery = std::chrono::milliseconds(0);
    qtcheck::Recorder logic;
    qtcheck::PaintCounter counter;
    int paintsDuringAction = 0;
    logic.react = [&](Win w, int id) {
        if (id != mainids::kRead || qtcheck::count(logic, mainids::kRead) != 1) {
            return;
        }
        QWidget* status = d.widget(w, mainids::kStatus);
        status->installEventFilter(&counter);
        qtcheck::postClick(d.widget(w, mainids::kRead));
        status->update(); // a change that only an event loop draws
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < end) {
            d.stillBusy();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        paintsDuringAction = counter.paints;
        status->removeEventFilter(&counter);
    };
    qtcheck::runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
        CHECK(QTest::qWaitForWindowExposed(d.dialog(w)));
        QTest::mouseClick(d.widget(w, mainids::kRead), Qt::LeftButton);
        QApplication::processEvents();
        CHECK_EQ(qtcheck::count(logic, mainids::kRead), 1);
        CHECK(d.dialog(w)->isVisible());
    });
    CHECK(paintsDuringAction > 0);
    // Without an action nothing is served: a call from outside one does nothing.
    d.stillBusy();
}

// The bar appears once the action has run progressAfter, follows its progress with the time
// left, and is gone with the window back at its size when the action ends; an action without
// progress, or a quick one, shows none.
void theProgressBarFollowsTheAction() {
    struct Seen {
        bool shown = false;
        int value = -1;
        int maximum = -1;
        QString left;
        int height = 0;
    };
    for (const bool reportsProgress : {true, false}) {
        resetSession();
        QtDialogs d;
        d.serveEvery = std::chrono::milliseconds(0);
        d.progressAfter = std::chrono::milliseconds(0);
        qtcheck::Recorder logic;
        std::vector<Seen> seen;
        logic.react = [&](Win w, int id) {
            if (id != mainids::kRead) {
                return;
            }
            const CountedProgress progress(0);
            for (std::size_t done = 0; done <= 4; ++done) {
                if (reportsProgress) {
                    setProgress(done, 4);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                d.stillBusy();
                Seen s;
                if (QProgressBar* bar = d.progressBar(w)) {
                    s.shown = bar->isVisible();
                    s.value = bar->value();
                    s.maximum = bar->maximum();
                    s.left = d.progressText(w)->text();
                }
                s.height = d.dialog(w)->height();
                seen.push_back(s);
            }
        };
        int idleHeight = 0;
        qtcheck::runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
            idleHeight = d.dialog(w)->height();
            QTest::mouseClick(d.widget(w, mainids::kRead), Qt::LeftButton);
            CHECK(d.progressBar(w) == nullptr);
            CHECK_EQ(d.dialog(w)->height(), idleHeight);
        });
        CHECK_EQ(seen.size(), 5u);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            CHECK_EQ(seen[i].shown, reportsProgress);
            if (!reportsProgress) {
                CHECK_EQ(seen[i].height, idleHeight);
                continue;
            }
            CHECK_EQ(seen[i].value, static_cast<int>(i));
            CHECK_EQ(seen[i].maximum, 4);
            CHECK(seen[i].height > idleHeight);
            // Nothing to go by before the first step; the time left after it, down to none.
            CHECK_EQ(seen[i].left.endsWith(" s left"), i > 0 && i < 4);
        }
    }
    resetSession();
    // A quick action stays without a bar.
    QtDialogs d;
    d.serveEvery = std::chrono::milliseconds(0);
    qtcheck::Recorder logic;
    bool shown = false;
    logic.react = [&](Win w, int) {
        const CountedProgress progress(0);
        setProgress(1, 4);
        d.stillBusy();
        shown = d.progressBar(w) != nullptr;
    };
    qtcheck::runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
        QTest::mouseClick(d.widget(w, mainids::kRead), Qt::LeftButton);
    });
    CHECK(!shown);
    resetSession();
}

// A long action says its time left in minutes and seconds.
void aLongTimeLeftIsInMinutes() {
    resetSession();
    QtDialogs d;
    d.serveEvery = std::chrono::milliseconds(0);
    d.progressAfter = std::chrono::milliseconds(0);
    qtcheck::Recorder logic;
    QString left;
    logic.react = [&](Win w, int id) {
        if (id != mainids::kRead) {
            return;
        }
        const CountedProgress progress(0);
        setProgress(0, 20000);
        d.stillBusy();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        setProgress(1, 20000); // 20 ms a step: over six minutes to go
        d.stillBusy();
        if (QLabel* text = d.progressText(w)) {
            left = text->text();
        }
    };
    qtcheck::runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
        QTest::mouseClick(d.widget(w, mainids::kRead), Qt::LeftButton);
    });
    CHECK(QRegularExpression(QStringLiteral("^([6-9]|[1-9][0-9]) min [0-9]{1,2} s left$"))
              .match(left)
              .hasMatch());
    resetSession();
}

// The whole program on the simulated controller: a Read, the flight log's read and a firmware
// update show the bar while they run (seen from a timer that only fires when the window handles
// its events) and leave none behind.
void readAndUpdateShowProgress() {
    qtcheck::SimProgram program;
    QtDialogs& d = program.dialogs;
    CHECK(QFile::copy(QStringLiteral(KORVALD_TEST_DATA "/upd/two_pages.upd"),
                      program.folder.path() + "/V4012-4013.upd"));
    program.world.controller.eeprom[13] = 0x06; // set up, RC setup not yet locked
    d.serveEvery = std::chrono::milliseconds(0);
    d.progressAfter = std::chrono::milliseconds(0);
    // The listener is the one the programs install: nothing here sets it.
    CHECK(platform().busy == &d);

    std::vector<std::string> boxes;
    d.onMessageBox = [&](const QtDialogs::BoxRequest& r) {
        boxes.push_back(r.title + ": " + r.text);
        return kAnswerOk;
    };
    d.onOpenFile = [&](const std::string&, const std::string&, std::string& path) {
        path = (program.folder.path() + "/V4012-4013.upd").toStdString();
        return true;
    };
    Win watched = kNoWindow;
    int barsSeen = 0;
    int highest = -1;
    int maximum = -1;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QProgressBar* bar = d.progressBar(watched)) {
            ++barsSeen;
            highest = std::max(highest, bar->value());
            maximum = bar->maximum();
        }
    });
    auto watchFrom = [&](Win w) {
        watched = w;
        barsSeen = 0;
        highest = -1;
        maximum = -1;
    };
    bool logRead = false;
    d.onWindowShown = [&](Win w) {
        if (d.dialog(w)->windowTitle() == QStringLiteral("Log File")) {
            // The flight log's read shows its bar in its own window, on top of the main one.
            watchFrom(w);
            QTest::mouseClick(d.widget(w, logids::kRead), Qt::LeftButton);
            CHECK(barsSeen > 0);
            CHECK(highest >= maximum * 8 / 10 && highest < maximum);
            CHECK(d.progressBar(w) == nullptr);
            logRead = d.isEnabled(w, logids::kReset);
            QTest::mouseClick(d.widget(w, logids::kDone), Qt::LeftButton);
            return;
        }
        watch.start();
        watchFrom(w);
        QTest::mouseClick(d.widget(w, mainids::kRead), Qt::LeftButton);
        CHECK_EQ(d.text(w, mainids::kStatus), std::string("OK"));
        CHECK(barsSeen > 0);
        // The count a Read expects is about what it sends.
        CHECK(highest >= maximum * 8 / 10 && highest < maximum);
        CHECK(d.progressBar(w) == nullptr);

        d.menuItem(w, mainids::kLogFile)->trigger();
        CHECK(logRead);

        watchFrom(w);
        d.menuItem(w, mainids::kOpenUpdateFile)->trigger();
        CHECK_EQ(d.text(w, mainids::kStatus), std::string("OK"));
        CHECK(barsSeen > 0);
        CHECK_EQ(maximum, 2); // the file's two pages
        CHECK(highest >= 1);
        CHECK(d.progressBar(w) == nullptr);
        watch.stop();
        d.endWindow(w, 1);
    };
    runProgram();
    d.onWindowShown = nullptr;
    CHECK_EQ(boxes.size(), 1u); // "Start update?" alone
}

// The Port menu shows beside each name the device it stands for, while the item's text stays
// "COMn". A port without the adapter: the box keeps its text and says under it what to check
// and on which name the adapter is; its title is never cut.
void thePortMenuAndItsFailureBoxSayWhatIsWhere() {
    qtcheck::SimProgram program;
    QtDialogs& d = program.dialogs;
    std::vector<QtDialogs::BoxRequest> boxes;
    int boxWidth = 0;
    QString shownUnder;
    d.onMessageBox = [&](const QtDialogs::BoxRequest& r) {
        boxes.push_back(r);
        shownUnder = r.box->informativeText();
        r.box->show();
        boxWidth = r.box->width();
        r.box->hide();
        return kAnswerOk;
    };
    d.onWindowShown = [&](Win w) {
        CHECK_EQ(d.menuItem(w, mainids::kCom1 + 1)->text(),
                 QStringLiteral("COM2\tsimulated adapter"));
        CHECK_EQ(d.menuItem(w, mainids::kCom1 + 4)->text(), QStringLiteral("COM5\tno device"));
        CHECK_EQ(d.text(w, mainids::kCom1 + 1), std::string("COM2"));
        d.menuItem(w, mainids::kCom1 + 4)->trigger(); // COM5: no adapter there
        d.endWindow(w, 1);
    };
    runProgram();
    d.onWindowShown = nullptr;
    CHECK_EQ(boxes.size(), 1u);
    if (!boxes.empty()) {
        CHECK_EQ(boxes[0].text, std::string("No Adaptor found at COM5\n"));
        CHECK(boxes[0].detail.find("did not answer on COM5") != std::string::npos);
        CHECK(boxes[0].detail.find("COM2 is simulated adapter") != std::string::npos);
        CHECK(boxes[0].detail.find("Port menu") != std::string::npos);
        CHECK_EQ(shownUnder.toStdString(), boxes[0].detail);
        QFont bold = QApplication::font();
        bold.setBold(true);
        CHECK(boxWidth > QFontMetrics(bold).horizontalAdvance(QStringLiteral("Error")) + 100);
    }
}

// Enter in a field presses "End" and Escape ends: with a value typed since the last Read the
// program asks first and "No" keeps the window; with nothing typed, or by a click on "End", it
// ends at once.
void aKeyboardEndAsksBeforeTypedValuesAreLost() {
    struct Case {
        const char* name;
        bool typeValue;
        Qt::Key key; // Qt::Key_unknown: a click on "End"
        int answer;
        bool asked;
        bool ended;
    };
    const Case cases[] = {
        {"Enter, nothing typed", false, Qt::Key_Return, kAnswerOk, false, true},
        {"Escape, nothing typed", false, Qt::Key_Escape, kAnswerOk, false, true},
        {"Enter over a typed value, No", true, Qt::Key_Return, kAnswerCancel, true, false},
        {"Escape over a typed value, No", true, Qt::Key_Escape, kAnswerCancel, true, false},
        {"Enter over a typed value, Yes", true, Qt::Key_Return, kAnswerOk, true, true},
        {"a click on End over a typed value", true, Qt::Key_unknown, kAnswerOk, false, true},
    };
    for (const Case& c : cases) {
        qtcheck::SimProgram program;
        QtDialogs& d = program.dialogs;
        std::vector<QtDialogs::BoxRequest> boxes;
        bool defaultIsNo = false;
        d.onMessageBox = [&](const QtDialogs::BoxRequest& r) {
            boxes.push_back(r);
            defaultIsNo = r.box->defaultButton() == r.box->button(QMessageBox::No);
            return c.answer;
        };
        bool endedByKey = false;
        d.onWindowShown = [&](Win w) {
            QTest::mouseClick(d.widget(w, mainids::kRead), Qt::LeftButton);
            auto* field = qobject_cast<QLineEdit*>(d.widget(w, mainids::kControlSpeed));
            CHECK(field != nullptr);
            if (field == nullptr) {
                d.endWindow(w, 1);
                return;
            }
            field->setFocus();
            if (c.typeValue) {
                field->selectAll();
                QTest::keyClicks(field, "25");
            }
            if (c.key == Qt::Key_unknown) {
                QTest::mouseClick(d.widget(w, mainids::kEnd), Qt::LeftButton);
            } else {
                QTest::keyClick(field, c.key);
            }
            endedByKey = !d.dialog(w)->isVisible();
            if (d.dialog(w)->isVisible()) {
                CHECK_EQ(d.text(w, mainids::kControlSpeed).find("25") != std::string::npos, true);
                d.endWindow(w, 1);
            }
        };
        runProgram();
        d.onWindowShown = nullptr;
        if (endedByKey != c.ended || boxes.size() != (c.asked ? 1u : 0u)) {
            qtcheck::fail(__FILE__, __LINE__, c.name);
        }
        if (c.asked && !boxes.empty()) {
            CHECK(boxes[0].buttons == MessageButtons::YesNo);
            CHECK(defaultIsNo);
        }
    }
}

// No launcher could open the help page: a box names its path instead of nothing happening.
void helpWithoutALauncherNamesThePage() {
    QtDialogs d;
    std::vector<QtDialogs::BoxRequest> boxes;
    d.onMessageBox = [&](const QtDialogs::BoxRequest& r) {
        boxes.push_back(r);
        return kAnswerOk;
    };
    std::vector<QUrl> asked;
    for (const bool launcher : {false, true}) {
        boxes.clear();
        d.onOpenUrl = [&](const QUrl& url) {
            asked.push_back(url);
            return launcher;
        };
        d.shellOpen("/usr/share/doc/korvald-setup/pc-setup.htm");
        CHECK_EQ(boxes.size(), launcher ? 0u : 1u);
        if (!boxes.empty()) {
            CHECK(boxes[0].text.find("/usr/share/doc/korvald-setup/pc-setup.htm") !=
                  std::string::npos);
            CHECK(boxes[0].text.find("xdg-utils") != std::string::npos);
        }
    }
    CHECK_EQ(asked.size(), 2u);
    if (!asked.empty()) {
        CHECK_EQ(asked[0].toLocalFile(),
                 QStringLiteral("/usr/share/doc/korvald-setup/pc-setup.htm"));
    }
}

} // namespace

int main(int argc, char** argv) {
    return qtcheck::runAll(
        argc, argv,
        {{"theWindowRedrawsWhileAnActionRuns", theWindowRedrawsWhileAnActionRuns},
         {"theProgressBarFollowsTheAction", theProgressBarFollowsTheAction},
         {"aLongTimeLeftIsInMinutes", aLongTimeLeftIsInMinutes},
         {"readAndUpdateShowProgress", readAndUpdateShowProgress},
         {"thePortMenuAndItsFailureBoxSayWhatIsWhere", thePortMenuAndItsFailureBoxSayWhatIsWhere},
         {"aKeyboardEndAsksBeforeTypedValuesAreLost", aKeyboardEndAsksBeforeTypedValuesAreLost},
         {"helpWithoutALauncherNamesThePage", helpWithoutALauncherNamesThePage}});
}
