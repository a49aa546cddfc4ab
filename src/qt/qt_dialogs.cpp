#include "qt/qt_dialogs.h"

#include "common/format.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpacerItem>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <vector>

#include "qt/logo.h"
#include "session/session.h"
#include "ui/status_line.h"

namespace korvald {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

std::string ss(const QString& s) {
    return s.toStdString();
}

// A handler that sets a text may set another, and so on; a pair of fields that keep changing
// each other must not exhaust the stack.
constexpr int kMaxNestedCommands = 64;

// Input that waited behind a handler at least this long was made while the program was busy;
// behind a quicker one (a field's text change) it is typing ahead and is kept.
constexpr std::chrono::milliseconds kBusyLongerThan{100};

// What a person does to the windows: clicks, keys, the wheel and touches. The close box comes as
// a close event, which the program's own closing sends too: it counts only among what waited
// behind an action.
bool isPersonsInput(const QEvent* e) {
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

// Drops a person's input to every object of the application while `closed` is set (an action
// runs), and the close box with it; a window the program ends itself still closes.
class InputGate : public QObject {
  public:
    InputGate(const bool& closed, const bool& programCloses)
        : closed_(closed), programCloses_(programCloses) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        // A close during an action is the close box, unless the program itself ends a window
        // (which also reaches the window as the window system's close).
        const bool closeBox = e->type() == QEvent::Close && !programCloses_;
        if (closed_ && (isPersonsInput(e) || closeBox)) {
            e->ignore();
            return true;
        }
        return QObject::eventFilter(watched, e);
    }

  private:
    const bool& closed_;
    const bool& programCloses_;
};

// The dialog manager's side of a window: Escape and the close box send the end command,
// Enter presses the focused or the default button, else sends the OK command.
class TemplateDialog : public QDialog {
  public:
    explicit TemplateDialog(QWidget* owner) : QDialog(owner) {}
    std::function<void(int)> command;
    QPushButton* defaultButton = nullptr;
    bool byKey = false; // the command now handled came from Enter or Escape

    void reject() override {
        if (command) {
            command(2);
        }
    }

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        const bool wasByKey = byKey;
        byKey = true;
        handleKey(e);
        byKey = wasByKey;
    }

  private:
    void handleKey(QKeyEvent* e) {
        const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        if (!enter || (e->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            QDialog::keyPressEvent(e);
            return;
        }
        e->accept();
        if (auto* focused = qobject_cast<QPushButton*>(focusWidget())) {
            focused->click();
        } else if (defaultButton != nullptr && defaultButton->isVisible()) {
            if (defaultButton->isEnabled()) {
                defaultButton->click();
            }
        } else if (command) {
            command(1);
        }
    }
};

// An option button that leaves its selection to the window's handler.
class HandlerOptionButton : public QRadioButton {
  public:
    using QRadioButton::QRadioButton;

  protected:
    void nextCheckState() override {}
};

// A text field that takes digits only from the keyboard; the program may set any text.
class DigitsLineEdit : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        const QString typed = e->text();
        const bool printable = !typed.isEmpty() && typed.at(0).isPrint();
        const bool digits =
            std::all_of(typed.begin(), typed.end(), [](QChar c) { return c >= '0' && c <= '9'; });
        if (printable && !digits && (e->modifiers() & Qt::ControlModifier) == 0) {
            QApplication::beep();
            e->accept();
            return;
        }
        QLineEdit::keyPressEvent(e);
    }
};

// The logo, centred in a control that need not be square.
QPixmap logoPixmap(QSize size) {
    const qreal dpr = qApp->devicePixelRatio();
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const qreal side = std::min(size.width(), size.height());
    p.translate((size.width() - side) / 2.0, (size.height() - side) / 2.0);
    paintLogo(p, side);
    return pm;
}

// Dialog units of a font, as the Windows dialog manager measures them.
struct DialogUnits {
    int baseX = 4; // average character width in pixels
    int baseY = 8; // character height in pixels

    explicit DialogUnits(const QFont& font) {
        QFontMetrics fm(font);
        const int letters = fm.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        baseX = std::max(1, (letters / 26 + 1) / 2);
        baseY = std::max(1, fm.height());
    }
    int x(int du) const { return (du * baseX + 2) / 4; }
    int y(int du) const { return (du * baseY + 4) / 8; }
    QRect rect(const ControlSpec& c) const {
        const int left = x(c.x), top = y(c.y);
        return QRect(left, top, x(c.x + c.w) - left, y(c.y + c.h) - top);
    }
};

QFont dialogFont() {
    QFont font = QApplication::font();
    font.setPointSize(8);
    return font;
}

// Keys for the menu bar: each title gets the first of its letters that no title before it has,
// so Alt and that letter opens it. Only the presentation carries the '&'; the program and the
// scripts see the texts as the template gives them.
QChar takeKey(const std::string& text, QString& taken) {
    for (const QChar c : qs(text)) {
        const QChar lower = c.toLower();
        if (lower.unicode() >= u'a' && lower.unicode() <= u'z' && !taken.contains(lower)) {
            taken += lower;
            return c;
        }
    }
    return {};
}

// The text as a menu shows it: a '&' of its own doubled, the key (if any) marked.
QString presented(const std::string& text, QChar key) {
    QString shown = qs(text);
    shown.replace('&', QStringLiteral("&&"));
    if (!key.isNull()) {
        const qsizetype at = shown.indexOf(key);
        if (at >= 0) {
            shown.insert(at, '&');
        }
    }
    return shown;
}

// The foot of a window while an action reports progress: a bar and the time left.
QWidget* progressStrip(QDialog* dlg, int width, int top, QProgressBar*& bar, QLabel*& left) {
    auto* strip = new QWidget(dlg);
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(6, 2, 6, 4);
    bar = new QProgressBar(strip);
    bar->setTextVisible(true);
    left = new QLabel(strip);
    left->setTextFormat(Qt::PlainText);
    left->setMinimumWidth(
        QFontMetrics(dlg->font()).horizontalAdvance(QStringLiteral("99 min 59 s left")));
    layout->addWidget(bar, 1);
    layout->addWidget(left);
    strip->setGeometry(0, top, width, strip->sizeHint().height());
    strip->hide();
    return strip;
}

// "12 s left", "17 min 34 s left" from the share done and the time it took; "" until there is a
// share to go by.
QString timeLeft(std::size_t done, std::size_t all, std::chrono::steady_clock::duration spent) {
    if (done == 0 || all <= done) {
        return {};
    }
    const double seconds = std::chrono::duration<double>(spent).count() *
                           static_cast<double>(all - done) / static_cast<double>(done);
    return QString::fromStdString(minutesAndSeconds(seconds) + " left");
}

// A box as wide as its title needs beside the title bar's buttons, so the desktop never cuts
// the title ("E…r"); the box's own layout keeps whatever more its texts need.
void widenForTitle(QMessageBox& box) {
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const int titleBarExtras = 160; // icon, close button and margins of common decorations
    const int needed =
        QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + titleBarExtras;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

QKeySequence altAnd(QChar key) {
    return QKeySequence(QKeyCombination(Qt::AltModifier, Qt::Key(key.toUpper().unicode())));
}

} // namespace

struct QtDialogs::Window {
    Win id = kNoWindow;
    WindowLogic* logic = nullptr;
    TemplateDialog* dialog = nullptr;
    std::map<int, QWidget*> controls;
    std::map<int, ControlKind> kinds;
    std::map<int, QAction*> menuItems;
    std::map<int, std::string> menuTexts; // as the template or the program set them
    std::map<int, QChar> menuKeys;        // the key of an item on the bar
    std::map<int, std::string> menuNotes; // shown in the item's second column
    bool ended = false;
    int result = 0;
    int depth = 0;
    // The progress strip at the foot, shown only while an action reports progress; the window
    // grows by its height for that time.
    QWidget* strip = nullptr;
    QProgressBar* bar = nullptr;
    QLabel* left = nullptr;
    QSize idleSize;
};

// A box, a window or the file dialog shown in the middle of an action waits for the person: the
// input that waited behind the action so far is not meant for it, and its own must pass. When it
// is gone the action goes on, and with it the gate.
class QtDialogs::PersonsTurn {
  public:
    explicit PersonsTurn(QtDialogs& d) : d_(d), inAction_(d.inputGateClosed_) {
        if (inAction_) {
            d_.discardInputMadeDuringAction();
            d_.inputGateClosed_ = false;
        }
    }
    ~PersonsTurn() {
        if (inAction_) {
            d_.inputGateClosed_ = true;
            d_.actionStart_ = std::chrono::steady_clock::now();
        }
    }
    PersonsTurn(const PersonsTurn&) = delete;
    PersonsTurn& operator=(const PersonsTurn&) = delete;

  private:
    QtDialogs& d_;
    const bool inAction_;
};

QtDialogs::QtDialogs() {
    // The program ends when its main window ends, not when the last box closes.
    QApplication::setQuitOnLastWindowClosed(false);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        inputGate_ = new InputGate(inputGateClosed_, programCloses_);
        app->installEventFilter(inputGate_);
    }
}

QtDialogs::~QtDialogs() {
    for (auto& [id, win] : windows_) {
        delete win->dialog;
    }
    delete inputGate_; // also leaves the application's filters
}

QtDialogs::Window* QtDialogs::find(Win w) const {
    auto it = windows_.find(w);
    return it == windows_.end() ? nullptr : it->second.get();
}

QDialog* QtDialogs::dialog(Win w) const {
    Window* win = find(w);
    return win == nullptr ? nullptr : win->dialog;
}

QWidget* QtDialogs::widget(Win w, int id) const {
    Window* win = find(w);
    if (win == nullptr) {
        return nullptr;
    }
    auto it = win->controls.find(id);
    return it == win->controls.end() ? nullptr : it->second;
}

QAction* QtDialogs::menuItem(Win w, int id) const {
    Window* win = find(w);
    if (win == nullptr) {
        return nullptr;
    }
    auto it = win->menuItems.find(id);
    return it == win->menuItems.end() ? nullptr : it->second;
}

void QtDialogs::dispatch(Win w, int id) {
    Window* win = find(w);
    if (win == nullptr || win->logic == nullptr || win->depth >= kMaxNestedCommands) {
        return;
    }
    // The outermost command is the action; a command it causes (a text it sets) is part of it.
    const bool startsAction = !inputGateClosed_;
    if (startsAction) {
        inputGateClosed_ = true;
        actionStart_ = std::chrono::steady_clock::now();
    }
    ++win->depth;
    win->logic->onCommand(w, id);
    if (Window* still = find(w)) {
        --still->depth;
    }
    if (startsAction) {
        hideProgress();
        discardInputMadeDuringAction();
        inputGateClosed_ = false;
    }
}

void QtDialogs::focusField(Win w, int id) {
    QWidget* field = widget(w, id);
    if (field == nullptr || !field->isEnabled() || !field->isVisible()) {
        return;
    }
    field->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(field)) {
        edit->selectAll();
    }
}

void QtDialogs::stillBusy() {
    const auto now = std::chrono::steady_clock::now();
    if (serving_ || !inputGateClosed_ || now - lastServed_ < serveEvery) {
        return;
    }
    if (lastServed_ > actionStart_) {
        longestUnanswered = std::max(longestUnanswered, now - lastServed_);
    }
    serving_ = true;
    showProgress();
    // Paints, the desktop's pings and timers; what a person does waits at the gate.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    serving_ = false;
    lastServed_ = std::chrono::steady_clock::now();
}

void QtDialogs::showProgress() {
    const ActionProgress& p = session().progress;
    const auto now = std::chrono::steady_clock::now();
    if (p.all == 0) {
        hideProgress();
        return;
    }
    if (p.serial != progressSerial_) {
        hideProgress();
        progressSerial_ = p.serial;
        progressStart_ = now;
    }
    if (now - progressStart_ < progressAfter) {
        return;
    }
    if (progressWindow_ == kNoWindow) {
        // The windows are modal: an action runs in the one on top.
        const Win w = windows_.empty() ? kNoWindow : windows_.rbegin()->first;
        Window* win = find(w);
        if (win == nullptr || win->strip == nullptr) {
            return;
        }
        progressWindow_ = w;
        win->dialog->setFixedSize(win->idleSize.width(),
                                  win->idleSize.height() + win->strip->height());
        win->strip->show();
    }
    Window* win = find(progressWindow_);
    if (win == nullptr) {
        progressWindow_ = kNoWindow;
        return;
    }
    const int all = static_cast<int>(std::min<std::size_t>(p.all, 1u << 30));
    win->bar->setRange(0, all);
    win->bar->setValue(static_cast<int>(std::min<std::size_t>(p.done, p.all)));
    win->left->setText(timeLeft(p.done, p.all, now - progressStart_));
}

void QtDialogs::progressEnded() {
    hideProgress();
}

void QtDialogs::hideProgress() {
    if (Window* win = find(progressWindow_)) {
        win->strip->hide();
        win->dialog->setFixedSize(win->idleSize);
    }
    progressWindow_ = kNoWindow;
}

QProgressBar* QtDialogs::progressBar(Win w) const {
    Window* win = find(w);
    return win != nullptr && w == progressWindow_ && win->strip->isVisible() ? win->bar : nullptr;
}

QLabel* QtDialogs::progressText(Win w) const {
    Window* win = find(w);
    return win != nullptr && w == progressWindow_ && win->strip->isVisible() ? win->left : nullptr;
}

void QtDialogs::discardInputMadeDuringAction() {
    if (std::chrono::steady_clock::now() - actionStart_ < kBusyLongerThan) {
        return;
    }
    // With the gate still closed, delivering what waits throws the input away; paints, timers
    // and the rest go where they belong.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {

// One control of a template; its geometry and state are set by the caller.
QWidget* makeControl(const ControlSpec& c, QWidget* client, TemplateDialog* dlg,
                     const DialogUnits& du, const std::function<void(int)>& send) {
    const QString label = qs(c.label);
    const int id = c.id;
    switch (c.kind) {
    case ControlKind::Button:
    case ControlKind::DefaultButton: {
        auto* b = new QPushButton(label, client);
        b->setAutoDefault(false);
        if (c.kind == ControlKind::DefaultButton) {
            b->setDefault(true);
            dlg->defaultButton = b;
        }
        QObject::connect(b, &QPushButton::clicked, dlg, [send, id] { send(id); });
        return b;
    }
    case ControlKind::TickBox: {
        auto* b = new QCheckBox(label, client);
        QObject::connect(b, &QCheckBox::clicked, dlg, [send, id] { send(id); });
        return b;
    }
    case ControlKind::OptionButton: {
        auto* b = new HandlerOptionButton(label, client);
        b->setAutoExclusive(false);
        QObject::connect(b, &QRadioButton::clicked, dlg, [send, id] { send(id); });
        return b;
    }
    case ControlKind::Edit:
    case ControlKind::DigitsEdit:
    case ControlKind::ReadOnlyEdit: {
        QLineEdit* e =
            c.kind == ControlKind::DigitsEdit ? new DigitsLineEdit(client) : new QLineEdit(client);
        if (c.kind == ControlKind::ReadOnlyEdit) {
            e->setReadOnly(true);
            QPalette pal = e->palette();
            pal.setColor(QPalette::Base, pal.color(QPalette::Window));
            e->setPalette(pal);
        }
        if (c.id == kStatusFieldId) {
            // "OK" in a disabled status field must stay readable, not turn light grey.
            QPalette pal = e->palette();
            pal.setColor(QPalette::Disabled, QPalette::Text,
                         pal.color(QPalette::Active, QPalette::Text));
            e->setPalette(pal);
        }
        e->setTextMargins(1, 0, 1, 0);
        QObject::connect(e, &QLineEdit::textChanged, dlg, [send, id] { send(id); });
        return e;
    }
    case ControlKind::DropList: {
        auto* box = new QComboBox(client);
        box->setEditable(false);
        QObject::connect(box, &QComboBox::activated, dlg, [send, id] { send(id); });
        return box;
    }
    case ControlKind::GroupFrame:
        return new QGroupBox(label, client);
    case ControlKind::Label: {
        auto* l = new QLabel(label, client);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return l;
    }
    case ControlKind::Bitmap: {
        auto* l = new QLabel(client);
        const QRect r = du.rect(c);
        l->setPixmap(logoPixmap(r.size()));
        l->setAlignment(Qt::AlignCenter);
        return l;
    }
    }
    return nullptr;
}

} // namespace

void QtDialogs::addMenuPopup(Window& win, const MenuSpec& popup, QMenuBar* bar, QString& taken,
                             QWidget* dlg) {
    const Win w = win.id;
    std::vector<QAction*> actions;
    if (popup.itemOnBar && !popup.items.empty()) {
        const MenuItemSpec& item = popup.items.front();
        const QChar key = takeKey(item.text, taken);
        win.menuKeys[item.id] = key;
        actions.push_back(bar->addAction(presented(item.text, key)));
    } else {
        // A popup without a title takes its key from its first item.
        const QChar key = takeKey(
            popup.title.empty() && !popup.items.empty() ? popup.items.front().text : popup.title,
            taken);
        auto* menu = new QMenu(presented(popup.title, key), dlg);
        menu->setToolTipsVisible(true);
        for (const MenuItemSpec& item : popup.items) {
            actions.push_back(menu->addAction(presented(item.text, QChar())));
        }
        if (popup.title.empty()) {
            // A popup without a title stands at the right end of the bar; a small
            // arrow shows where it is.
            auto* opener = new QToolButton(bar);
            opener->setArrowType(Qt::DownArrow);
            opener->setAutoRaise(true);
            opener->setPopupMode(QToolButton::InstantPopup);
            // Like the bar's titles it opens from its key, never from Tab: else the window
            // would open with the focus on the arrow, ahead of the first field.
            opener->setFocusPolicy(Qt::NoFocus);
            opener->setMenu(menu);
            bar->setCornerWidget(opener, Qt::TopRightCorner);
            if (!key.isNull()) {
                auto* shortcut = new QShortcut(altAnd(key), dlg);
                QObject::connect(shortcut, &QShortcut::activated, opener, &QToolButton::showMenu);
                opener->setToolTip(altAnd(key).toString(QKeySequence::NativeText));
            }
        } else {
            bar->addMenu(menu);
        }
    }
    const auto& items = popup.items;
    for (std::size_t i = 0; i < actions.size() && i < items.size(); ++i) {
        QAction* a = actions[i];
        const int id = items[i].id;
        a->setEnabled(items[i].enabled);
        win.menuItems[id] = a;
        win.menuTexts[id] = items[i].text;
        // A menu item is ticked by the handler, never by the click.
        QObject::connect(a, &QAction::triggered, dlg, [this, w, id, a](bool checked) {
            if (a->isCheckable()) {
                a->setChecked(!checked);
            }
            dispatch(w, id);
        });
    }
}

int QtDialogs::buildMenuBar(Window& win, const WindowTemplate& t, QWidget* dlg, int width) {
    auto* bar = new QMenuBar(dlg);
    bar->setNativeMenuBar(false);
    QString taken;
    for (const MenuSpec& popup : t.menu) {
        addMenuPopup(win, popup, bar, taken, dlg);
    }
    // F10 opens the first menu of the bar, as on the other desktops.
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), dlg);
    QObject::connect(f10, &QShortcut::activated, bar, [bar] {
        for (QAction* a : bar->actions()) {
            if (a->isVisible() && a->isEnabled()) {
                bar->setActiveAction(a);
                return;
            }
        }
    });
    const int height = bar->sizeHint().height();
    bar->setGeometry(0, 0, width, height);
    return height;
}

void QtDialogs::build(Window& win, const WindowTemplate& t, QWidget* owner) {
    const Win w = win.id;
    auto* dlg = new TemplateDialog(owner);
    win.dialog = dlg;
    const std::function<void(int)> send = [this, w](int id) { dispatch(w, id); };
    dlg->command = send;
    dlg->setWindowTitle(qs(t.title));
    dlg->setWindowIcon(QIcon(logoPixmap(QSize(32, 32))));
    dlg->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    const QFont font = dialogFont();
    dlg->setFont(font);
    const DialogUnits du(font);

    // The menu bar sits above the client area, whose size the template gives.
    const int menuHeight = t.menu.empty() ? 0 : buildMenuBar(win, t, dlg, du.x(t.width));

    auto* client = new QWidget(dlg);
    client->setGeometry(0, menuHeight, du.x(t.width), du.y(t.height));
    dlg->setFixedSize(du.x(t.width), du.y(t.height) + menuHeight);
    win.idleSize = dlg->size();
    win.strip = progressStrip(dlg, du.x(t.width), du.y(t.height) + menuHeight, win.bar, win.left);

    std::vector<QWidget*> frames;
    for (const ControlSpec& c : t.controls) {
        QWidget* widget = makeControl(c, client, dlg, du, send);
        if (c.kind == ControlKind::GroupFrame) {
            frames.push_back(widget);
        }
        widget->setGeometry(du.rect(c));
        widget->setEnabled(c.enabled);
        if (!c.visible) {
            widget->setHidden(true);
        }
        if (c.id != kNoId) {
            win.controls[c.id] = widget;
            win.kinds[c.id] = c.kind;
        }
    }
    // Frames stay behind the controls they hold, so clicks reach the controls.
    for (QWidget* f : frames) {
        f->lower();
    }
}

int QtDialogs::runModal(const WindowTemplate& t, Win owner, WindowLogic& logic) {
    auto created = std::make_unique<Window>();
    Window& win = *created;
    win.id = nextId_++;
    win.logic = &logic;
    const Win w = win.id;
    windows_[w] = std::move(created);
    build(win, t, dialog(owner));

    ++win.depth;
    logic.onInit(w);
    --win.depth;
    if (!win.ended) {
        const PersonsTurn turn(*this);
        if (onWindowShown) {
            QTimer::singleShot(0, win.dialog, [this, w] {
                if (onWindowShown) {
                    onWindowShown(w);
                }
            });
        }
        win.dialog->exec();
    }
    const int result = win.result;
    delete win.dialog;
    windows_.erase(w);
    return result;
}

void QtDialogs::endWindow(Win w, int result) {
    Window* win = find(w);
    if (win == nullptr || win->ended) {
        return;
    }
    win->ended = true;
    win->result = result;
    if (win->dialog->isVisible()) {
        const bool before = programCloses_;
        programCloses_ = true;
        win->dialog->done(result);
        programCloses_ = before;
    }
}

void QtDialogs::setText(Win w, int id, const std::string& text) {
    const QString t = qs(text);
    if (menuItem(w, id) != nullptr) {
        Window* win = find(w);
        win->menuTexts[id] = text;
        showMenuItem(*win, id);
        return;
    }
    QWidget* c = widget(w, id);
    if (auto* e = qobject_cast<QLineEdit*>(c)) {
        if (e->text() != t) {
            e->setText(t);           // the field's handler runs from textChanged
            e->setCursorPosition(0); // show the start of a long text, as Windows does
        }
    } else if (auto* b = qobject_cast<QAbstractButton*>(c)) {
        b->setText(t);
    } else if (auto* l = qobject_cast<QLabel*>(c)) {
        l->setText(t);
    } else if (auto* g = qobject_cast<QGroupBox*>(c)) {
        g->setTitle(t);
    }
}

std::string QtDialogs::text(Win w, int id) {
    if (menuItem(w, id) != nullptr) {
        return find(w)->menuTexts[id];
    }
    QWidget* c = widget(w, id);
    if (auto* e = qobject_cast<QLineEdit*>(c)) {
        return ss(e->text());
    }
    if (auto* b = qobject_cast<QAbstractButton*>(c)) {
        return ss(b->text());
    }
    if (auto* box = qobject_cast<QComboBox*>(c)) {
        return box->currentIndex() < 0 ? std::string() : ss(box->currentText());
    }
    if (auto* l = qobject_cast<QLabel*>(c)) {
        return ss(l->text());
    }
    if (auto* g = qobject_cast<QGroupBox*>(c)) {
        return ss(g->title());
    }
    return {};
}

void QtDialogs::setEnabled(Win w, int id, bool enabled) {
    if (QAction* a = menuItem(w, id)) {
        a->setEnabled(enabled);
    } else if (QWidget* c = widget(w, id)) {
        c->setEnabled(enabled);
    }
}

bool QtDialogs::isEnabled(Win w, int id) {
    if (QAction* a = menuItem(w, id)) {
        return a->isEnabled();
    }
    QWidget* c = widget(w, id);
    return c != nullptr && c->isEnabled();
}

void QtDialogs::setChecked(Win w, int id, bool checked) {
    if (QAction* a = menuItem(w, id)) {
        // Only a ticked item shows the room for its tick.
        if (checked) {
            a->setCheckable(true);
            a->setChecked(true);
        } else {
            a->setChecked(false);
            a->setCheckable(false);
        }
    } else if (auto* b = qobject_cast<QAbstractButton*>(widget(w, id)); b && b->isCheckable()) {
        b->setChecked(checked);
    }
}

bool QtDialogs::isChecked(Win w, int id) {
    if (QAction* a = menuItem(w, id)) {
        return a->isChecked();
    }
    auto* b = qobject_cast<QAbstractButton*>(widget(w, id));
    return b != nullptr && b->isChecked();
}

void QtDialogs::setVisible(Win w, int id, bool visible) {
    if (QAction* a = menuItem(w, id)) {
        a->setVisible(visible);
    } else if (QWidget* c = widget(w, id)) {
        c->setVisible(visible);
    }
}

void QtDialogs::addListEntry(Win w, int id, const std::string& entry) {
    auto* box = qobject_cast<QComboBox*>(widget(w, id));
    if (box == nullptr) {
        return;
    }
    // A sorted list: the entry goes to its place; a selection stays with its entry.
    int pos = 0;
    while (pos < box->count() && !(entry < ss(box->itemText(pos)))) {
        ++pos;
    }
    const int selected = box->currentIndex();
    box->insertItem(pos, qs(entry));
    box->setCurrentIndex(selected < 0 ? -1 : (selected >= pos ? selected + 1 : selected));
}

void QtDialogs::setListSelection(Win w, int id, int index) {
    if (auto* box = qobject_cast<QComboBox*>(widget(w, id))) {
        box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
    }
}

int QtDialogs::listSelection(Win w, int id) {
    auto* box = qobject_cast<QComboBox*>(widget(w, id));
    return box == nullptr ? -1 : box->currentIndex();
}

void QtDialogs::showMenuItem(Window& win, int id) {
    QAction* a = win.menuItems[id];
    auto key = win.menuKeys.find(id);
    QString shown = presented(win.menuTexts[id], key == win.menuKeys.end() ? QChar() : key->second);
    auto note = win.menuNotes.find(id);
    if (note != win.menuNotes.end() && !note->second.empty()) {
        // After a tab a menu shows text in its right-hand column, where shortcuts stand.
        QString column = qs(note->second);
        column.replace('&', QStringLiteral("&&"));
        column.replace('\t', ' ');
        shown += '\t' + column;
    }
    a->setText(shown);
}

void QtDialogs::setMenuItemNote(Win w, int id, const std::string& note) {
    Window* win = find(w);
    if (win == nullptr || win->menuItems.count(id) == 0) {
        return;
    }
    win->menuNotes[id] = note;
    showMenuItem(*win, id);
}

void QtDialogs::setStatusTip(Win w, int id, const std::string& tip) {
    if (QAction* a = menuItem(w, id)) {
        a->setStatusTip(qs(tip));
        a->setToolTip(qs(tip)); // a dialog has no status bar; the menu shows it as a tool tip
    } else if (QWidget* c = widget(w, id)) {
        c->setStatusTip(qs(tip));
        c->setToolTip(qs(tip));
    }
}

int QtDialogs::messageBox(Win owner, const std::string& text, const std::string& title,
                          MessageButtons buttons) {
    return messageBoxWithDetail(owner, text, "", title, buttons);
}

int QtDialogs::messageBoxWithDetail(Win owner, const std::string& text, const std::string& detail,
                                    const std::string& title, MessageButtons buttons) {
    QMessageBox box(dialog(owner));
    box.setWindowTitle(qs(title));
    box.setTextFormat(Qt::PlainText);
    box.setText(qs(text));
    if (!detail.empty()) {
        box.setInformativeText(qs(detail));
    }
    box.setIcon(QMessageBox::NoIcon);
    QMessageBox::StandardButton yes = QMessageBox::Ok;
    QMessageBox::StandardButton no = QMessageBox::Ok;
    if (buttons == MessageButtons::OkCancel) {
        no = QMessageBox::Cancel;
    } else if (buttons == MessageButtons::YesNo) {
        yes = QMessageBox::Yes;
        no = QMessageBox::No;
        box.setIcon(QMessageBox::Question);
    }
    box.setStandardButtons(yes == no ? yes : yes | no);
    box.setEscapeButton(no);
    // A question defaults to keeping things as they are.
    box.setDefaultButton(buttons == MessageButtons::YesNo ? no : yes);
    widenForTitle(box);
    const PersonsTurn turn(*this);
    if (onMessageBox) {
        BoxRequest request{owner, text, title, buttons, &box, detail};
        return onMessageBox(request) == kAnswerCancel ? kAnswerCancel : kAnswerOk;
    }
    const int answer = box.exec();
    return answer == yes ? kAnswerOk : (answer == no ? kAnswerCancel : kAnswerOk);
}

bool QtDialogs::commandFromKey(Win w) {
    Window* win = find(w);
    return win != nullptr && win->dialog->byKey;
}

void QtDialogs::beep() {
    if (onBeep) {
        onBeep();
    }
    QApplication::beep();
}

void QtDialogs::repaint(Win w) {
    if (QDialog* d = dialog(w)) {
        d->repaint();
    }
}

bool QtDialogs::chooseOpenFile(Win owner, const std::string& title, const std::string& filter,
                               std::string& path) {
    std::string chosen;
    bool ok = false;
    const PersonsTurn turn(*this);
    if (onOpenFile) {
        ok = onOpenFile(title, filter, chosen);
    } else {
        const QString pattern = qs(filter);
        const QString file = QFileDialog::getOpenFileName(
            dialog(owner), qs(title), QDir::currentPath(), pattern + " (" + pattern + ")");
        ok = !file.isEmpty();
        chosen = ss(file);
    }
    if (!ok || chosen.empty()) {
        return false;
    }
    path = chosen;
    // Like the system's dialog, a choice makes the file's folder the working directory.
    QDir::setCurrent(QFileInfo(qs(chosen)).absolutePath());
    return true;
}

bool QtDialogs::chooseSaveFile(Win owner, const std::string& title, const std::string& filter,
                               const std::string& ending, std::string& path) {
    std::string chosen;
    bool ok = false;
    const PersonsTurn turn(*this);
    if (onSaveFile) {
        ok = onSaveFile(title, filter, chosen);
    } else {
        const QString pattern = qs(filter);
        QFileDialog box(dialog(owner), qs(title), QDir::currentPath(),
                        pattern + " (" + pattern + ")");
        box.setAcceptMode(QFileDialog::AcceptSave);
        box.setFileMode(QFileDialog::AnyFile);
        // Qt's own completion, so that its question about overwriting names the right file.
        if (ending.size() > 1 && ending.front() == '.') {
            box.setDefaultSuffix(qs(ending.substr(1)));
        }
        ok = box.exec() == QDialog::Accepted && !box.selectedFiles().isEmpty();
        if (ok) {
            chosen = ss(box.selectedFiles().front());
        }
    }
    if (!ok || chosen.empty()) {
        return false;
    }
    // Where a platform's dialog does not complete the name itself.
    path = withDefaultEnding(chosen, ending);
    return true;
}

void QtDialogs::shellOpen(const std::string& file) {
    if (onShellOpen) {
        onShellOpen(file);
        return;
    }
    const QString path = QFileInfo(qs(file)).absoluteFilePath();
    const QUrl url = QUrl::fromLocalFile(path);
    const bool opened = onOpenUrl ? onOpenUrl(url) : QDesktopServices::openUrl(url);
    if (!opened) {
        // Without a desktop launcher (xdg-utils) nothing would appear at all.
        messageBox(kNoWindow,
                   "The help page could not be opened: no program to show it was found.\n\n" +
                       ss(path) +
                       "\n\nOpen it in a web browser, or install xdg-utils so the desktop "
                       "can open it.",
                   "Help File", MessageButtons::Ok);
    }
}

} // namespace korvald
