#include "script/script_context.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>

namespace korvald::script {

namespace {

// For near-miss suggestions: lower case, blanks trimmed and collapsed.
std::string loose(const std::string& s) {
    std::string out;
    for (char ch : s) {
        if (ch == ' ' || ch == '\t') {
            // Drops leading blanks, as out is still empty, and keeps one of each run: "  Open
            // File " ends up as "open file".
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
        } else {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
    }
    if (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

} // namespace

// Keeps the low eight bits only: 7 gives 0x07 and 0x1A5 gives 0xA5.
std::string hex2(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
    return buf;
}

std::string yesNo(bool b) {
    return b ? "yes" : "no";
}

// The bare word none means no value, which keeps it apart from a quoted text that happens to read
// none.
std::string quotedOrNone(const std::optional<std::string>& s) {
    return s ? q(*s) : "none";
}

std::string entriesText(const std::vector<std::string>& entries) {
    if (entries.empty()) {
        return "none";
    }
    std::string s;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        s += (i == 0 ? "" : ",") + q(entries[i]);
    }
    return s;
}

std::string kindName(const Control& c) {
    // Has to precede the switch, because for a menu item the flag decides and not def.kind.
    if (c.isMenuItem) {
        return "menu item";
    }
    switch (c.def.kind) {
    case ControlKind::Button:
        return "button";
    case ControlKind::DefaultButton:
        return "default button";
    case ControlKind::TickBox:
        return "tick box";
    case ControlKind::OptionButton:
        return "option button";
    case ControlKind::Edit:
        return "field";
    case ControlKind::DigitsEdit:
        return "digits field";
    case ControlKind::ReadOnlyEdit:
        return "read-only field";
    case ControlKind::DropList:
        return "list";
    case ControlKind::GroupFrame:
        return "frame";
    case ControlKind::Label:
        return "label";
    case ControlKind::Bitmap:
        return "picture";
    }
    // Reached only for a kind that has no case above.
    return "control";
}

bool canBeChecked(const Control& c) {
    return c.isMenuItem || c.def.kind == ControlKind::TickBox ||
           c.def.kind == ControlKind::OptionButton;
}

// Binary mode and stream buffer iterators deliver the bytes unchanged, blanks and line ends
// included. An empty file gives an empty vector, not nullopt.
std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

std::function<std::vector<uint8_t>()> fileBytes(Args& a, const Context& ctx,
                                                const std::string& what) {
    if (!a.nextIs("copy")) {
        std::vector<uint8_t> bytes = a.contents();
        return [bytes] { return bytes; };
    }
    a.next("copy");
    std::filesystem::path from = a.text(what);
    // baseDir is used while the line is parsed, so it must be set before then; the file itself is
    // opened when the returned function is called.
    from = from.is_absolute() ? from : ctx.baseDir / from;
    return [from] {
        auto bytes = readFile(from);
        if (!bytes) {
            scriptError("cannot read " + from.string());
        }
        return *bytes;
    };
}

sim::SimWorld& Context::world(const std::string& what) const {
    if (simWorld == nullptr) {
        scriptError(q(what) + " needs the simulated controller, and this run drives a real port "
                              "(no simulated controller in reach)");
    }
    return *simWorld;
}

void Context::print(const std::string& text) {
    out << text << '\n';
}

// Earlier boxes and shell calls stay in the dialog host's lists and are merely skipped: with five
// boxes recorded and three matched, boxesMatched becomes 5. Writes are erased, and beeps are
// remembered as a total to subtract later.
void Context::mark() {
    boxesMatched = dlg.boxes.size();
    shellMatched = dlg.shellOpened.size();
    writes.clear();
    beepsAtMark = dlg.beeps;
}

std::string Context::windowTitle(Win w) const {
    HeadlessDialogs::Window* win = dlg.window(w);
    return win == nullptr ? std::string() : win->title;
}

// Compares in loose form and also accepts the last part of a name with slashes. For "save" and
// "File/Save", the last five characters of "file/save" equal "/save", so the full name is offered.
std::string Context::suggestion(Win w, const std::string& label, bool menuOnly) const {
    std::vector<std::string> near;
    std::string want = loose(label);
    for (const Control& c : dlg.window(w)->controls) {
        std::string n = HeadlessDialogs::nameOf(c);
        if (c.def.id == kNoId || n.empty() || (menuOnly && !c.isMenuItem)) {
            continue;
        }
        std::string have = loose(n);
        // The size test also keeps the subtraction below from wrapping around when the name is
        // shorter than the label.
        bool tail = have.size() > want.size() + 1 &&
                    have.compare(have.size() - want.size() - 1, std::string::npos, "/" + want) == 0;
        if (have == want || tail) {
            near.push_back(q(n));
        }
    }
    if (near.empty()) {
        return " (korvald-script --list prints the names)";
    }
    std::string s = "; did you mean ";
    for (std::size_t i = 0; i < near.size(); ++i) {
        s += (i == 0 ? "" : " or ") + near[i];
    }
    return s + "?";
}

// The window must exist, since the result of dlg.window(w) is used untested. The match is exact,
// and controls without an identifier are passed over because no action could address them.
Control& Context::find(Win w, const std::string& label, bool menuOnly) {
    std::vector<Control*> found;
    for (Control& c : dlg.window(w)->controls) {
        if (c.def.id != kNoId && HeadlessDialogs::nameOf(c) == label &&
            (!menuOnly || c.isMenuItem)) {
            found.push_back(&c);
        }
    }
    // All matches are collected instead of stopping at the first, so that an ambiguous name is
    // reported and not silently settled by control order.
    if (found.size() > 1) {
        scriptError("the name " + q(label) + " stands for " + std::to_string(found.size()) +
                    " controls in window " + q(windowTitle(w)));
    }
    if (found.empty()) {
        scriptError(std::string(menuOnly ? "no menu item " : "no control ") + q(label) +
                    " in window " + q(windowTitle(w)) + suggestion(w, label, menuOnly));
    }
    return *found.front();
}

// Accepts hidden and disabled lists, so that expectations can inspect them; select() adds the
// usability test itself.
Control& Context::list(Win w, const std::string& label) {
    Control& c = find(w, label);
    if (c.isMenuItem || c.def.kind != ControlKind::DropList) {
        scriptError(q(label) + " is a " + kindName(c) + ", not a list");
    }
    return c;
}

// Keeps a script from doing what a person could not. A control that is both hidden and disabled is
// reported as hidden.
void Context::mustBeUsable(const Control& c, const std::string& label) {
    if (!c.visible) {
        scriptError(q(label) + " is hidden");
    }
    if (!c.enabled) {
        scriptError(q(label) + " is disabled");
    }
}

} // namespace korvald::script
