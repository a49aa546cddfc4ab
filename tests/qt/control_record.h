#pragma once
// What the Qt tests that write records for the page's tests say of a widget: its kind as the
// page's control kinds group them, its text, and its place in the window's dialog units.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

#include "qt_check.h"

namespace qtcheck {

inline QString classOf(QWidget* w) {
    if (qobject_cast<QPushButton*>(w)) {
        return "button";
    }
    if (qobject_cast<QCheckBox*>(w)) {
        return "tickBox";
    }
    if (qobject_cast<QRadioButton*>(w)) {
        return "optionButton";
    }
    if (qobject_cast<QLineEdit*>(w)) {
        return "edit";
    }
    if (qobject_cast<QComboBox*>(w)) {
        return "dropList";
    }
    if (qobject_cast<QGroupBox*>(w)) {
        return "groupFrame";
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        return l->pixmap().isNull() ? "label" : "bitmap";
    }
    return "other";
}

inline QString textOf(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        return b->text();
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        return l->text();
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
        return g->title();
    }
    return {};
}

struct Units {
    int baseX = 1, baseY = 1;
    double x(int px) const { return px * 4.0 / baseX; }
    double y(int px) const { return px * 8.0 / baseY; }
};

// The Qt host's units measured here as the Windows dialog manager measures them, not taken
// from the host, so a host that converted otherwise would not pass.
inline Units unitsOf(QDialog* dlg) {
    const QFontMetrics fm(dlg->font());
    const int letters = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return Units{std::max(1, (letters / 26 + 1) / 2), std::max(1, fm.height())};
}

inline QJsonArray duRect(const Units& u, const QRect& r) {
    return QJsonArray{u.x(r.x()), u.y(r.y()), u.x(r.width()), u.y(r.height())};
}

// The record into the file the environment variable `env` names, where the page's tests read it;
// nothing without one.
inline void saveWhereAsked(const char* env, const QJsonObject& record) {
    if (const char* path = std::getenv(env)) {
        QFile out(QString::fromLocal8Bit(path));
        CHECK(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        CHECK(out.write(QJsonDocument(record).toJson()) > 0);
    }
}

} // namespace qtcheck
