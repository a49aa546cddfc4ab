#pragma once
// A small harness for the Qt tests: each file lists its cases, main() runs them inside one
// QApplication and fails when any check failed. QTest drives the widgets.
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "qt/qt_dialogs.h"

namespace qtcheck {

inline int& failures() {
    static int count = 0;
    return count;
}

inline std::string show(const std::string& s) {
    return "\"" + s + "\"";
}
inline std::string show(const char* s) {
    return show(std::string(s));
}
inline std::string show(const QString& s) {
    return show(s.toStdString());
}
template <typename T> std::string show(const T& v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

inline void fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: %s\n", file, line, what.c_str());
    ++failures();
}

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            qtcheck::fail(__FILE__, __LINE__, std::string("CHECK failed: ") + #cond);              \
        }                                                                                          \
    } while (0)

#define CHECK_EQ(actual, expected)                                                                 \
    do {                                                                                           \
        const auto& a_ = (actual);                                                                 \
        const auto& e_ = (expected);                                                               \
        if (!(a_ == e_)) {                                                                         \
            qtcheck::fail(__FILE__, __LINE__,                                                      \
                          std::string(#actual) + " is " + qtcheck::show(a_) + ", expected " +      \
                              qtcheck::show(e_));                                                  \
        }                                                                                          \
    } while (0)

// Saves a picture as NAME.png in the folder named by the first of the variables that is set;
// with none set, only checks that there is a picture.
inline void saveShot(const QPixmap& shot, const QString& name,
                     std::initializer_list<const char*> folderVariables) {
    CHECK(!shot.isNull());
    for (const char* variable : folderVariables) {
        if (const char* dir = std::getenv(variable)) {
            const QString folder = QString::fromLocal8Bit(dir);
            QDir().mkpath(folder);
            CHECK(shot.save(folder + "/" + name + ".png"));
            return;
        }
    }
}

struct Case {
    const char* name;
    std::function<void()> run;
};

inline int runAll(int argc, char** argv, const std::vector<Case>& cases) {
    QApplication app(argc, argv);
    // A window that nobody ends would hang the run; give up loudly instead.
    QTimer::singleShot(60000, [] {
        std::fprintf(stderr, "timed out: a window was left open\n");
        std::_Exit(3);
    });
    for (const Case& c : cases) {
        const int before = failures();
        c.run();
        std::printf("%s %s\n", failures() == before ? "PASS" : "FAIL", c.name);
    }
    std::printf("%d check(s) failed\n", failures());
    return failures() == 0 ? 0 : 1;
}

// A window's behaviour for tests: records the commands and runs an optional reaction.
// Counts the paint events a widget receives, as an event filter installed on it.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

struct Recorder : korvald::WindowLogic {
    std::vector<int> commands;
    std::function<void(korvald::Win)> init;
    std::function<void(korvald::Win, int)> react;
    void onInit(korvald::Win w) override {
        if (init) {
            init(w);
        }
    }
    void onCommand(korvald::Win w, int id) override {
        commands.push_back(id);
        if (react) {
            react(w, id);
        }
    }
};

// A click the person makes: queued, as the window system delivers it once the program listens.
inline void postClick(QWidget* w) {
    const QPointF at(w->rect().center());
    const QPointF global(w->mapToGlobal(at.toPoint()));
    QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// How often the window's handler was given this command.
inline long count(const Recorder& logic, int id) {
    return static_cast<long>(std::count(logic.commands.begin(), logic.commands.end(), id));
}

// Runs a window without an owner; `body` acts on it once it is shown, then it is ended.
inline int runWindow(korvald::QtDialogs& d, const korvald::WindowTemplate& t,
                     korvald::WindowLogic& logic, const std::function<void(korvald::Win)>& body) {
    korvald::Win outer = korvald::kNoWindow;
    d.onWindowShown = [&](korvald::Win w) {
        if (outer != korvald::kNoWindow) {
            return;
        }
        outer = w;
        body(w);
        d.endWindow(w, 99);
    };
    const int result = d.runModal(t, korvald::kNoWindow, logic);
    d.onWindowShown = nullptr;
    return result;
}

} // namespace qtcheck
