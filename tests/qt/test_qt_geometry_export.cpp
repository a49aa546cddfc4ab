// Every window as the Qt host builds it, in dialog units: each control's place, the focus
// order, the focus a window opens with and the menu bar's keys. The host must place what the
// template says and tab through it in template order; with KORVALD_QT_GEOMETRY set the record
// goes to that file, for the browser test that holds the page's drawing to the same places.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <map>

#include "control_record.h"
#include "qt_check.h"
#include "ui/window_templates.h"

using namespace korvald;
using qtcheck::classOf;
using qtcheck::duRect;
using qtcheck::textOf;
using qtcheck::Units;
using qtcheck::unitsOf;

namespace {

struct Named {
    const char* name;
    const WindowTemplate& (*get)();
};

const Named kWindows[] = {{"main", mainWindowTemplate},
                          {"lock", lockWindowTemplate},
                          {"tolerance", toleranceWindowTemplate},
                          {"rpm", rpmControlTemplate},
                          {"log", logFileTemplate}};

// The place a template gives, in pixels as the host must set it.
QRect expectedRect(const Units& u, const ControlSpec& c) {
    auto px = [](int du, int base, int div) { return (du * base + div / 2) / div; };
    const int left = px(c.x, u.baseX, 4), top = px(c.y, u.baseY, 8);
    return QRect(left, top, px(c.x + c.w, u.baseX, 4) - left, px(c.y + c.h, u.baseY, 8) - top);
}

QJsonObject recordWindow(const Named& named, QtDialogs& d, Win w) {
    const WindowTemplate& t = named.get();
    QDialog* dlg = d.dialog(w);
    dlg->activateWindow();
    CHECK(QTest::qWaitForWindowActive(dlg));
    const Units u = unitsOf(dlg);
    // The window as the host draws it, for a picture beside the page's.
    qtcheck::saveShot(dlg->grab(), QString("qt-") + named.name, {"KORVALD_SHOT_DIR"});
    std::map<QWidget*, int> ids;
    for (const ControlSpec& c : t.controls) {
        if (c.id != kNoId) {
            ids[d.widget(w, c.id)] = c.id;
        }
    }
    QWidget* client = nullptr;
    QJsonArray controls;
    for (const ControlSpec& c : t.controls) {
        if (c.id == kNoId) {
            continue;
        }
        QWidget* widget = d.widget(w, c.id);
        CHECK(widget != nullptr);
        if (widget == nullptr) {
            continue;
        }
        client = widget->parentWidget();
        if (widget->geometry() != expectedRect(u, c)) {
            qtcheck::fail(__FILE__, __LINE__,
                          std::string(named.name) + ": control " + std::to_string(c.id) +
                              " is not where its template puts it");
        }
    }
    CHECK(client != nullptr);
    if (client == nullptr) {
        return {};
    }
    // Every widget of the client area, in the order the host made them.
    QList<QWidget*> made = client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    CHECK_EQ(made.size(), static_cast<qsizetype>(t.controls.size()));
    for (QWidget* widget : made) {
        QJsonObject o{{"class", classOf(widget)},
                      {"text", textOf(widget)},
                      {"place", duRect(u, widget->geometry())},
                      {"enabled", widget->isEnabled()},
                      {"visible", widget->isVisibleTo(dlg)}};
        auto id = ids.find(widget);
        o["id"] = id == ids.end() ? kNoId : id->second;
        controls.append(o);
    }
    // The focus chain as Tab walks it: the controls that take the focus, in order.
    QJsonArray tabOrder;
    std::vector<int> expectedOrder;
    for (const ControlSpec& c : t.controls) {
        const bool takesFocus = c.kind != ControlKind::Label && c.kind != ControlKind::GroupFrame &&
                                c.kind != ControlKind::Bitmap;
        if (c.id != kNoId && takesFocus && c.enabled && c.visible) {
            expectedOrder.push_back(c.id);
        }
    }
    std::vector<int> order;
    for (QWidget* at = dlg->nextInFocusChain(); at != dlg; at = at->nextInFocusChain()) {
        if (!(at->focusPolicy() & Qt::TabFocus) || !at->isEnabled() || !at->isVisibleTo(dlg)) {
            continue;
        }
        auto id = ids.find(at);
        if (id == ids.end()) {
            // Tab reaches only the template's controls (a menu opens from its keys).
            qtcheck::fail(__FILE__, __LINE__,
                          std::string(named.name) + ": Tab stops at a " +
                              at->metaObject()->className() + " the template does not have");
            continue;
        }
        order.push_back(id->second);
        tabOrder.append(id->second);
    }
    CHECK(order == expectedOrder);
    auto focused = ids.find(dlg->focusWidget());
    const int focus = focused == ids.end() ? kNoId : focused->second;
    if (!expectedOrder.empty() && focus != expectedOrder.front()) {
        qtcheck::fail(
            __FILE__, __LINE__,
            std::string(named.name) + ": opens with the focus on " + std::to_string(focus) + " (" +
                (dlg->focusWidget() ? dlg->focusWidget()->metaObject()->className() : "none") +
                "), not on " + std::to_string(expectedOrder.front()));
    }

    // The bar's entries as shown, the key marked with '&'; the corner popup's key.
    QJsonArray bar;
    QString corner;
    if (auto* menuBar = dlg->findChild<QMenuBar*>()) {
        for (QAction* a : menuBar->actions()) {
            bar.append(a->text());
        }
        if (auto* opener = qobject_cast<QToolButton*>(menuBar->cornerWidget(Qt::TopRightCorner))) {
            corner = opener->toolTip();
        }
    }
    return QJsonObject{{"title", dlg->windowTitle()},
                       {"baseX", u.baseX},
                       {"baseY", u.baseY},
                       {"width", u.x(client->width())},
                       {"height", u.y(client->height())},
                       {"controls", controls},
                       {"tabOrder", tabOrder},
                       {"focus", focus},
                       {"menuBar", bar},
                       {"cornerKey", corner}};
}

void everyWindowInDialogUnits() {
    QJsonObject all;
    for (const Named& named : kWindows) {
        QtDialogs d;
        qtcheck::Recorder logic;
        qtcheck::runWindow(d, named.get(), logic,
                           [&](Win w) { all[named.name] = recordWindow(named, d, w); });
    }
    qtcheck::saveWhereAsked("KORVALD_QT_GEOMETRY", all);
}

} // namespace

int main(int argc, char** argv) {
    return qtcheck::runAll(argc, argv, {{"everyWindowInDialogUnits", everyWindowInDialogUnits}});
}
