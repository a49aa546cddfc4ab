// The keyboard reaches the menus (Alt and a title's letter, F10) while every item keeps its text
// as the program and the scripts see it; the status field stays readable when disabled; a Write
// refused for a value out of its range leaves the focus in that field, its text selected.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "app/program.h"
#include "qt_check.h"
#include "sim_program.h"
#include "ui/status_line.h"
#include "ui/window_templates.h"

using namespace korvald;

namespace {

// The first item's text of the popup that opens when `keys` are pressed on the window, or
// "none". The popup is closed again.
QString popupOpenedBy(QDialog* dlg, QKeyCombination keys) {
    // "none" means that no popup was open, while a popup without items gives an empty string, so
    // the two cases stay apart.
    QString opened = "none";
    bool looked = false;
    // A popup may run a loop of its own (the corner one does): look from inside it.
    QTimer::singleShot(50, dlg, [&] {
        // Set before the popup is looked for, so the wait below also ends when the keys open
        // nothing.
        looked = true;
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            opened = menu->actions().isEmpty() ? QString() : menu->actions().front()->text();
            // A popup with its own loop holds up the key click until it closes, so without this
            // the call below would not return.
            menu->close();
        }
    });
    QTest::keyClick(dlg, keys.key(), keys.keyboardModifiers());
    // When the key click returns at once, the timer is still pending. The wait allows up to 50
    // times 10 ms, about 500 ms, for a timer set to 50 ms.
    for (int i = 0; i < 50 && !looked; ++i) {
        QTest::qWait(10);
    }
    CHECK(looked);
    return opened;
}

// Shortcuts go to the active window, and the window system may grant activation late, so the keys
// must wait for it.
void showActive(QDialog* dlg) {
    dlg->activateWindow();
    CHECK(QTest::qWaitForWindowActive(dlg));
}

// Each case presses its keys and names the popup by its first item. Alt+X is the counter-example:
// no title has that letter, so nothing may open.
void menusOpenFromTheKeyboard() {
    QtDialogs d;
    qtcheck::Recorder logic;
    qtcheck::runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
        QDialog* dlg = d.dialog(w);
        showActive(dlg);
        struct Case {
            QKeyCombination keys;
            const char* firstItem;
        } cases[] = {
            {Qt::AltModifier | Qt::Key_F, "Open Update File"},
            {Qt::AltModifier | Qt::Key_P, "COM1"},
            {Qt::AltModifier | Qt::Key_O, "Lock Functions"},
            {Qt::AltModifier | Qt::Key_H, "Help File"},
            // The popup without a title takes the letter of its first item.
            {Qt::AltModifier | Qt::Key_M, "Modellspeicher 1 lesen"},
            {QKeyCombination(Qt::Key_F10), "Open Update File"},
            {Qt::AltModifier | Qt::Key_X, "none"},
        };
        for (const Case& c : cases) {
            CHECK_EQ(popupOpenedBy(dlg, c.keys), QString(c.firstItem));
        }
        // Opening and closing menus sends no command. This also gives the count of one below a
        // start from zero.
        CHECK(logic.commands.empty());

        // "Log File" stands on the bar itself: its letter runs its command at once.
        QTest::keyClick(dlg, Qt::Key_L, Qt::AltModifier);
        CHECK_EQ(logic.commands.size(), 1u);
        CHECK(!logic.commands.empty() && logic.commands.front() == mainids::kLogFile);
    });
}

// An item has two texts: the one the program sets and reads back, and the one on the QAction,
// where '&' marks the key letter and "&&" draws a plain ampersand.
void itemTextsStayAsTheProgramSetsThem() {
    QtDialogs d;
    qtcheck::Recorder logic;
    qtcheck::runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
        QAction* log = d.menuItem(w, mainids::kLogFile);
        CHECK(log != nullptr);
        if (log == nullptr) {
            return;
        }
        CHECK_EQ(d.text(w, mainids::kLogFile), std::string("Log File"));
        CHECK_EQ(log->text(), QString("&Log File"));
        // The order matters, as the cases act on the same window. "Log & File" keeps its letter
        // and has its own ampersand doubled, "no key here" loses the letter, and "Log File" gets
        // it back. The memory item has no letter, so "A&B" only becomes "A&&B".
        struct Case {
            int id;
            const char* set;
            const char* shown;
        } cases[] = {
            {mainids::kLogFile, "Log & File", "&Log && File"},
            {mainids::kLogFile, "no key here", "no key here"},
            {mainids::kLogFile, "Log File", "&Log File"},
            {mainids::kReadMemory1, "A&B", "A&&B"},
        };
        for (const Case& c : cases) {
            d.setText(w, c.id, c.set);
            CHECK_EQ(d.text(w, c.id), std::string(c.set));
            CHECK_EQ(d.menuItem(w, c.id)->text(), QString(c.shown));
        }
    });
}

// Gives 0 for black and 1 for white. Each channel is made linear first, then weighted, with green
// counting most and blue least.
double luminance(QRgb c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// The contrast between the field's commonest colour (its ground) and its darkest (the text).
double textContrast(QWidget* field) {
    const QImage image = field->grab().toImage();
    std::map<QRgb, int> counts;
    // Starts at white, so the first darker pixel replaces it. A field drawn all in white would end
    // with a contrast of 1.
    QRgb darkest = qRgb(255, 255, 255);
    // Inside the frame only.
    for (int y = 3; y < image.height() - 3; ++y) {
        for (int x = 3; x < image.width() - 3; ++x) {
            // The alpha bits are forced on so that pixels of the same colour share one entry in
            // the map.
            const QRgb c = image.pixel(x, y) | 0xFF000000u;
            ++counts[c];
            if (luminance(c) < luminance(darkest)) {
                darkest = c;
            }
        }
    }
    QRgb ground = darkest;
    int most = 0;
    for (const auto& [c, n] : counts) {
        if (n > most) {
            most = n;
            ground = c;
        }
    }
    const double a = luminance(ground), b = luminance(darkest);
    // Ordering the two values keeps the ratio at 1 or above, whichever is lighter. Black on white
    // gives 1.05 / 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The contrast is measured on the drawn pixels, so it covers what the style makes of the palette
// and not just the colours set.
void disabledStatusFieldStaysReadable() {
    struct Case {
        const char* window;
        const WindowTemplate& (*get)();
    } cases[] = {{"main", mainWindowTemplate}, {"tolerance", toleranceWindowTemplate}};
    for (const Case& c : cases) {
        QtDialogs d;
        qtcheck::Recorder logic;
        qtcheck::runWindow(d, c.get(), logic, [&](Win w) {
            d.setText(w, kStatusFieldId, "OK");
            d.setEnabled(w, kStatusFieldId, false);
            QWidget* field = d.widget(w, kStatusFieldId);
            CHECK(field != nullptr && !field->isEnabled());
            if (field == nullptr) {
                return;
            }
            const double contrast = textContrast(field);
            // Reported by hand so that the message names the window and the measured value. The
            // negated form also catches a result that is not a number.
            if (!(contrast >= 4.5)) {
                qtcheck::fail(__FILE__, __LINE__,
                              std::string(c.window) + ": contrast " + std::to_string(contrast));
            }
            // Another disabled field keeps the system's grey: only the status field differs.
            for (const auto& control : c.get().controls) {
                auto* other = qobject_cast<QLineEdit*>(d.widget(w, control.id));
                if (other != nullptr && control.id != kStatusFieldId) {
                    CHECK(other->palette().color(QPalette::Disabled, QPalette::Text) !=
                          field->palette().color(QPalette::Disabled, QPalette::Text));
                    break;
                }
            }
        });
    }
}

// Each case reads valid values, spoils one, presses Write and looks at where the focus went. A
// null box text means that the wording is not checked, though exactly one box must still appear.
void aRefusedRangeLeavesItsFieldReadyToType() {
    struct Case {
        int field;
        const char* typed;
        const char* box;
    };
    const Case cases[] = {
        {mainids::kFullSpeed, "2.50", "full speed 1.8 - 2.3 !"},
        {mainids::kStopReturn, "0.50", "stop 0.8 - 1.4 !"},
        {mainids::kNeutral, "2.00", "neutral-full speed >= 0.25ms !"},
        {mainids::kControlSpeed, "77", nullptr},
        {mainids::kStartupPower, "99", nullptr},
        {mainids::kCutOff, "150", "temperature from 60 to 130°C!"},
        // Not a range: the focus stays on Write.
        {kNoId, nullptr, "Timing?"},
    };
    for (const Case& c : cases) {
        // A new program for each case, so a spoiled value cannot carry over into the next one.
        qtcheck::SimProgram program;
        QtDialogs& d = program.dialogs;
        std::vector<std::string> boxes;
        d.onMessageBox = [&](const QtDialogs::BoxRequest& r) {
            boxes.push_back(r.text);
            return kAnswerOk;
        };
        QWidget* focused = nullptr;
        QString selected;
        d.onWindowShown = [&](Win w) {
            QTest::mouseClick(d.widget(w, mainids::kRead), Qt::LeftButton);
            // Boxes shown by the read are dropped, so the count of one at the end belongs to Write
            // alone.
            boxes.clear();
            if (c.field == kNoId) {
                // Selecting -1 clears the list, which leaves Write without a timing.
                d.setListSelection(w, mainids::kTiming, -1);
            } else {
                d.setText(w, c.field, c.typed);
            }
            QTest::mouseClick(d.widget(w, mainids::kWrite), Qt::LeftButton);
            focused = d.dialog(w)->focusWidget();
            if (auto* edit = qobject_cast<QLineEdit*>(focused)) {
                // Copied while the window is still open, because the check on it comes after
                // runProgram has returned.
                selected = edit->selectedText();
            }
            CHECK(focused == d.widget(w, c.field == kNoId ? mainids::kWrite : c.field));
            d.endWindow(w, 1);
        };
        runProgram();
        CHECK_EQ(boxes.size(), 1u);
        if (c.box != nullptr && !boxes.empty()) {
            CHECK_EQ(boxes[0], std::string(c.box));
        }
        if (c.field != kNoId) {
            // The whole typed text must be selected, for example all of "2.50", so that the next
            // key replaces it.
            CHECK_EQ(selected.toStdString(), std::string(c.typed));
        }
    }
}

} // namespace

// The name beside each function identifies the test to runAll, and a new test has to be added here
// to run.
int main(int argc, char** argv) {
    return qtcheck::runAll(
        argc, argv,
        {{"menusOpenFromTheKeyboard", menusOpenFromTheKeyboard},
         {"itemTextsStayAsTheProgramSetsThem", itemTextsStayAsTheProgramSetsThem},
         {"disabledStatusFieldStaysReadable", disabledStatusFieldStaysReadable},
         {"aRefusedRangeLeavesItsFieldReadyToType", aRefusedRangeLeavesItsFieldReadyToType}});
}
