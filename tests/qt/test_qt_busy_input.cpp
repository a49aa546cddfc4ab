// Input made while an action runs is thrown away, not run after it: clicks and keys that waited
// behind a long action never arrive, the repaints inside it still draw, a box shown by the action
// gets none of what waited before it, and typing ahead of a quick handler is kept.
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <thread>

#include "qt_check.h"
#include "ui/window_templates.h"

using namespace korvald;

namespace {

// Longer than any handler that only changes the window.
constexpr std::chrono::milliseconds kLongAction{300};

void postKey(QWidget* w, Qt::Key key, const QString& text = {}) {
    QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}

void clicksAndKeysDuringAnActionAreDropped() {
    QtDialogs d;
    qtcheck::Recorder logic;
    qtcheck::PaintCounter counter;
    int paintsDuringAction = 0;
    logic.react = [&](Win w, int id) {
        if (id != mainids::kRead || qtcheck::count(logic, mainids::kRead) != 1) {
            return;
        }
        // While the read runs: Read twice more, then Escape, which would end the window.
        qtcheck::postClick(d.widget(w, mainids::kRead));
        qtcheck::postClick(d.widget(w, mainids::kRead));
        postKey(d.dialog(w), Qt::Key_Escape);
        QWidget* status = d.widget(w, mainids::kStatus);
        status->installEventFilter(&counter);
        d.setText(w, mainids::kStatus, "einlesen......");
        d.repaint(w); // progress still reaches the screen
        paintsDuringAction = counter.paints;
        status->removeEventFilter(&counter);
        std::this_thread::sleep_for(kLongAction);
    };
    runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
        CHECK(QTest::qWaitForWindowExposed(d.dialog(w)));
        QTest::mouseClick(d.widget(w, mainids::kRead), Qt::LeftButton);
        QApplication::processEvents(); // whatever still waited would arrive now
        CHECK_EQ(qtcheck::count(logic, mainids::kRead), 1);
        CHECK_EQ(qtcheck::count(logic, kEndCommand), 0);
        // Once the action is over, the window takes clicks again.
        qtcheck::postClick(d.widget(w, mainids::kRead));
        QApplication::processEvents();
        CHECK_EQ(qtcheck::count(logic, mainids::kRead), 2);
    });
    CHECK(paintsDuringAction > 0);
}

void aBoxShownByTheActionGetsNothingThatWaitedBeforeIt() {
    QtDialogs d;
    qtcheck::Recorder logic;
    std::size_t commandsWhileBoxShown = 0;
    int boxKeys = 0;
    struct KeyCounter : QObject {
        int* keys;
        explicit KeyCounter(int* k) : keys(k) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress) {
                ++*keys;
            }
            return false;
        }
    } keyCounter(&boxKeys);
    d.onMessageBox = [&](const QtDialogs::BoxRequest& r) {
        // The box's own loop: what waited behind the action must not reach it or the window.
        r.box->installEventFilter(&keyCounter);
        QApplication::processEvents();
        commandsWhileBoxShown = logic.commands.size();
        // The person's own answer to the box does reach it.
        QCoreApplication::postEvent(
            r.box, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " "));
        QApplication::processEvents();
        r.box->removeEventFilter(&keyCounter);
        return kAnswerOk;
    };
    logic.react = [&](Win w, int id) {
        if (id != mainids::kRead || qtcheck::count(logic, mainids::kRead) != 1) {
            return;
        }
        qtcheck::postClick(d.widget(w, mainids::kRead));
        postKey(d.dialog(w), Qt::Key_Return);
        std::this_thread::sleep_for(kLongAction);
        d.messageBox(kNoWindow, "no connection!", "ERROR!", MessageButtons::Ok);
    };
    runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
        CHECK(QTest::qWaitForWindowExposed(d.dialog(w)));
        QTest::mouseClick(d.widget(w, mainids::kRead), Qt::LeftButton);
        QApplication::processEvents();
    });
    CHECK_EQ(commandsWhileBoxShown, 1u);
    CHECK_EQ(boxKeys, 1);
    CHECK(logic.commands == std::vector<int>({mainids::kRead}));
}

// A key typed while a field's quick handler runs is typing ahead: it arrives. Behind a long
// action the same key is dropped.
void typingAheadOfAQuickHandlerIsKept() {
    const struct {
        std::chrono::milliseconds handler;
        const char* text;
    } cases[] = {{std::chrono::milliseconds(0), "12"}, {kLongAction, "1"}};
    for (const auto& c : cases) {
        QtDialogs d;
        qtcheck::Recorder logic;
        QLineEdit* field = nullptr;
        logic.react = [&](Win w, int id) {
            if (id == mainids::kLipoCount && d.text(w, id) == "1") {
                postKey(field, Qt::Key_2, "2");
                std::this_thread::sleep_for(c.handler);
            }
        };
        runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
            field = qobject_cast<QLineEdit*>(d.widget(w, mainids::kLipoCount));
            field->setFocus();
            QTest::keyClick(field, Qt::Key_1, Qt::NoModifier);
            QApplication::processEvents();
            CHECK_EQ(field->text(), QString(c.text));
        });
    }
}

} // namespace

int main(int argc, char** argv) {
    return qtcheck::runAll(
        argc, argv,
        {{"clicksAndKeysDuringAnActionAreDropped", clicksAndKeysDuringAnActionAreDropped},
         {"aBoxShownByTheActionGetsNothingThatWaitedBeforeIt",
          aBoxShownByTheActionGetsNothingThatWaitedBeforeIt},
         {"typingAheadOfAQuickHandlerIsKept", typingAheadOfAQuickHandlerIsKept}});
}
