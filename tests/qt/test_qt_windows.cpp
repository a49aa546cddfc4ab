// Every window builds from its template: its controls by label, their kinds and states, the
// main menu, and texts that fit their controls.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include "control_record.h"
#include "qt_check.h"
#include "ui/window_templates.h"

using namespace korvald;

namespace {

// Pairs the short name used in failure messages with the function that yields the template, so a
// window is described only when a test asks for it.
struct Named {
    const char* name;
    const WindowTemplate& (*get)();
};

// Only windows listed here are built by everyWindowBuildsFromItsTemplate; a new template needs its
// own row to be covered.
const Named kWindows[] = {{"main", mainWindowTemplate},
                          {"lock", lockWindowTemplate},
                          {"tolerance", toleranceWindowTemplate},
                          {"rpm", rpmControlTemplate},
                          {"log", logFileTemplate}};

// Searches all descendants of the dialog, however deeply nested, and compares the whole text. Tool
// buttons are left out, so the menu bar's corner button can't pass for a control with that label.
int countWithLabel(QDialog* d, const QString& label) {
    int n = 0;
    for (QWidget* w : d->findChildren<QWidget*>()) {
        if (qtcheck::textOf(w) == label && !qobject_cast<QToolButton*>(w)) {
            ++n;
        }
    }
    return n;
}

// Tells whether a widget is of the class its template kind calls for, including the state that
// sets two kinds of one class apart. A null widget gives false, since each cast then yields null.
bool kindMatches(ControlKind kind, QWidget* w) {
    switch (kind) {
    case ControlKind::Button:
    case ControlKind::DefaultButton: {
        auto* b = qobject_cast<QPushButton*>(w);
        // The comparison works both ways: a DefaultButton must be the default, and a plain Button
        // must not be.
        return b != nullptr && b->isDefault() == (kind == ControlKind::DefaultButton);
    }
    case ControlKind::TickBox:
        return qobject_cast<QCheckBox*>(w) != nullptr;
    case ControlKind::OptionButton:
        return qobject_cast<QRadioButton*>(w) != nullptr;
    case ControlKind::Edit:
    case ControlKind::DigitsEdit:
    case ControlKind::ReadOnlyEdit: {
        auto* e = qobject_cast<QLineEdit*>(w);
        // Only ReadOnlyEdit may be read-only, and each of the three edit kinds must start empty.
        // Edit and DigitsEdit are not told apart here.
        return e != nullptr && e->isReadOnly() == (kind == ControlKind::ReadOnlyEdit) &&
               e->text().isEmpty();
    }
    case ControlKind::DropList:
        return qobject_cast<QComboBox*>(w) != nullptr;
    case ControlKind::GroupFrame:
        return qobject_cast<QGroupBox*>(w) != nullptr;
    case ControlKind::Label:
    case ControlKind::Bitmap:
        return qobject_cast<QLabel*>(w) != nullptr;
    }
    // Reached only by a value outside the listed kinds, which then counts as a mismatch.
    return false;
}

// The room a control's text needs, in pixels, against the room it has.
void checkTextFits(const char* window, QWidget* w) {
    const QString text = qtcheck::textOf(w);
    if (text.isEmpty()) {
        return;
    }
    const QFontMetrics fm(w->font());
    int needed = fm.horizontalAdvance(text);
    if (qobject_cast<QCheckBox*>(w) != nullptr || qobject_cast<QRadioButton*>(w) != nullptr) {
        // The style's own size hint replaces the bare text width here, because the indicator and
        // its gap take room beside the text.
        needed = w->sizeHint().width();
    } else if (qobject_cast<QPushButton*>(w) != nullptr) {
        // A button whose text is 40 pixels wide must therefore be at least 48 wide; a group box
        // below would need 56.
        needed += 8;
    } else if (qobject_cast<QGroupBox*>(w) != nullptr) {
        needed += 16;
    }
    // An exact fit passes. The height is compared with one line of the widget's own font, whatever
    // its class.
    if (needed > w->width() || fm.height() > w->height()) {
        qtcheck::fail(__FILE__, __LINE__,
                      std::string(window) + ": \"" + text.toStdString() + "\" needs " +
                          std::to_string(needed) + "x" + std::to_string(fm.height()) + " px, has " +
                          std::to_string(w->width()) + "x" + std::to_string(w->height()));
    }
}

void everyWindowBuildsFromItsTemplate() {
    for (const auto& named : kWindows) {
        const WindowTemplate& t = named.get();
        QtDialogs d;
        qtcheck::Recorder logic;
        // The call is found through the namespace of the Recorder argument. The checks sit in the
        // callback because it supplies the handle by which the dialog and its controls are looked
        // up.
        runWindow(d, t, logic, [&](Win w) {
            QDialog* dlg = d.dialog(w);
            CHECK(dlg != nullptr);
            CHECK(dlg->isVisible());
            CHECK_EQ(dlg->windowTitle(), QString::fromStdString(t.title));
            // Dialog units of the 8-point font: a quarter of the average width of the 52
            // letters, an eighth of the character height.
            const QFontMetrics fm(dlg->font());
            CHECK_EQ(dlg->font().pointSize(), 8);
            const int letters = fm.horizontalAdvance(
                QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
            // Dividing by 26 gives twice the average letter width, and adding 1 before halving
            // rounds to the nearest pixel: 338 pixels give 13, then 14 / 2 = 7.
            const int baseX = (letters / 26 + 1) / 2;
            // Adding half the divisor rounds to nearest: 101 units at a base of 6 make 606, then
            // 608 / 4 = 152 pixels.
            CHECK_EQ(dlg->width(), (t.width * baseX + 2) / 4);
            // The exact height is required only of windows without a menu, so a menu bar's share
            // of the height doesn't enter the sum.
            if (t.menu.empty()) {
                CHECK_EQ(dlg->height(), (t.height * fm.height() + 4) / 8);
            }
            for (const ControlSpec& c : t.controls) {
                // This comes before the id test so that labels of controls without an id are
                // covered too. One match is enough, so repeated labels pass. A bitmap's label
                // isn't expected as visible text.
                if (!c.label.empty() && c.kind != ControlKind::Bitmap) {
                    CHECK_EQ(countWithLabel(dlg, QString::fromStdString(c.label)) > 0, true);
                }
                if (c.id == kNoId) {
                    continue;
                }
                QWidget* widget = d.widget(w, c.id);
                if (widget == nullptr) {
                    qtcheck::fail(__FILE__, __LINE__,
                                  std::string(named.name) + ": no widget for " + c.label + c.name);
                    continue;
                }
                if (!kindMatches(c.kind, widget)) {
                    qtcheck::fail(__FILE__, __LINE__,
                                  std::string(named.name) + ": wrong kind of widget for " +
                                      c.label + c.name);
                }
                CHECK_EQ(widget->isEnabled(), c.enabled);
                // Visibility is asked relative to the dialog, so it reflects the control's own
                // state and that of the parents between them.
                CHECK_EQ(widget->isVisibleTo(dlg), c.visible);
                // QRect's bottomRight is the last pixel inside the control, so one that ends flush
                // with the window's edge still passes. Hidden controls are held to this as well.
                CHECK(dlg->rect().contains(widget->mapTo(dlg, widget->rect().bottomRight())));
            }
            for (QWidget* child : dlg->findChildren<QWidget*>()) {
                // Direct children of the dialog are passed over, as are hidden widgets; only
                // visible widgets nested deeper are measured.
                if (child->isVisibleTo(dlg) && child->parentWidget() != dlg) {
                    checkTextFits(named.name, child);
                }
            }
        });
    }
}

void mainMenuAsTheTemplateGivesIt() {
    QtDialogs d;
    qtcheck::Recorder logic;
    runWindow(d, mainWindowTemplate(), logic, [&](Win w) {
        QDialog* dlg = d.dialog(w);
        auto* bar = dlg->findChild<QMenuBar*>();
        CHECK(bar != nullptr);
        // Leaving here keeps a missing bar from being used in the checks that follow.
        if (bar == nullptr) {
            return;
        }
        QStringList onBar;
        for (QAction* a : bar->actions()) {
            onBar << a->text();
        }
        // Each title underlines the letter that opens it with Alt.
        CHECK_EQ(onBar.join('|'), QString("&File|&Port|&Options|&Log File|&Help"));
        // The popup without a title opens from the right-hand corner of the bar.
        auto* corner = qobject_cast<QToolButton*>(bar->cornerWidget(Qt::TopRightCorner));
        CHECK(corner != nullptr && corner->menu() != nullptr);
        if (corner != nullptr && corner->menu() != nullptr) {
            CHECK_EQ(corner->menu()->title(), QString());
            CHECK_EQ(corner->text(), QString());
            QStringList items;
            for (QAction* a : corner->menu()->actions()) {
                items << a->text();
            }
            // Joining checks the number, order and exact text of the items at once, including the
            // space that ends each of the two "schreiben" entries.
            CHECK_EQ(items.join('|'), QString("Modellspeicher 1 lesen|Modellspeicher 2 lesen|"
                                              "Modellspeicher 1 schreiben |Modellspeicher 2 "
                                              "schreiben "));
        }
        for (const MenuSpec& popup : mainWindowTemplate().menu) {
            for (const MenuItemSpec& item : popup.items) {
                // The lookup is by id, so it covers the items of the titled popups and of the
                // untitled one alike, wherever the host put them.
                QAction* a = d.menuItem(w, item.id);
                CHECK(a != nullptr);
                if (a != nullptr) {
                    // The program and the scripts see the text without the key's mark.
                    CHECK_EQ(d.text(w, item.id), item.text);
                    // A copy is taken because remove() edits the string in place. It drops every
                    // '&', so this comparison relies on template texts that contain none.
                    QString shown = a->text();
                    CHECK_EQ(shown.remove('&'), QString::fromStdString(item.text));
                    CHECK_EQ(a->isEnabled(), item.enabled);
                    // No item may start out ticked, whatever popup it belongs to.
                    CHECK(!a->isChecked());
                }
            }
        }
        CHECK(!d.isEnabled(w, mainids::kInternetServicepage));
    });
}

} // namespace

// A test function runs only if it is listed here.
int main(int argc, char** argv) {
    return qtcheck::runAll(argc, argv,
                           {{"everyWindowBuildsFromItsTemplate", everyWindowBuildsFromItsTemplate},
                            {"mainMenuAsTheTemplateGivesIt", mainMenuAsTheTemplateGivesIt}});
}
