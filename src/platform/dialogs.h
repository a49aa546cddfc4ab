#pragma once
// Dialog services: windows built from templates, their controls addressed by identifier,
// message boxes, beep, repaint, the open-file dialog and the desktop's "open".
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window_handle.h"

namespace korvald {

enum class ControlKind {
    Button,        // push button
    DefaultButton, // push button that Enter presses
    TickBox,       // toggles itself on a click, then the window's handler runs
    OptionButton,  // does not select itself; the handler decides
    Edit,          // single-line text field
    DigitsEdit,    // text field that takes digits only
    ReadOnlyEdit,  // text field the user cannot change
    DropList,      // drop-down list, sorted
    GroupFrame,    // labelled frame around other controls
    Label,         // static text
    Bitmap,        // picture (the logo)
};

constexpr int kNoId = -1;

struct ControlSpec {
    int id = kNoId;
    ControlKind kind = ControlKind::Label;
    std::string label;
    int x = 0, y = 0, w = 0, h = 0; // dialog units
    // The name a script addresses the control by, when it differs from the label.
    std::string name;
    bool enabled = true;
    bool visible = true;
};

struct MenuItemSpec {
    int id = kNoId;
    std::string text;
    bool enabled = true;
};

// A popup of the menu bar, or (with one item and itemOnBar set) an item on the bar itself.
struct MenuSpec {
    std::string title;
    std::vector<MenuItemSpec> items;
    bool itemOnBar = false;
};

struct WindowTemplate {
    std::string title;
    int width = 0, height = 0; // dialog units
    std::vector<ControlSpec> controls;
    std::vector<MenuSpec> menu;
};

// The behaviour behind a window. Commands arrive by identifier alone: button clicks, tick-box
// and option-button clicks, menu items, text changes of a field (typed or set by the program),
// list selection changes, and 1 (OK) / 2 (End, Escape, close box).
struct WindowLogic {
    virtual ~WindowLogic() = default;
    virtual void onInit(Win) {}
    virtual void onCommand(Win w, int id) = 0;
};

// YesNo: a question; "Yes" answers kAnswerOk, "No" kAnswerCancel.
enum class MessageButtons { Ok, OkCancel, YesNo };
constexpr int kAnswerOk = 1;
constexpr int kAnswerCancel = 2;

struct DialogServices {
    virtual ~DialogServices() = default;
    // Runs the window modally over its owner until endWindow; returns the result.
    virtual int runModal(const WindowTemplate& t, Win owner, WindowLogic& logic) = 0;
    virtual void endWindow(Win w, int result) = 0;

    // Controls and menu items share one identifier space per window.
    virtual void setText(Win w, int id, const std::string& text) = 0;
    virtual std::string text(Win w, int id) = 0;
    virtual void setEnabled(Win w, int id, bool enabled) = 0;
    virtual bool isEnabled(Win w, int id) = 0;
    virtual void setChecked(Win w, int id, bool checked) = 0; // tick box, option, menu item
    virtual bool isChecked(Win w, int id) = 0;
    virtual void setVisible(Win w, int id, bool visible) = 0;
    virtual void addListEntry(Win w, int id, const std::string& entry) = 0;
    virtual void setListSelection(Win w, int id, int index) = 0; // -1: none
    virtual int listSelection(Win w, int id) = 0;                // -1: none
    virtual void setStatusTip(Win w, int id, const std::string& tip) = 0;
    // A second column beside a menu item (the device a port name stands for); the item's text
    // stays as it is for the program and scripts.
    virtual void setMenuItemNote(Win w, int id, const std::string& note) {
        (void)w;
        (void)id;
        (void)note;
    }

    // owner kNoWindow: a box of its own. Returns kAnswerOk or kAnswerCancel.
    virtual int messageBox(Win owner, const std::string& text, const std::string& title,
                           MessageButtons buttons) = 0;
    // A box with a further line below its text (a backup's path, how to restore it), kept apart
    // from the text the box has always had. Where the service has no place for it, it follows
    // the text after an empty line.
    virtual int messageBoxWithDetail(Win owner, const std::string& text, const std::string& detail,
                                     const std::string& title, MessageButtons buttons) {
        return messageBox(owner, detail.empty() ? text : text + "\n\n" + detail, title, buttons);
    }
    virtual void beep() = 0;
    // Draws the window now, in the middle of a long action.
    virtual void repaint(Win w) = 0;
    // The open-file dialog; may change the working directory. false: cancelled.
    virtual bool chooseOpenFile(Win owner, const std::string& title, const std::string& filter,
                                std::string& path) = 0;
    // The save-file dialog; a name typed without an ending gets `ending` (".ksettings"). It
    // leaves the working directory as it is. false: cancelled.
    virtual bool chooseSaveFile(Win owner, const std::string& title, const std::string& filter,
                                const std::string& ending, std::string& path) = 0;
    // Hands a file to the desktop's default viewer; does not wait.
    virtual void shellOpen(const std::string& file) = 0;
    // Puts the keyboard focus on a field with its text selected, so a refused value can be
    // typed over at once. Where there is no keyboard focus, nothing happens.
    virtual void focusField(Win w, int id) {
        (void)w;
        (void)id;
    }
    // Whether the command being handled came from Enter or Escape rather than a click or the
    // close box (a keyboard end can be a slip; a click on "End" is meant).
    virtual bool commandFromKey(Win w) {
        (void)w;
        return false;
    }
};

// The path with `ending` added when its file name holds no dot, as the save dialog completes a
// typed name ("a/b" -> "a/b.ksettings"; "a/b.txt", "a/.b" and "a/b.ksettings" stay).
inline std::string withDefaultEnding(const std::string& path, const std::string& ending) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (ending.empty() || name.empty() || name.find('.') != std::string::npos) {
        return path;
    }
    return path + ending;
}

} // namespace korvald
