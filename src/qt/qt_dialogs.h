#pragma once
// Dialog services on Qt 6 widgets: each window is a modal QDialog built from its template in
// dialog units of an 8-point font, running its own nested event loop until endWindow.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/dialogs.h"
#include "platform/platform.h"

class QAction;
class QDialog;
class QLabel;
class QMenuBar;
class QMessageBox;
class QObject;
class QProgressBar;
class QString;
class QUrl;
class QWidget;

namespace korvald {

class QtDialogs : public DialogServices, public BusyListener {
  public:
    QtDialogs();
    ~QtDialogs() override;
    QtDialogs(const QtDialogs&) = delete;
    QtDialogs& operator=(const QtDialogs&) = delete;

    int runModal(const WindowTemplate& t, Win owner, WindowLogic& logic) override;
    void endWindow(Win w, int result) override;
    void setText(Win w, int id, const std::string& text) override;
    std::string text(Win w, int id) override;
    void setEnabled(Win w, int id, bool enabled) override;
    bool isEnabled(Win w, int id) override;
    void setChecked(Win w, int id, bool checked) override;
    bool isChecked(Win w, int id) override;
    void setVisible(Win w, int id, bool visible) override;
    void addListEntry(Win w, int id, const std::string& entry) override;
    void setListSelection(Win w, int id, int index) override;
    int listSelection(Win w, int id) override;
    void setStatusTip(Win w, int id, const std::string& tip) override;
    void setMenuItemNote(Win w, int id, const std::string& note) override;
    int messageBox(Win owner, const std::string& text, const std::string& title,
                   MessageButtons buttons) override;
    int messageBoxWithDetail(Win owner, const std::string& text, const std::string& detail,
                             const std::string& title, MessageButtons buttons) override;
    void beep() override;
    void repaint(Win w) override;
    bool chooseOpenFile(Win owner, const std::string& title, const std::string& filter,
                        std::string& path) override;
    bool chooseSaveFile(Win owner, const std::string& title, const std::string& filter,
                        const std::string& ending, std::string& path) override;
    void shellOpen(const std::string& file) override;

    // While an action runs: redraws, answers the desktop, and shows the action's progress in a
    // bar at the foot of the window it runs in; input stays shut out.
    void stillBusy() override;
    void progressEnded() override;
    bool commandFromKey(Win w) override;
    void focusField(Win w, int id) override;

    // ---- for tests: each hook, when set, stands in for the person or the desktop ----

    struct BoxRequest {
        Win owner = kNoWindow;
        std::string text;
        std::string title;
        MessageButtons buttons = MessageButtons::Ok;
        QMessageBox* box = nullptr; // built as it would be shown, not yet shown
        std::string detail;         // what the box shows under its text
    };
    // Answers a message box instead of its exec(); returns kAnswerOk or kAnswerCancel.
    std::function<int(const BoxRequest&)> onMessageBox;
    // Chooses a file instead of the open-file dialog; false: cancelled. The working directory
    // still follows the choice.
    std::function<bool(const std::string& title, const std::string& filter, std::string& path)>
        onOpenFile;
    // Names the file to save instead of the save-file dialog, as typed (the ending is still
    // added); false: cancelled.
    std::function<bool(const std::string& title, const std::string& filter, std::string& path)>
        onSaveFile;
    // Receives the file instead of the desktop's viewer.
    std::function<void(const std::string& file)> onShellOpen;
    // Stands in for the desktop's launcher; false: none could open it.
    std::function<bool(const QUrl&)> onOpenUrl;
    // Runs inside a window's loop once it is on the screen (a test acts on it from there).
    std::function<void(Win)> onWindowShown;
    std::function<void()> onBeep;

    // How often an action's events are handled at most; more often costs the action time.
    std::chrono::milliseconds serveEvery{20};
    // The bar appears once an action with known progress has run this long.
    std::chrono::milliseconds progressAfter{1000};
    // The longest stretch an action goes without the window's events being handled, when the
    // action asks often enough (for a measurement).
    std::chrono::steady_clock::duration longestUnanswered{};

    QDialog* dialog(Win w) const;
    QProgressBar* progressBar(Win w) const; // nullptr while none is shown
    QLabel* progressText(Win w) const;      // the time left beside the bar
    QWidget* widget(Win w, int id) const;   // nullptr for menu items and unknown identifiers
    QAction* menuItem(Win w, int id) const;

  private:
    struct Window;
    class PersonsTurn;
    Window* find(Win w) const;
    void showMenuItem(Window& win, int id);
    void build(Window& win, const WindowTemplate& t, QWidget* owner);
    // The menu bar of a window built: its height; one popup of it, taking its key.
    int buildMenuBar(Window& win, const WindowTemplate& t, QWidget* dlg, int width);
    void addMenuPopup(Window& win, const MenuSpec& popup, QMenuBar* bar, QString& taken,
                      QWidget* dlg);
    void dispatch(Win w, int id);
    // Clicks and keys that waited while an action ran are thrown away, not run after it.
    void discardInputMadeDuringAction();
    void showProgress();
    void hideProgress();

    std::map<Win, std::unique_ptr<Window>> windows_;
    Win nextId_ = 1;
    // While the program acts, input to its windows is dropped; a box, a window or the file
    // dialog it opens on the way opens the gate again for as long as it is shown.
    bool inputGateClosed_ = false;
    bool programCloses_ = false; // a window is being ended by the program
    std::chrono::steady_clock::time_point actionStart_;
    QObject* inputGate_ = nullptr;
    bool serving_ = false; // inside stillBusy's event handling
    std::chrono::steady_clock::time_point lastServed_;
    Win progressWindow_ = kNoWindow;
    std::uint32_t progressSerial_ = 0;
    std::chrono::steady_clock::time_point progressStart_;
};

} // namespace korvald
