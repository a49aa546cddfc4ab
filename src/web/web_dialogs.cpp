#include "web/web_dialogs.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdlib>

#include "session/session.h"
#include "web/template_json.h"

namespace korvald::web {

namespace {

// The page's side (web/page/ring.js, given by web/core-worker.js as Module.korvaldPage).
EM_JS(void, pagePost, (const char* json), { Module['korvaldPage'].post(UTF8ToString(json)); });
EM_JS(double, pageNowMs, (), { return Module['korvaldPage'].now(); });
// The next event line; "" when none came in time (timeoutMs < 0: waits as long as it takes).
EM_JS(int, pageNextEvent, (double timeoutMs), {
    Module['korvaldPage'].last = Module['korvaldPage'].nextEvent(timeoutMs);
    return lengthBytesUTF8(Module['korvaldPage'].last);
});
// Asks the page and waits for its answer (a box's button, a chosen file's path).
EM_JS(int, pageAsk, (const char* json), {
    Module['korvaldPage'].last = Module['korvaldPage'].ask(UTF8ToString(json));
    return lengthBytesUTF8(Module['korvaldPage'].last);
});
EM_JS(void, pageLastText, (char* out, int size),
      { stringToUTF8(Module['korvaldPage'].last, out, size); });
// Hands a file the core wrote to the page; false while it is not there yet.
EM_JS(int, pageExport, (const char* path),
      { return Module['korvaldPage'].exportFile(UTF8ToString(path)) ? 1 : 0; });

// The text the page gave last, `length` bytes of it.
std::string taken(int length) {
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    pageLastText(text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

const char* buttonsName(MessageButtons b) {
    switch (b) {
    case MessageButtons::Ok:
        return "Ok";
    case MessageButtons::OkCancel:
        return "OkCancel";
    case MessageButtons::YesNo:
        return "YesNo";
    }
    return "Ok";
}

std::string field(const std::string& line, std::size_t& at) {
    std::size_t tab = line.find('\t', at);
    std::string out = line.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
    at = tab == std::string::npos ? line.size() + 1 : tab + 1;
    return out;
}

bool number(const std::string& s, double& out) {
    if (s.empty()) {
        return false;
    }
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end != nullptr && *end == '\0';
}

} // namespace

bool parsePageEvent(const std::string& line, PageEvent& e) {
    std::size_t at = 0;
    double win = 0, id = 0, byKey = 0, when = 0, seq = 0;
    if (!number(field(line, at), win)) {
        return false;
    }
    if (!number(field(line, at), id)) {
        return false;
    }
    e.kind = field(line, at);
    if (!number(field(line, at), byKey) || !number(field(line, at), when) ||
        !number(field(line, at), seq) || at > line.size() + 1) {
        return false;
    }
    e.win = static_cast<Win>(win);
    e.id = static_cast<int>(id);
    e.byKey = byKey != 0;
    e.atMs = when;
    e.seq = static_cast<std::uint32_t>(seq);
    e.value = at <= line.size() ? line.substr(at) : "";
    return e.kind == "click" || e.kind == "text" || e.kind == "select" || e.kind == "command";
}

// A box, a window or a chooser shown mid-action waits for the person: what was done while the
// action ran is not meant for it, and its own input must pass. Afterwards the action goes on.
class WebDialogs::PersonsTurn {
  public:
    explicit PersonsTurn(WebDialogs& d) : d_(d), inAction_(d.inAction_) {
        d_.flush();
        d_.exportSaved();
        if (inAction_) {
            d_.hideProgress();
            d_.discardInputMadeDuringAction();
            d_.inAction_ = false;
        }
    }
    ~PersonsTurn() {
        if (inAction_) {
            d_.inAction_ = true;
            d_.actionStart_ = pageNowMs();
        }
    }
    PersonsTurn(const PersonsTurn&) = delete;
    PersonsTurn& operator=(const PersonsTurn&) = delete;

  private:
    WebDialogs& d_;
    const bool inAction_;
};

WebDialogs::Window* WebDialogs::window(Win w) {
    for (auto& win : windows_) {
        if (win.id == w) {
            return &win;
        }
    }
    return nullptr;
}

WebDialogs::Control* WebDialogs::control(Win w, int id) {
    Window* win = window(w);
    return win == nullptr ? nullptr : findControl(win->controls, id);
}

Win WebDialogs::topmost() const {
    return windows_.empty() ? kNoWindow : windows_.back().id;
}

void WebDialogs::op(Win w, int id, const char* name, const std::string& jsonValue) {
    batch_ += batch_.empty() ? "" : ",";
    batch_ += "{\"win\":" + std::to_string(w) + ",\"id\":" + std::to_string(id) + ",\"op\":\"" +
              name + "\",\"value\":" + jsonValue + "}";
}

void WebDialogs::flush() {
    if (!batch_.empty()) {
        const std::string m =
            "{\"type\":\"ui\",\"seen\":" + std::to_string(seenSeq_) + ",\"ops\":[" + batch_ + "]}";
        batch_.clear();
        pagePost(m.c_str());
    }
}

void WebDialogs::exportSaved() {
    exports_.erase(
        std::remove_if(exports_.begin(), exports_.end(),
                       [](const std::string& path) { return pageExport(path.c_str()) != 0; }),
        exports_.end());
}

int WebDialogs::runModal(const WindowTemplate& t, Win owner, WindowLogic& logic) {
    Window win;
    win.id = nextId_++;
    win.owner = owner;
    win.logic = &logic;
    win.controls = mirrorControls(t);
    const Win w = win.id;
    windows_.push_back(std::move(win));
    flush();
    const std::string open = "{\"type\":\"open\",\"win\":" + std::to_string(w) +
                             ",\"owner\":" + std::to_string(owner) +
                             ",\"template\":" + templateJson(t) + "}";
    pagePost(open.c_str());
    if (Window* opened = window(w)) {
        ++opened->depth;
        logic.onInit(w);
        if (Window* still = window(w)) {
            --still->depth;
        }
    }
    {
        const PersonsTurn turn(*this);
        for (Window* x = window(w); x != nullptr && !x->ended; x = window(w)) {
            flush();
            apply(nextEvent());
        }
    }
    int result = 0;
    auto it =
        std::find_if(windows_.begin(), windows_.end(), [w](const Window& x) { return x.id == w; });
    if (it != windows_.end()) {
        result = it->result;
        windows_.erase(it);
    }
    if (progressShown_) {
        hideProgress();
    }
    flush();
    const std::string close = "{\"type\":\"close\",\"win\":" + std::to_string(w) + "}";
    pagePost(close.c_str());
    return result;
}

void WebDialogs::drainRing() {
    for (;;) {
        PageEvent e;
        const std::string line = taken(pageNextEvent(0));
        if (line.empty()) {
            return;
        }
        if (parsePageEvent(line, e)) {
            pending_.push_back(e);
        }
    }
}

PageEvent WebDialogs::nextEvent() {
    while (pending_.empty()) {
        PageEvent e;
        const std::string line = taken(pageNextEvent(-1));
        if (parsePageEvent(line, e)) {
            pending_.push_back(e);
        }
    }
    PageEvent e = pending_.front();
    pending_.pop_front();
    return e;
}

void WebDialogs::discardInputMadeDuringAction() {
    if (pageNowMs() - actionStart_ < kBusyLongerThanMs) {
        return;
    }
    drainRing();
    const double start = actionStart_;
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [start](const PageEvent& e) { return e.atMs >= start; }),
                   pending_.end());
}

void WebDialogs::apply(const PageEvent& e) {
    if (e.win != topmost()) {
        return;
    }
    seenSeq_ = std::max(seenSeq_, e.seq);
    Control* c = control(e.win, e.id);
    if (e.kind == "command") {
        // Enter, Escape and the close box send 1 and 2 whatever the window holds.
        if (c == nullptr || (c->enabled && c->visible)) {
            dispatch(e.win, e.id, e.byKey);
        }
        return;
    }
    if (c == nullptr || !c->enabled || !c->visible) {
        return;
    }
    if (e.kind == "click") {
        if (c->def.kind == ControlKind::TickBox) {
            c->checked = !c->checked;
        }
        dispatch(e.win, e.id, e.byKey);
    } else if (e.kind == "text") {
        if (!isTextField(c->def.kind) || c->def.kind == ControlKind::ReadOnlyEdit) {
            return;
        }
        if (c->def.kind == ControlKind::DigitsEdit &&
            !std::all_of(e.value.begin(), e.value.end(),
                         [](char ch) { return ch >= '0' && ch <= '9'; })) {
            return;
        }
        if (c->text != e.value) {
            c->text = e.value;
            dispatch(e.win, e.id, false);
        }
    } else if (e.kind == "select") {
        const int index = std::atoi(e.value.c_str());
        if (c->def.kind != ControlKind::DropList || index < 0 ||
            index >= static_cast<int>(c->entries.size())) {
            return;
        }
        c->selection = index;
        dispatch(e.win, e.id, false);
    }
}

void WebDialogs::dispatch(Win w, int id, bool byKey) {
    Window* win = window(w);
    if (win == nullptr || win->logic == nullptr || win->depth >= kMaxNestedCommands) {
        return;
    }
    // The outermost command is the action; a command it causes (a text it sets) is part of it.
    const bool startsAction = !inAction_;
    if (startsAction) {
        inAction_ = true;
        actionStart_ = pageNowMs();
        lastServed_ = actionStart_;
        flush();
        pagePost("{\"type\":\"busy\",\"on\":true}");
    }
    const bool keyBefore = win->fromKey;
    win->fromKey = byKey;
    ++win->depth;
    win->logic->onCommand(w, id);
    if (Window* still = window(w)) {
        --still->depth;
        still->fromKey = keyBefore;
    }
    if (startsAction) {
        hideProgress();
        discardInputMadeDuringAction();
        inAction_ = false;
        flush();
        exportSaved();
        pagePost("{\"type\":\"busy\",\"on\":false}");
    }
}

void WebDialogs::endWindow(Win w, int result) {
    if (Window* win = window(w)) {
        if (!win->ended) {
            win->ended = true;
            win->result = result;
        }
    }
}

void WebDialogs::setText(Win w, int id, const std::string& text) {
    Control* c = control(w, id);
    if (c == nullptr || c->text == text) {
        return;
    }
    c->text = text;
    op(w, id, "setText", jsonString(text));
    if (isTextField(c->def.kind)) {
        dispatch(w, id, false);
    }
}

std::string WebDialogs::text(Win w, int id) {
    Control* c = control(w, id);
    return c == nullptr ? "" : shownText(*c);
}

void WebDialogs::setEnabled(Win w, int id, bool enabled) {
    if (Control* c = control(w, id)) {
        c->enabled = enabled;
        op(w, id, "setEnabled", enabled ? "true" : "false");
    }
}

bool WebDialogs::isEnabled(Win w, int id) {
    Control* c = control(w, id);
    return c != nullptr && c->enabled;
}

void WebDialogs::setChecked(Win w, int id, bool checked) {
    if (Control* c = control(w, id)) {
        c->checked = checked;
        op(w, id, "setChecked", checked ? "true" : "false");
    }
}

bool WebDialogs::isChecked(Win w, int id) {
    Control* c = control(w, id);
    return c != nullptr && c->checked;
}

void WebDialogs::setVisible(Win w, int id, bool visible) {
    if (Control* c = control(w, id)) {
        c->visible = visible;
        op(w, id, "setVisible", visible ? "true" : "false");
    }
}

void WebDialogs::addListEntry(Win w, int id, const std::string& entry) {
    Control* c = control(w, id);
    if (c == nullptr) {
        return;
    }
    addSortedEntry(*c, entry);
    op(w, id, "addListEntry", jsonString(entry));
}

void WebDialogs::setListSelection(Win w, int id, int index) {
    Control* c = control(w, id);
    if (c == nullptr) {
        return;
    }
    selectEntry(*c, index);
    op(w, id, "setListSelection", std::to_string(c->selection));
}

int WebDialogs::listSelection(Win w, int id) {
    Control* c = control(w, id);
    return c == nullptr ? -1 : c->selection;
}

void WebDialogs::setStatusTip(Win w, int id, const std::string& tip) {
    if (control(w, id) != nullptr) {
        op(w, id, "setStatusTip", jsonString(tip));
    }
}

void WebDialogs::setMenuItemNote(Win w, int id, const std::string& note) {
    if (control(w, id) != nullptr) {
        op(w, id, "setMenuItemNote", jsonString(note));
    }
}

int WebDialogs::messageBox(Win owner, const std::string& text, const std::string& title,
                           MessageButtons buttons) {
    return messageBoxWithDetail(owner, text, "", title, buttons);
}

int WebDialogs::messageBoxWithDetail(Win owner, const std::string& text, const std::string& detail,
                                     const std::string& title, MessageButtons buttons) {
    const PersonsTurn turn(*this);
    const std::string ask = "{\"op\":\"box\",\"owner\":" + std::to_string(owner) +
                            ",\"title\":" + jsonString(title) + ",\"text\":" + jsonString(text) +
                            ",\"detail\":" + jsonString(detail) + ",\"buttons\":\"" +
                            buttonsName(buttons) + "\"}";
    const std::string answer = taken(pageAsk(ask.c_str()));
    if (buttons == MessageButtons::Ok) {
        return kAnswerOk;
    }
    return answer == "1" ? kAnswerOk : kAnswerCancel;
}

void WebDialogs::beep() {
    pagePost("{\"type\":\"beep\"}");
}

void WebDialogs::repaint(Win) {
    flush();
}

bool WebDialogs::chooseOpenFile(Win owner, const std::string& title, const std::string& filter,
                                std::string& path) {
    const PersonsTurn turn(*this);
    const std::string ask = "{\"op\":\"openFile\",\"owner\":" + std::to_string(owner) +
                            ",\"title\":" + jsonString(title) +
                            ",\"filter\":" + jsonString(filter) + "}";
    const std::string answer = taken(pageAsk(ask.c_str()));
    if (answer.empty()) {
        return false;
    }
    path = answer;
    return true;
}

bool WebDialogs::chooseSaveFile(Win owner, const std::string& title, const std::string& filter,
                                const std::string& ending, std::string& path) {
    const PersonsTurn turn(*this);
    const std::string ask = "{\"op\":\"saveFile\",\"owner\":" + std::to_string(owner) +
                            ",\"title\":" + jsonString(title) +
                            ",\"filter\":" + jsonString(filter) +
                            ",\"ending\":" + jsonString(ending) + "}";
    const std::string answer = taken(pageAsk(ask.c_str()));
    if (answer.empty()) {
        return false;
    }
    path = withDefaultEnding(answer, ending);
    // Handed to the page once the core has written it: the page holds the person's file.
    exports_.push_back(path);
    return true;
}

void WebDialogs::shellOpen(const std::string& file) {
    const std::string m = "{\"type\":\"openUrl\",\"file\":" + jsonString(file) + "}";
    pagePost(m.c_str());
}

void WebDialogs::focusField(Win w, int id) {
    if (control(w, id) != nullptr) {
        op(w, id, "focus", "true");
    }
}

bool WebDialogs::commandFromKey(Win w) {
    Window* win = window(w);
    return win != nullptr && win->fromKey;
}

void WebDialogs::stillBusy() {
    if (!inAction_) {
        return;
    }
    const double now = pageNowMs();
    if (now - lastServed_ < kServeEveryMs) {
        return;
    }
    showProgress();
    flush();
    lastServed_ = now;
}

void WebDialogs::progressEnded() {
    hideProgress();
}

void WebDialogs::showProgress() {
    const ActionProgress& p = session().progress;
    const double now = pageNowMs();
    if (p.all == 0) {
        hideProgress();
        return;
    }
    if (p.serial != progressSerial_) {
        hideProgress();
        progressSerial_ = p.serial;
        progressStart_ = now;
    }
    if (now - progressStart_ < kProgressAfterMs) {
        return;
    }
    std::string left = "null";
    if (p.done > 0 && p.done < p.all) {
        const double seconds = (now - progressStart_) / 1000.0 *
                               static_cast<double>(p.all - p.done) / static_cast<double>(p.done);
        left = std::to_string(seconds);
    }
    const std::string m = "{\"type\":\"progress\",\"win\":" + std::to_string(topmost()) +
                          ",\"done\":" + std::to_string(std::min(p.done, p.all)) +
                          ",\"all\":" + std::to_string(p.all) + ",\"left\":" + left + "}";
    pagePost(m.c_str());
    progressShown_ = true;
}

void WebDialogs::hideProgress() {
    if (progressShown_) {
        pagePost("{\"type\":\"progress\",\"all\":0}");
        progressShown_ = false;
    }
}

} // namespace korvald::web
