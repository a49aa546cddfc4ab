#include "headless/headless_dialogs.h"

#include "ui/status_line.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace korvald {

std::string quoteText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

namespace {
std::string trimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
    return s;
}
} // namespace

void HeadlessDialogs::emit(const std::string& line) {
    if (transcript) {
        transcript(line);
    }
}

// The pointer goes into windows_ and is stale as soon as a window opens or closes, so don't hold
// it across a call to the logic.
HeadlessDialogs::Window* HeadlessDialogs::window(Win w) {
    for (auto& win : windows_) {
        if (win.id == w) {
            return &win;
        }
    }
    return nullptr;
}

Win HeadlessDialogs::topmost() const {
    return windows_.empty() ? kNoWindow : windows_.back().id;
}

HeadlessDialogs::Control* HeadlessDialogs::control(Win w, int id) {
    Window* win = window(w);
    return win == nullptr ? nullptr : findControl(win->controls, id);
}

std::string HeadlessDialogs::nameOf(const Control& c) {
    return c.def.name.empty() ? c.def.label : c.def.name;
}

// The match is exact, and the first control of that name wins; names() would list a duplicate
// twice.
HeadlessDialogs::Control* HeadlessDialogs::find(Win w, const std::string& name) {
    Window* win = window(w);
    if (win == nullptr) {
        return nullptr;
    }
    for (auto& c : win->controls) {
        if (c.def.id != kNoId && nameOf(c) == name) {
            return &c;
        }
    }
    return nullptr;
}

std::vector<std::string> HeadlessDialogs::names(Win w) const {
    std::vector<std::string> out;
    for (const auto& win : windows_) {
        if (win.id != w) {
            continue;
        }
        for (const auto& c : win.controls) {
            if (c.def.id != kNoId && !nameOf(c).empty()) {
                out.push_back(nameOf(c));
            }
        }
    }
    return out;
}

int HeadlessDialogs::runModal(const WindowTemplate& t, Win owner, WindowLogic& logic) {
    Window win;
    win.id = nextId_++;
    win.title = t.title;
    win.owner = owner;
    win.logic = &logic;
    win.controls = mirrorControls(t);
    Win id = win.id;
    windows_.push_back(std::move(win));
    emit("window open " + quoteText(t.title));
    if (windowOpened) {
        windowOpened(id);
    }
    auto find = [this, id] {
        return std::find_if(windows_.begin(), windows_.end(),
                            [id](const Window& x) { return x.id == id; });
    };
    try {
        logic.onInit(id);
        Window* opened = window(id);
        if (opened != nullptr && !opened->ended && modalLoop) {
            modalLoop(id);
        }
    } catch (...) {
        // A driver that gives up unwinds through here: the window goes without a close line.
        auto it = find();
        if (it != windows_.end()) {
            windows_.erase(it);
        }
        throw;
    }
    int result = 0;
    auto it = find();
    if (it != windows_.end()) {
        result = it->result;
        emit("window close " + quoteText(it->title) + " result=" + std::to_string(result));
        windows_.erase(it);
    }
    return result;
}

// Only marks the window; it stays in windows_, and its controls still answer, until runModal
// removes it. The first result counts: ending with 1 and then with 2 gives 1.
void HeadlessDialogs::endWindow(Win w, int result) {
    if (Window* win = window(w)) {
        if (!win->ended) {
            win->ended = true;
            win->result = result;
        }
    }
}

void HeadlessDialogs::dispatch(Win w, int id) {
    Window* win = window(w);
    if (win != nullptr && win->logic != nullptr) {
        win->logic->onCommand(w, id);
    }
}

// An unchanged text causes no event, which also stops a handler that writes the same text back
// from calling itself endlessly.
void HeadlessDialogs::setText(Win w, int id, const std::string& text) {
    Control* c = control(w, id);
    if (c == nullptr || c->text == text) {
        return;
    }
    std::string before = c->text;
    c->text = text;
    if (c->def.id == kStatusFieldId) {
        // Padding alone makes no status line: "Ready" followed by "Ready  " is stored but not
        // reported.
        std::string shown = trimRight(text);
        if (shown != trimRight(before)) {
            emit("status window=" + quoteText(window(w)->title) + " text=" + quoteText(shown));
        }
    }
    if (isTextField(c->def.kind)) {
        // Comes last, because the handler may open or close windows and leave c dangling.
        dispatch(w, id);
    }
}

std::string HeadlessDialogs::text(Win w, int id) {
    Control* c = control(w, id);
    return c == nullptr ? "" : shownText(*c);
}

void HeadlessDialogs::setEnabled(Win w, int id, bool enabled) {
    if (Control* c = control(w, id)) {
        c->enabled = enabled;
    }
}

bool HeadlessDialogs::isEnabled(Win w, int id) {
    Control* c = control(w, id);
    return c != nullptr && c->enabled;
}

void HeadlessDialogs::setChecked(Win w, int id, bool checked) {
    if (Control* c = control(w, id)) {
        c->checked = checked;
    }
}

bool HeadlessDialogs::isChecked(Win w, int id) {
    Control* c = control(w, id);
    return c != nullptr && c->checked;
}

void HeadlessDialogs::setVisible(Win w, int id, bool visible) {
    if (Control* c = control(w, id)) {
        c->visible = visible;
    }
}

void HeadlessDialogs::addListEntry(Win w, int id, const std::string& entry) {
    Control* c = control(w, id);
    if (c == nullptr) {
        return;
    }
    addSortedEntry(*c, entry);
}

void HeadlessDialogs::setListSelection(Win w, int id, int index) {
    Control* c = control(w, id);
    if (c == nullptr) {
        return;
    }
    selectEntry(*c, index);
}

int HeadlessDialogs::listSelection(Win w, int id) {
    Control* c = control(w, id);
    return c == nullptr ? -1 : c->selection;
}

void HeadlessDialogs::setStatusTip(Win w, int id, const std::string& tip) {
    if (Control* c = control(w, id)) {
        c->tip = tip;
    }
}

int HeadlessDialogs::messageBox(Win owner, const std::string& text, const std::string& title,
                                MessageButtons buttons) {
    return messageBoxWithDetail(owner, text, "", title, buttons);
}

// The detail is kept in boxes but left out of the transcript line.
int HeadlessDialogs::messageBoxWithDetail(Win owner, const std::string& text,
                                          const std::string& detail, const std::string& title,
                                          MessageButtons buttons) {
    Box box;
    box.detail = detail;
    box.owner = owner;
    if (Window* win = window(owner)) {
        box.ownerTitle = win->title;
    }
    box.text = text;
    box.title = title;
    box.buttons = buttons;
    box.answer = kAnswerOk;
    // A box with only an OK button takes nothing from the queue, so queued answers stay lined up
    // with the real questions.
    if (buttons != MessageButtons::Ok && !answers.empty()) {
        box.answer = answers.front();
        answers.pop_front();
    }
    boxes.push_back(box);
    emit("box title=" + quoteText(title) + " text=" + quoteText(text) +
         " owner=" + (owner == kNoWindow ? std::string("none") : quoteText(box.ownerTitle)) +
         " buttons=" + buttonsName(buttons) +
         " answer=" + (box.answer == kAnswerOk ? "ok" : "cancel"));
    return box.answer;
}

void HeadlessDialogs::beep() {
    ++beeps;
    emit("beep");
}

void HeadlessDialogs::repaint(Win) {
    ++repaints;
}

// On cancel, path is left untouched.
bool HeadlessDialogs::chooseOpenFile(Win, const std::string& title, const std::string& filter,
                                     std::string& path) {
    std::optional<std::string> choice;
    if (!fileChoices.empty()) {
        choice = fileChoices.front();
        fileChoices.pop_front();
    }
    emit("file-dialog title=" + quoteText(title) + " filter=" + quoteText(filter) + " -> " +
         (choice ? quoteText(*choice) : std::string("cancel")));
    if (!choice) {
        return false;
    }
    path = *choice;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent path and so changes no folder.
    if (choiceEntersFolder && !folder.empty()) {
        std::filesystem::current_path(folder, ec); // a folder that is gone leaves it as it was
    }
    return true;
}

bool HeadlessDialogs::chooseSaveFile(Win, const std::string& title, const std::string& filter,
                                     const std::string& ending, std::string& path) {
    std::optional<std::string> choice;
    if (!fileChoices.empty()) {
        choice = fileChoices.front();
        fileChoices.pop_front();
    }
    if (choice) {
        // Done before the line is emitted, so the transcript shows the name the caller receives.
        choice = withDefaultEnding(*choice, ending);
    }
    emit("save-dialog title=" + quoteText(title) + " filter=" + quoteText(filter) + " -> " +
         (choice ? quoteText(*choice) : std::string("cancel")));
    if (!choice) {
        return false;
    }
    path = *choice;
    return true;
}

void HeadlessDialogs::shellOpen(const std::string& file) {
    shellOpened.push_back(file);
    emit("shell open " + quoteText(file));
}

bool HeadlessDialogs::click(Win w, int id) {
    Control* c = control(w, id);
    if (c == nullptr || !c->enabled || !c->visible) {
        return false;
    }
    if (c->def.kind == ControlKind::TickBox) {
        // Flipped before the dispatch, so that the handler reads the new state through isChecked.
        c->checked = !c->checked;
    }
    dispatch(w, id);
    return true;
}

bool HeadlessDialogs::type(Win w, int id, const std::string& text) {
    Control* c = control(w, id);
    if (c == nullptr || !c->enabled || !c->visible || c->def.kind == ControlKind::ReadOnlyEdit) {
        return false;
    }
    // One wrong character refuses the whole text: "12a" leaves the field as it was. An empty text
    // passes and clears it.
    if (c->def.kind == ControlKind::DigitsEdit &&
        !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        return false; // the field takes digits only
    }
    setText(w, id, text);
    return true;
}

// Choosing the entry already selected still notifies the logic, whereas typing an unchanged text
// doesn't.
bool HeadlessDialogs::select(Win w, int id, int index) {
    Control* c = control(w, id);
    if (c == nullptr || !c->enabled || !c->visible || index < 0 ||
        index >= static_cast<int>(c->entries.size())) {
        return false;
    }
    c->selection = index;
    dispatch(w, id);
    return true;
}

// No control is looked up, so the id needn't belong to one; a window that is gone is ignored.
void HeadlessDialogs::command(Win w, int id) {
    dispatch(w, id);
}

} // namespace korvald
