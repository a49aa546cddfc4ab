#pragma once
// Dialog services without a screen: every window, control and box is held in memory, every event
// is written as one transcript line, and a driver (a test or a script) acts as the user.
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "ui/control_mirror.h"

namespace korvald {

// How a script names a box's buttons.
inline const char* buttonsName(MessageButtons b) {
    switch (b) {
    case MessageButtons::Ok:
        return "ok";
    case MessageButtons::OkCancel:
        return "ok-cancel";
    case MessageButtons::YesNo:
        return "yes-no";
    }
    return "ok";
}

// Quotes a text as transcripts and scripts write it: "..." with \" \\ \n escapes.
std::string quoteText(const std::string& text);

class HeadlessDialogs : public DialogServices {
  public:
    using Control = MirroredControl;
    struct Window {
        Win id = kNoWindow;
        std::string title;
        Win owner = kNoWindow;
        WindowLogic* logic = nullptr;
        std::vector<Control> controls; // template order, then menu items
        bool ended = false;
        int result = 0;
    };
    struct Box {
        Win owner = kNoWindow;
        std::string ownerTitle; // "" for none
        std::string text;
        std::string detail; // the line below the text, where the box has one
        std::string title;
        MessageButtons buttons = MessageButtons::Ok;
        int answer = kAnswerOk;
    };

    // Runs the nested loop of a modal window until it has ended (or the driver gives up).
    std::function<void(Win)> modalLoop;
    // Called when a window has opened, before its initialisation runs.
    std::function<void(Win)> windowOpened;
    // Receives each transcript line (without line end).
    std::function<void(const std::string&)> transcript;
    // Answers of the next question boxes; an unqueued question is answered OK.
    std::deque<int> answers;
    // What the next open-file or save-file dialogs return; nullopt: cancelled. Unqueued:
    // cancelled. A save dialog adds its ending to a name without one, as a person's typing gets.
    std::deque<std::optional<std::string>> fileChoices;
    // Like the system's dialog, choosing a file makes its folder the working directory. Off by
    // default, so that tests do not move the test process about.
    bool choiceEntersFolder = false;

    std::vector<Box> boxes;
    std::vector<std::string> shellOpened;
    int beeps = 0;
    int repaints = 0;

    // ---- DialogServices ----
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

    // ---- the user's side ----
    Win topmost() const;
    Window* window(Win w);
    Control* control(Win w, int id);
    // A control or menu item by the name a script uses (label, or its own name); nullptr if none.
    Control* find(Win w, const std::string& name);
    std::vector<std::string> names(Win w) const;
    static std::string nameOf(const Control& c);
    // false: the control is disabled or hidden, or the text or entry is one a person could not
    // give it (letters in a digits field, an entry the list does not hold).
    bool click(Win w, int id);
    bool type(Win w, int id, const std::string& text);
    bool select(Win w, int id, int index);
    void command(Win w, int id); // as the dialog manager sends it, whatever the state

  private:
    void emit(const std::string& line);
    void dispatch(Win w, int id);
    std::vector<Window> windows_; // open windows, owner first
    Win nextId_ = 1;
};

} // namespace korvald
