// The real program's main window after a Read of the simulated controller (the default preset),
// as a person sees it: every control of the client area with what it shows (a field's text, a
// drop list's shown entry, a tick) and its place in dialog units. With KORVALD_QT_AFTER_READ set
// the record goes to that file and the window's picture to $KORVALD_SHOT_DIR, for the page's test
// that does the same Read in the browser.
#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>

#include <map>

#include "app/program.h"
#include "control_record.h"
#include "qt_check.h"
#include "sim_program.h"
#include "ui/window_templates.h"

using namespace korvald;

namespace {

QJsonObject shownControl(QWidget* widget, QDialog* dlg, const qtcheck::Units& u, int id) {
    QJsonObject o{{"id", id},
                  {"class", qtcheck::classOf(widget)},
                  {"text", qtcheck::textOf(widget)},
                  {"place", qtcheck::duRect(u, widget->geometry())},
                  {"enabled", widget->isEnabled()},
                  {"visible", widget->isVisibleTo(dlg)}};
    if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        o["value"] = field->text();
    } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
        o["value"] = list->currentText();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget);
               button && button->isCheckable()) {
        o["checked"] = button->isChecked();
    }
    return o;
}

QJsonObject recordMainWindow(QtDialogs& d, Win w) {
    QDialog* dlg = d.dialog(w);
    const qtcheck::Units u = qtcheck::unitsOf(dlg);
    std::map<QWidget*, int> ids;
    QWidget* client = nullptr;
    for (const ControlSpec& c : mainWindowTemplate().controls) {
        if (c.id != kNoId) {
            QWidget* widget = d.widget(w, c.id);
            CHECK(widget != nullptr);
            ids[widget] = c.id;
            client = widget != nullptr ? widget->parentWidget() : client;
        }
    }
    CHECK(client != nullptr);
    if (client == nullptr) {
        return {};
    }
    QJsonArray controls;
    for (QWidget* widget : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        auto id = ids.find(widget);
        controls.append(shownControl(widget, dlg, u, id == ids.end() ? kNoId : id->second));
    }
    CHECK_EQ(controls.size(), static_cast<qsizetype>(mainWindowTemplate().controls.size()));
    return QJsonObject{{"title", dlg->windowTitle()},
                       {"baseX", u.baseX},
                       {"baseY", u.baseY},
                       {"controls", controls}};
}

void mainWindowAfterRead() {
    qtcheck::SimProgram program;
    program.world.applyPreset("default");
    QtDialogs& d = program.dialogs;
    d.onMessageBox = [](const QtDialogs::BoxRequest&) { return kAnswerOk; };
    QJsonObject record;
    d.onWindowShown = [&](Win w) {
        if (!record.isEmpty()) {
            return;
        }
        QTest::mouseClick(d.widget(w, mainids::kRead), Qt::LeftButton);
        CHECK_EQ(d.text(w, mainids::kStatus), std::string("OK"));
        record = recordMainWindow(d, w);
        qtcheck::saveShot(d.dialog(w)->grab(), "qt-main-after-read", {"KORVALD_SHOT_DIR"});
        d.endWindow(w, 1);
    };
    runProgram();
    d.onWindowShown = nullptr;
    CHECK(!record.isEmpty());
    // A Read that filled nothing would leave the version field empty.
    bool versionShown = false;
    for (const QJsonValue& c : record["controls"].toArray()) {
        if (c["id"].toInt() == mainids::kVersion) {
            versionShown = !c["value"].toString().trimmed().isEmpty();
        }
    }
    CHECK(versionShown);
    qtcheck::saveWhereAsked("KORVALD_QT_AFTER_READ", record);
}

} // namespace

int main(int argc, char** argv) {
    return qtcheck::runAll(argc, argv, {{"mainWindowAfterRead", mainWindowAfterRead}});
}
