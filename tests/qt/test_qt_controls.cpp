// How the controls reach the window's handler: option buttons leave their selection to it,
// tick boxes toggle first, text changes arrive by identifier, lists stay sorted, keys and the
// close box send their commands, menu items do not tick themselves.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>

#include "qt_check.h"
#include "ui/window_templates.h"

using namespace korvald;

namespace {

QWidget* control(QtDialogs& d, Win w, int id) {
    QWidget* widget = d.widget(w, id);
    CHECK(widget != nullptr);
    return widget;
}

void optionButtonsLeaveTheSelectionToTheHandler() {
    QtDialogs d;
    qtcheck::Recorder logic;
    std::vector<bool> seenWhenHandled;
    logic.react = [&](Win w, int id) {
        seenWhenHandled.push_back(d.isChecked(w, id));
        if (id == mainids::kPwm78) { // this one selects itself and deselects its partner
            d.setChecked(w, mainids::kPwm78, true);
            d.setChecked(w, mainids::kPwm156, false);
        }
    };
    runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
        auto* pwm156 = qobject_cast<QRadioButton*>(control(d, w, mainids::kPwm156));
        auto* pwm78 = qobject_cast<QRadioButton*>(control(d, w, mainids::kPwm78));
        QTest::mouseClick(pwm156, Qt::LeftButton);
        CHECK(!pwm156->isChecked());
        QTest::mouseClick(pwm78, Qt::LeftButton);
        CHECK(pwm78->isChecked());
        d.setChecked(w, mainids::kPwm156, true);
        QTest::mouseClick(pwm156, Qt::LeftButton); // a click on a selected one keeps it so
        CHECK(pwm156->isChecked());
        CHECK(pwm78->isChecked()); // nothing deselects its neighbours by itself
    });
    CHECK_EQ(logic.commands.size(), 3u);
    if (logic.commands.size() == 3) {
        CHECK_EQ(logic.commands[0], mainids::kPwm156);
        CHECK_EQ(logic.commands[1], mainids::kPwm78);
        CHECK_EQ(seenWhenHandled[0], false);
        CHECK_EQ(seenWhenHandled[2], true);
    }
}

void tickBoxesToggleBeforeTheHandler() {
    QtDialogs d;
    qtcheck::Recorder logic;
    std::vector<bool> seen;
    logic.react = [&](Win w, int id) {
        if (id == mainids::kPerCell) {
            seen.push_back(d.isChecked(w, id));
        }
    };
    runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
        QWidget* box = control(d, w, mainids::kPerCell);
        QTest::mouseClick(box, Qt::LeftButton);
        QTest::mouseClick(box, Qt::LeftButton);
        d.setChecked(w, mainids::kPerCell, true); // the program's tick sends nothing
        CHECK(d.isChecked(w, mainids::kPerCell));
        d.setEnabled(w, mainids::kPerCell, false);
        QTest::mouseClick(box, Qt::LeftButton); // a disabled box takes no click
        CHECK(d.isChecked(w, mainids::kPerCell));
    });
    CHECK_EQ(seen.size(), 2u);
    if (seen.size() == 2) {
        CHECK_EQ(seen[0], true);
        CHECK_EQ(seen[1], false);
    }
}

void textChangesReachTheHandler() {
    QtDialogs d;
    qtcheck::Recorder logic;
    std::vector<std::pair<int, std::string>> seen;
    logic.react = [&](Win w, int id) {
        seen.emplace_back(id, d.text(w, id));
        // The full-speed handler fills the neutral field: a nested change, as in Windows.
        if (id == mainids::kFullSpeed) {
            d.setText(w, mainids::kNeutral, "n" + d.text(w, id));
        }
    };
    runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
        auto* lipo = qobject_cast<QLineEdit*>(control(d, w, mainids::kLipoCount));
        lipo->setFocus();
        QTest::keyClicks(lipo, "3x4"); // digits only: the x is refused
        CHECK_EQ(lipo->text(), QString("34"));
        d.setText(w, mainids::kLipoCount, "34"); // same text: no change, no command
        d.setText(w, mainids::kLipoCount, "  3");
        d.setText(w, mainids::kFullSpeed, "1.90");
    });
    const std::vector<std::pair<int, std::string>> expected = {
        {mainids::kLipoCount, "3"},    {mainids::kLipoCount, "34"},  {mainids::kLipoCount, "  3"},
        {mainids::kFullSpeed, "1.90"}, {mainids::kNeutral, "n1.90"},
    };
    CHECK_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size() && i < expected.size(); ++i) {
        CHECK_EQ(seen[i].first, expected[i].first);
        CHECK_EQ(seen[i].second, expected[i].second);
    }
}

void fieldsThatKeepChangingEachOtherStop() {
    QtDialogs d;
    qtcheck::Recorder logic;
    int round = 0;
    logic.react = [&](Win w, int id) {
        const int other = id == mainids::kFullSpeed ? mainids::kNeutral : mainids::kFullSpeed;
        d.setText(w, other, std::to_string(++round));
    };
    runWindow(d, mainWindowTemplate(), logic,
              [&](Win w) { d.setText(w, mainids::kFullSpeed, "start"); });
    CHECK(round > 2);
    CHECK(round < 1000);
}

void listsKeepTheirEntriesSorted() {
    QtDialogs d;
    qtcheck::Recorder logic;
    runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
        const int id = mainids::kEmfBrake;
        for (const char* e : {"soft", "hard", " off", "medium"}) {
            d.addListEntry(w, id, e);
        }
        auto* box = qobject_cast<QComboBox*>(control(d, w, id));
        QStringList entries;
        for (int i = 0; i < box->count(); ++i) {
            entries << box->itemText(i);
        }
        CHECK_EQ(entries.join('|'), QString(" off|hard|medium|soft"));
        CHECK_EQ(d.listSelection(w, id), -1); // filling a list selects nothing
        CHECK_EQ(d.text(w, id), std::string());
        d.setListSelection(w, id, 1);
        d.addListEntry(w, id, "zzz"); // after the chosen entry: the choice stays
        CHECK_EQ(d.listSelection(w, id), 1);
        d.addListEntry(w, id, "aaa"); // before it: the choice moves with its entry
        CHECK_EQ(d.listSelection(w, id), 2);
        CHECK_EQ(d.text(w, id), std::string("hard"));
        d.setListSelection(w, id, 99);
        CHECK_EQ(d.listSelection(w, id), -1);
        logic.commands.clear();
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Down); // the user's choice reaches the handler
        CHECK_EQ(logic.commands.size(), 1u);
        CHECK(!logic.commands.empty() && logic.commands.back() == id);
    });
}

void keysAndTheCloseBoxSendTheirCommands() {
    {
        QtDialogs d; // main window: Escape and close box send 2, Enter presses "End" (2)
        qtcheck::Recorder logic;
        bool stillOpen = false;
        runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
            QDialog* dlg = d.dialog(w);
            QTest::keyClick(dlg, Qt::Key_Escape);
            dlg->close();
            stillOpen = dlg->isVisible(); // the handler did not end it
            auto* field = control(d, w, mainids::kFullSpeed);
            field->setFocus();
            QTest::keyClick(field, Qt::Key_Return);
        });
        CHECK(stillOpen);
        CHECK_EQ(logic.commands.size(), 3u);
        CHECK(logic.commands == std::vector<int>({2, 2, 2}));
    }
    {
        QtDialogs d; // log window: no default button, so Enter in a field is the OK command
        qtcheck::Recorder logic;
        runWindow(d, logFileTemplate(), logic, [&](Win w) {
            QWidget* field = control(d, w, logids::kTransmitterFailure);
            field->setFocus();
            QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
            auto* read = control(d, w, logids::kRead);
            read->setFocus();
            QTest::keyClick(read, Qt::Key_Return); // Enter on a focused button presses it
            QTest::mouseClick(control(d, w, logids::kRead), Qt::LeftButton);
        });
        CHECK(logic.commands == std::vector<int>({1, logids::kRead, logids::kRead}));
    }
    {
        QtDialogs d; // tolerance window: Enter presses the default "OK" (1)
        qtcheck::Recorder logic;
        runWindow(d, toleranceWindowTemplate(), logic,
                  [&](Win w) { QTest::keyClick(d.dialog(w), Qt::Key_Return); });
        CHECK(logic.commands == std::vector<int>({1}));
    }
}

void windowsEndWithTheirResult() {
    QtDialogs d;
    qtcheck::Recorder logic;
    logic.react = [&](Win w, int id) {
        if (id == kEndCommand) {
            d.endWindow(w, 7);
            d.setText(w, mainids::kStatus, "after the end"); // still reachable until closed
        }
    };
    d.onWindowShown = [&](Win w) { QTest::keyClick(d.dialog(w), Qt::Key_Escape); };
    CHECK_EQ(d.runModal(mainWindowTemplate(), kNoWindow, logic), 7);

    // A window ended while it initialises never shows.
    qtcheck::Recorder quick;
    bool shown = false;
    quick.init = [&](Win w) { d.endWindow(w, 5); };
    d.onWindowShown = [&](Win) { shown = true; };
    CHECK_EQ(d.runModal(lockWindowTemplate(), kNoWindow, quick), 5);
    QApplication::processEvents();
    CHECK(!shown);
    d.onWindowShown = nullptr;
}

// A handler may still name its window after the window has closed (a failure path that ends
// the current window twice, a status text after the end): nothing happens and nothing breaks.
void callsOnAClosedWindowAreHarmless() {
    QtDialogs d;
    qtcheck::Recorder logic;
    Win closed = kNoWindow;
    runWindow(d, mainWindowTemplate(), logic, [&](Win w) { closed = w; });
    CHECK(closed != kNoWindow);
    CHECK(d.dialog(closed) == nullptr);
    QWidget* boxParent = reinterpret_cast<QWidget*>(1);
    d.onMessageBox = [&](const QtDialogs::BoxRequest& r) {
        boxParent = r.box->parentWidget();
        return kAnswerOk;
    };
    for (Win w : {closed, kNoWindow}) {
        d.setText(w, mainids::kStatus, "late");
        d.setEnabled(w, mainids::kStatus, false);
        d.setChecked(w, mainids::kPerCell, true);
        d.setVisible(w, mainids::kStatus, false);
        d.addListEntry(w, mainids::kEmfBrake, "soft");
        d.setListSelection(w, mainids::kEmfBrake, 0);
        d.setStatusTip(w, mainids::kCom1, "tip");
        d.repaint(w);
        d.endWindow(w, 1);
        d.endWindow(w, 2);
        CHECK_EQ(d.text(w, mainids::kStatus), std::string());
        CHECK(!d.isEnabled(w, mainids::kStatus));
        CHECK(!d.isChecked(w, mainids::kPerCell));
        CHECK_EQ(d.listSelection(w, mainids::kEmfBrake), -1);
        CHECK_EQ(d.messageBox(w, "writing error!", "Error!", MessageButtons::Ok), kAnswerOk);
        CHECK(boxParent == nullptr);
    }
    CHECK(logic.commands.empty());

    // A new window is not reached through the closed one's identifier.
    qtcheck::Recorder next;
    runWindow(d, mainWindowTemplate(), next, [&](Win w) {
        CHECK(w != closed);
        d.setText(w, mainids::kStatus, "fresh");
        d.setText(closed, mainids::kStatus, "late");
        d.endWindow(closed, 3);
        CHECK_EQ(d.text(w, mainids::kStatus), std::string("fresh"));
        CHECK(d.dialog(w)->isVisible());
    });
}

void ownedWindowsNestOverTheirOwner() {
    QtDialogs d;
    qtcheck::Recorder outer;
    qtcheck::Recorder inner;
    Win mainWin = kNoWindow;
    QWidget* innerParent = nullptr;
    int innerResult = -1;
    inner.react = [&](Win w, int id) {
        if (id == lockids::kEnd) {
            d.setText(mainWin, mainids::kStatus, " "); // the owner is reachable meanwhile
            d.endWindow(w, 1);
        }
    };
    outer.react = [&](Win w, int id) {
        if (id == mainids::kLockFunctions) {
            innerResult = d.runModal(lockWindowTemplate(), w, inner);
        }
    };
    d.onWindowShown = [&](Win w) {
        if (mainWin == kNoWindow) {
            mainWin = w;
            d.menuItem(w, mainids::kLockFunctions)->trigger();
            CHECK_EQ(innerResult, 1);
            d.endWindow(w, 1);
        } else {
            innerParent = d.dialog(w)->parentWidget();
            CHECK(innerParent == d.dialog(mainWin));
            CHECK(d.dialog(w)->isModal());
            QTest::keyClick(d.dialog(w), Qt::Key_Escape);
        }
    };
    d.runModal(mainWindowTemplate(), kNoWindow, outer);
    d.onWindowShown = nullptr;
    CHECK(innerParent != nullptr);
    CHECK(inner.commands == std::vector<int>({lockids::kEnd}));
    CHECK(outer.commands == std::vector<int>({mainids::kLockFunctions, mainids::kStatus}));
}

void menuItemsTickOnlyByTheHandler() {
    QtDialogs d;
    qtcheck::Recorder logic;
    runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
        const int com2 = mainids::kCom1 + 1, com3 = mainids::kCom1 + 2;
        d.setChecked(w, com2, true);
        d.menuItem(w, com2)->trigger();
        CHECK(d.isChecked(w, com2));
        d.menuItem(w, com3)->trigger();
        CHECK(!d.isChecked(w, com3));
        d.setChecked(w, com2, false);
        CHECK(!d.isChecked(w, com2));
        d.setStatusTip(w, com3, "/dev/ttyUSB0");
        CHECK_EQ(d.menuItem(w, com3)->statusTip(), QString("/dev/ttyUSB0"));
        CHECK_EQ(d.menuItem(w, com3)->toolTip(), QString("/dev/ttyUSB0"));
        CHECK_EQ(d.text(w, com3), std::string("COM3"));
        d.menuItem(w, mainids::kInternetServicepage)->trigger(); // greyed: nothing arrives
    });
    CHECK(logic.commands == std::vector<int>({mainids::kCom1 + 1, mainids::kCom1 + 2}));
}

void repaintDrawsAtOnce() {
    QtDialogs d;
    qtcheck::Recorder logic;
    runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
        QWidget* status = control(d, w, mainids::kStatus);
        QApplication::processEvents();
        // What the screen shows of the window, not what the widget would paint.
        auto onScreen = [&] {
            return QGuiApplication::primaryScreen()->grabWindow(d.dialog(w)->winId()).toImage();
        };
        const QImage before = onScreen();
        qtcheck::PaintCounter counter;
        status->installEventFilter(&counter);
        d.setText(w, mainids::kStatus, "connecting....");
        CHECK(onScreen() == before); // a new text alone waits for the event loop
        d.repaint(w);                // no event loop runs between these lines
        CHECK(counter.paints > 0);
        CHECK(onScreen() != before);
        status->removeEventFilter(&counter);
        // A long padded status text shows its start.
        d.setText(w, mainids::kStatus, "No Adaptor found at COM3" + std::string(80, ' '));
        CHECK_EQ(qobject_cast<QLineEdit*>(status)->cursorPosition(), 0);
    });
}

} // namespace

int main(int argc, char** argv) {
    return qtcheck::runAll(
        argc, argv,
        {{"optionButtonsLeaveTheSelectionToTheHandler", optionButtonsLeaveTheSelectionToTheHandler},
         {"tickBoxesToggleBeforeTheHandler", tickBoxesToggleBeforeTheHandler},
         {"textChangesReachTheHandler", textChangesReachTheHandler},
         {"fieldsThatKeepChangingEachOtherStop", fieldsThatKeepChangingEachOtherStop},
         {"listsKeepTheirEntriesSorted", listsKeepTheirEntriesSorted},
         {"keysAndTheCloseBoxSendTheirCommands", keysAndTheCloseBoxSendTheirCommands},
         {"windowsEndWithTheirResult", windowsEndWithTheirResult},
         {"callsOnAClosedWindowAreHarmless", callsOnAClosedWindowAreHarmless},
         {"ownedWindowsNestOverTheirOwner", ownedWindowsNestOverTheirOwner},
         {"menuItemsTickOnlyByTheHandler", menuItemsTickOnlyByTheHandler},
         {"repaintDrawsAtOnce", repaintDrawsAtOnce}});
}
