/*
 * Runs test scripts that drive a dialog-based program against a simulated device, without a
 * screen. A script is parsed whole into steps, each a closure with its arguments already read, and
 * then the steps are executed in order. The start command calls the program, and while one of its
 * modal windows is open a nested loop takes further steps from the same list, so script lines and
 * program code alternate on one stack. Boxes, beeps, shell requests and cell writes pile up in the
 * dialogs and the runner, and expectations compare them with what the script asks for. Script
 * errors and failed expectations travel as exceptions and become exit statuses.
 */
#include "sim/script_runner.h"

#include "headless/headless_dialogs.h"
#include "platform/platform.h"
#include "sim/sim_world.h"
#include "ui/status_line.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>

namespace korvald {

namespace fs = std::filesystem;
using Control = HeadlessDialogs::Control;

namespace {

// Ends the run: a failed expectation or a script that cannot go on.
struct ScriptStop {
    // Either kScriptError or kScriptExpectFailed as thrown here. execute() returns it unchanged as
    // the result of the run.
    int status;
    std::string message;
};
// The script ran out while windows were still open.
struct ScriptEnd {};

// Stops on a mistake in the script itself, which report() marks with "script error: ". It never
// returns, so callers such as find() need no fallback value after it.
[[noreturn]] void scriptError(const std::string& message) {
    throw ScriptStop{kScriptError, message};
}

// Stops because the program did not do what the script expected. The separate status lets a caller
// tell a failing program from a badly written script.
[[noreturn]] void expectFailed(const std::string& message) {
    throw ScriptStop{kScriptExpectFailed, message};
}

std::string q(const std::string& s) {
    return quoteText(s);
}

// Only the low byte is shown, with two digits: 5 gives "0x05" and 0x105 gives "0x05" too.
std::string hex2(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
    return buf;
}

std::string yesNo(bool b) {
    return b ? "yes" : "no";
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Accepts plain digits or 0x-digits without sign, blanks or trailing text, and leaves value
// untouched on failure. "16" and "0x10" both give 16; "-1" and "12a" are refused.
bool parseNumber(const std::string& s, long& value) {
    if (s.empty()) {
        return false;
    }
    unsigned long long v = 0;
    // At least one digit must follow the prefix. A bare "0x" is therefore read as decimal and
    // fails at the x.
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    for (std::size_t i = hex ? 2 : 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        int digit;
        if (std::isdigit(c)) {
            digit = c - '0';
        } else if (hex && std::isxdigit(c)) {
            digit = std::tolower(c) - 'a' + 10;
        } else {
            return false;
        }
        v = v * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        // Checking after each digit keeps v far below the 64-bit limit however long the input is,
        // and makes the result fit a 32-bit long.
        if (v > 0x7FFFFFFF) {
            return false;
        }
    }
    value = static_cast<long>(v);
    return true;
}

// "30 33 37 38": groups of hex digit pairs separated by blanks or line breaks.
bool parseHexBytes(const std::string& s, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::istringstream in(s);
    std::string group;
    while (in >> group) {
        // A pair may not be split by a blank: "3033" and "30 33" both give two bytes, but "3 033"
        // fails on its first group.
        if (group.size() % 2 != 0) {
            return false;
        }
        for (std::size_t i = 0; i < group.size(); i += 2) {
            auto hi = static_cast<unsigned char>(group[i]);
            auto lo = static_cast<unsigned char>(group[i + 1]);
            // With both characters known to be hex digits, the std::stoi call below has no reason
            // to throw. On failure bytes may already hold the earlier pairs, so callers must look
            // at the result first.
            if (!std::isxdigit(hi) || !std::isxdigit(lo)) {
                return false;
            }
            bytes.push_back(static_cast<uint8_t>(std::stoi(group.substr(i, 2), nullptr, 16)));
        }
    }
    return true;
}

// Up to 32 bytes from the given offset, as "30 33 ..." (with "..." when there are more).
std::string hexExcerpt(const std::vector<uint8_t>& bytes, std::size_t from) {
    std::string out;
    // With 100 bytes and from 12, to becomes 44, so offsets 12 to 43 are shown between a leading
    // and a trailing "...".
    std::size_t to = std::min(bytes.size(), from + 32);
    if (from > 0) {
        out += "... ";
    }
    for (std::size_t i = from; i < to; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        out += buf;
        if (i + 1 < to) {
            out += ' ';
        }
    }
    if (to < bytes.size()) {
        out += " ...";
    }
    return out;
}

// Compares bytes; "" when equal, else what differs, showing both sides around the difference.
std::string compareBytes(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& found) {
    std::size_t at = 0;
    // Stops at the first differing offset or at the end of the shorter side. If one side is a
    // prefix of the other, at is the length of the shorter one.
    while (at < expected.size() && at < found.size() && expected[at] == found[at]) {
        ++at;
    }
    if (at == expected.size() && at == found.size()) {
        return "";
    }
    // Starts up to 8 bytes before the difference, so that both excerpts show some matching
    // context. A difference at offset 20 gives excerpts from offset 12, one at offset 5 gives them
    // from 0. The test also keeps the unsigned subtraction from wrapping.
    std::size_t from = at < 8 ? 0 : at - 8;
    return "expected " + std::to_string(expected.size()) + " bytes " +
           q(hexExcerpt(expected, from)) + ", found " + std::to_string(found.size()) + " bytes " +
           q(hexExcerpt(found, from)) + " (first difference at offset " + std::to_string(at) + ")";
}

std::string kindName(const Control& c) {
    // The menu flag is tested before def.kind, so a menu item is named as one whatever kind its
    // definition carries.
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
    // Reached when def.kind holds none of the values listed above. The switch has no default
    // branch, which lets a compiler warn when a new ControlKind is not handled.
    return "control";
}

// Tick boxes and option buttons count as buttons, since click() works on them as well. Menu items
// are not considered here; click() turns them away before asking.
bool isButton(const Control& c) {
    switch (c.def.kind) {
    case ControlKind::Button:
    case ControlKind::DefaultButton:
    case ControlKind::TickBox:
    case ControlKind::OptionButton:
        return true;
    default:
        return false;
    }
}

// The kinds for which the checked state means something; show() prints it and expectFlag() accepts
// it for these alone.
bool canBeChecked(const Control& c) {
    return c.isMenuItem || c.def.kind == ControlKind::TickBox ||
           c.def.kind == ControlKind::OptionButton;
}

// For near-miss suggestions: lower case, blanks trimmed and collapsed.
std::string loose(const std::string& s) {
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (isBlank(ch)) {
            // A blank is added only after some text and never twice running, so "  Read \t All "
            // becomes "read all" once the last blank is dropped below.
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
        } else {
            out += static_cast<char>(std::tolower(c));
        }
    }
    if (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// Removes trailing spaces but not tabs. expectStatus() applies it to both sides, so padding at the
// end of a status text does not matter.
std::string trimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
    return s;
}

enum class Need {
    Anything, // world and observing commands
    NoWindow, // setting up the world the program starts in
    Window,   // acting on or looking at the topmost window
};

// One parsed script line. run() holds copies of its arguments, because the tokens it was made from
// are gone by the time it is executed.
struct Step {
    int line = 0;
    // Checked by runStep() just before run is called, because which window is open is not known
    // while parsing.
    Need need = Need::Anything;
    std::string verb;
    // Does the work of the line. It may not return for a long time: a step that opens a modal
    // window stays on the stack while modalLoop() executes later steps.
    std::function<void()> run;
};

// The arguments of one line after its command word.
class Args {
  public:
    // Keeps a reference to the tokens, which must outlive this object. Passing 1 as from skips the
    // command word.
    Args(const std::vector<ScriptToken>& tokens, std::size_t from) : t_(tokens), i_(from) {}

    bool more() const { return i_ < t_.size(); }
    // A quoted token never counts as a keyword, so the text "hex" can still be given as file
    // content by putting it in quotes.
    bool nextIs(const char* word) const { return more() && !t_[i_].quoted && t_[i_].text == word; }
    // Takes the next token, or stops the script with what as the name of the missing argument. The
    // reference stays valid as long as the token list does.
    const ScriptToken& next(const std::string& what) {
        if (!more()) {
            scriptError("missing " + what);
        }
        return t_[i_++];
    }
    std::string text(const std::string& what) { return next(what).text; }
    // Takes one keyword out of choices. The list for the error message grows while the choices are
    // tried, so it is complete exactly when none matched: "answer must be ok or cancel, not ...".
    std::string word(const std::string& what, std::initializer_list<const char*> choices) {
        const ScriptToken& t = next(what);
        std::string list;
        for (const char* c : choices) {
            if (!t.quoted && t.text == c) {
                return t.text;
            }
            list += list.empty() ? "" : " or ";
            list += c;
        }
        scriptError(what + " must be " + list + ", not " + q(t.text));
    }
    // Takes a number between lo and hi, both included. parseNumber() refuses a minus sign, so a
    // negative value gets the message about the format, not the one about the range.
    long number(const std::string& what, long lo, long hi) {
        const ScriptToken& t = next(what);
        long v = 0;
        if (!parseNumber(t.text, v)) {
            scriptError(what + " must be a number (decimal or 0x-hexadecimal), not " + q(t.text));
        }
        if (v < lo || v > hi) {
            scriptError(what + " " + t.text + " is out of range " + std::to_string(lo) + ".." +
                        std::to_string(hi));
        }
        return v;
    }
    bool yes(const std::string& what) { return word(what, {"yes", "no"}) == "yes"; }
    // The bytes are a single argument, so pairs separated by blanks need quotes around the whole
    // group. An empty quoted argument gives no bytes and is accepted.
    std::vector<uint8_t> hex(const std::string& what) {
        std::string s = text(what);
        std::vector<uint8_t> bytes;
        if (!parseHexBytes(s, bytes)) {
            scriptError(what + " must be hex byte pairs such as \"30 33 37 38\", not " + q(s));
        }
        return bytes;
    }
    // Called once a command has taken what it knows. Leftover tokens are an error, so that
    // unquoted text with blanks is not silently cut short.
    void end() {
        if (more()) {
            scriptError("unexpected argument " + q(t_[i_].text) +
                        " (an argument holding blanks is written in double quotes)");
        }
    }

  private:
    const std::vector<ScriptToken>& t_;
    std::size_t i_;
};

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Returns nullopt if the file cannot be opened and an empty vector for an empty file, so callers
// can tell the two apart. Binary mode keeps line endings as they are.
std::optional<std::vector<uint8_t>> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    return bytes;
}

// A name of a file in the start directory, possibly in a folder below it.
std::string relativeName(Args& a) {
    std::string name = a.text("file name");
    fs::path p(name);
    // Absolute names are refused because the callers join the name to the start directory with
    // operator/, which would drop that directory for an absolute right-hand side.
    if (name.empty() || p.is_absolute()) {
        scriptError("the file name " + q(name) + " must be relative to the start directory");
    }
    return name;
}

} // namespace

// Splits one line into words and quoted texts. For example, click "Read all" # note gives the word
// click and the quoted text Read all. Returns false with error set; tokens then still holds what
// came before the bad spot.
bool splitScriptLine(const std::string& line, std::vector<ScriptToken>& tokens,
                     std::string& error) {
    tokens.clear();
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (i < n && isBlank(line[i])) {
            ++i;
        }
        // A # starts a comment only where a new token would begin. Inside a word such as a#b, or
        // inside quotes, it is ordinary text.
        if (i >= n || line[i] == '#') {
            return true;
        }
        ScriptToken t;
        if (line[i] == '"') {
            // Remembered with the token because callers treat quoted text as literal: an unquoted
            // none means nothing, a quoted "none" is a name. It also lets an empty argument exist,
            // written as two quotes.
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    t.text += c;
                    continue;
                }
                // A backslash as the last character has nothing to escape. Leaving the loop with
                // closed still false reports it as a missing closing quote.
                if (i >= n) {
                    break;
                }
                char e = line[i++];
                if (e == '"' || e == '\\') {
                    t.text += e;
                } else if (e == 'n') {
                    t.text += '\n';
                } else {
                    error = std::string("unknown escape \\") + e +
                            " in quotes (only \\\", \\\\ and \\n are escapes)";
                    return false;
                }
            }
            if (!closed) {
                error = "missing closing quote";
                return false;
            }
            // Text directly after the closing quote is refused rather than joined to the token.
            // This includes a comment sign, which needs a blank before it.
            if (i < n && !isBlank(line[i])) {
                error = "a blank must follow the closing quote";
                return false;
            }
        } else {
            while (i < n && !isBlank(line[i])) {
                // Catches a quote opened in the middle of a word, where it would otherwise become
                // part of the text and split the argument at the next blank.
                if (line[i] == '"') {
                    error = "a quote inside a word: quote the whole argument";
                    return false;
                }
                t.text += line[i++];
            }
        }
        tokens.push_back(std::move(t));
    }
}

// Holds the parsed steps, the position in them and the marks that expectations count from. It also
// holds the methods that parse and execute the steps. It refers to the world, the dialogs and the
// streams without owning them, so they must outlive the runner.
struct ScriptRunner::Impl {
    Impl(ScriptRunner& s, sim::SimWorld& w, HeadlessDialogs& d, std::ostream& o, std::ostream& e)
        : self(s), world(w), dlg(d), out(o), err(e) {}

    // Needed for the public settings program and resetProgram, which are read when a start step
    // runs, not when the runner is built.
    ScriptRunner& self;
    sim::SimWorld& world;
    HeadlessDialogs& dlg;
    std::ostream& out;
    std::ostream& err;

    std::string name;
    // Folder for relative paths in "file ... copy". It is separate from start, the directory the
    // program runs in.
    fs::path baseDir;
    // Absolute path of the directory the program runs in. run() sets it after parsing, so steps
    // must read it when they execute and not while they are being parsed.
    fs::path start;
    std::vector<Step> steps;
    // Index of the next step to run. execute() and all nested modalLoop() calls share it, so a
    // line consumed inside a window is not run again when that window closes.
    std::size_t next = 0;
    // The line that report() names. parseAll() sets it while reading and runStep() while
    // executing.
    int line = 0;
    // Set once the program has returned. It only picks the wording when a command needs a window
    // and none is open.
    bool programEnded = false;

    // One cell write reported by the simulator; ok tells whether its echo was right.
    struct Write {
        int cell;
        int value;
        bool ok;
    };
    // Cell writes since the last mark, in the order they happened. A write with a wrong echo is
    // recorded too.
    std::vector<Write> writes;
    // Boxes before this index in dlg.boxes have been expected or skipped by mark(). The next
    // expected box is compared with the one at this index.
    std::size_t boxesMatched = 0;
    // The same kind of position for dlg.shellOpened.
    std::size_t shellMatched = 0;
    // Value of dlg.beeps at the last mark, so expectBeeps() can count from there without resetting
    // the counter.
    int beepsAtMark = 0;

    void print(const std::string& text) { out << text << '\n'; }

    // ---- running ----

    void runStep(const Step& s) {
        // Set before the checks, so that an error in them is reported at this line and not at the
        // previous one.
        line = s.line;
        Win top = dlg.topmost();
        if (s.need == Need::NoWindow && top != kNoWindow) {
            scriptError("'" + s.verb + "' sets up the world before 'start', but window " +
                        q(dlg.window(top)->title) + " is open");
        }
        // The window commands look up dlg.window(top()) and use the result without a null test, so
        // this check has to come first.
        if (s.need == Need::Window && top == kNoWindow) {
            scriptError(std::string("'") + s.verb + "' needs a window, but none is open" +
                        (programEnded ? " (the program has ended)" : " (no 'start' yet)"));
        }
        s.run();
    }

    // The nested loop of a modal window: script lines act on it until it has ended.
    void modalLoop(Win w) {
        for (;;) {
            // Looked up again on each pass, because the step just run may have closed the window
            // and a pointer kept from before could be stale.
            HeadlessDialogs::Window* win = dlg.window(w);
            if (win == nullptr || win->ended) {
                return;
            }
            // Thrown through the program's own frames up to execute(), which treats it as a good
            // end. Returning instead would tell the dialogs that the window had finished.
            if (next >= steps.size()) {
                throw ScriptEnd{};
            }
            // The index moves on before the step runs. The step may open another modal window
            // whose loop starts at next, and it must not find the same step there again.
            runStep(steps[next++]);
        }
    }

    // Prints the names a script can use for the controls of a window. It is hooked to windowOpened
    // when listNames is set.
    void listControls(Win w) {
        HeadlessDialogs::Window* win = dlg.window(w);
        if (win == nullptr) {
            return;
        }
        for (const Control& c : win->controls) {
            std::string n = HeadlessDialogs::nameOf(c);
            // The same controls that find() passes over are left out here: those without an
            // identifier, and those with no name to write in a script.
            if (c.def.id != kNoId && !n.empty()) {
                print("  " + q(n) + " " + kindName(c));
            }
        }
    }

    // Puts simulator events into the transcript, and for cell writes also into writes, which
    // expectWrites() reads. A write of 5 to cell 12 prints "sim write cell=12 value=0x05 echo=ok".
    void simEvent(const sim::SimEvent& e) {
        switch (e.kind) {
        case sim::SimEvent::Restart:
            print("sim restart");
            break;
        case sim::SimEvent::CellWrite:
            writes.push_back({e.a, e.b, e.ok});
            print("sim write cell=" + std::to_string(e.a) + " value=" + hex2(e.b) +
                  " echo=" + (e.ok ? "ok" : "wrong"));
            break;
        case sim::SimEvent::PageSelect:
            print("sim page select=" + std::to_string(e.a));
            break;
        case sim::SimEvent::PageWrite:
            print("sim page write=" + std::to_string(e.a) + (e.ok ? " ok" : " wrong"));
            break;
        }
    }

    // ---- windows and controls ----

    Win top() { return dlg.topmost(); }

    std::string windowTitle(Win w) {
        HeadlessDialogs::Window* win = dlg.window(w);
        return win == nullptr ? std::string() : win->title;
    }

    // Builds the hint that ends a "no control" message, from names that match after loose() or
    // whose last part after a slash matches. It returns text and does not stop the script itself.
    std::string suggestion(Win w, const std::string& label, bool menuOnly) {
        std::vector<std::string> near;
        std::string want = loose(label);
        for (const Control& c : dlg.window(w)->controls) {
            std::string n = HeadlessDialogs::nameOf(c);
            if (c.def.id == kNoId || n.empty() || (menuOnly && !c.isMenuItem)) {
                continue;
            }
            std::string have = loose(n);
            // True if have ends in a slash followed by want. With want "save" and have
            // "file/save", 9 is greater than 5 and the comparison starts at index 4 with "/save".
            // The size test comes first because the unsigned start index would otherwise wrap.
            bool tail =
                have.size() > want.size() + 1 &&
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

    // The control named label in window w (the returned pointer is valid until the window acts).
    Control& find(Win w, const std::string& label, bool menuOnly = false) {
        // Collects all matches before deciding, so that a name shared by two controls is reported
        // instead of the first one being taken.
        std::vector<Control*> found;
        for (Control& c : dlg.window(w)->controls) {
            if (c.def.id != kNoId && HeadlessDialogs::nameOf(c) == label &&
                (!menuOnly || c.isMenuItem)) {
                found.push_back(&c);
            }
        }
        // The script has to be unambiguous: acting on one of several controls with the same name
        // could test the wrong one unnoticed.
        if (found.size() > 1) {
            scriptError("the name " + q(label) + " stands for " + std::to_string(found.size()) +
                        " controls in window " + q(windowTitle(w)));
        }
        if (found.empty()) {
            if (menuOnly) {
                scriptError("no menu item " + q(label) + " in window " + q(windowTitle(w)) +
                            suggestion(w, label, true));
            }
            scriptError("no control " + q(label) + " in window " + q(windowTitle(w)) +
                        suggestion(w, label, false));
        }
        return *found.front();
    }

    // A user could not operate a hidden or disabled control, so a script may not either.
    // Expectations and show() skip this check, because they have to look at such controls too.
    static void mustBeUsable(const Control& c, const std::string& label) {
        if (!c.visible) {
            scriptError(q(label) + " is hidden");
        }
        if (!c.enabled) {
            scriptError(q(label) + " is disabled");
        }
    }

    // Clicks a button, tick box or option in the topmost window. If this opens a modal window, the
    // lines up to its end run before the call below returns.
    void click(const std::string& label) {
        Win w = top();
        Control& c = find(w, label);
        if (c.isMenuItem) {
            scriptError(q(label) + " is a menu item (menu " + q(label) + " chooses it)");
        }
        if (!isButton(c)) {
            scriptError(q(label) + " is a " + kindName(c) + ", not a button, tick box or option");
        }
        mustBeUsable(c, label);
        // c must not be used after this call, since acting on the window can invalidate the
        // reference.
        dlg.click(w, c.def.id);
    }

    // Chooses a menu item of the topmost window. Only items flagged as menu items are searched, so
    // a button with the same name does not make the label ambiguous.
    void menu(const std::string& label) {
        Win w = top();
        const auto& controls = dlg.window(w)->controls;
        // Tested before find(), so that a script that forgot to close a dialog is told about that
        // and not about an unknown menu item.
        if (std::none_of(controls.begin(), controls.end(),
                         [](const Control& c) { return c.isMenuItem; })) {
            scriptError("window " + q(windowTitle(w)) +
                        " has no menu, and the main window's menu cannot be used while it is open");
        }
        Control& c = find(w, label, true);
        if (!c.enabled) {
            scriptError("menu item " + q(label) + " is greyed");
        }
        dlg.click(w, c.def.id);
    }

    // Enters text in a field of the topmost window, after checking that the control takes typing
    // and accepts every character.
    void type(const std::string& label, const std::string& text) {
        Win w = top();
        Control& c = find(w, label);
        // Has its own message ahead of the general one, because a read-only field is a text field
        // and "not a text field" would mislead.
        if (c.def.kind == ControlKind::ReadOnlyEdit) {
            scriptError(q(label) + " is read-only");
        }
        if (c.isMenuItem ||
            (c.def.kind != ControlKind::Edit && c.def.kind != ControlKind::DigitsEdit)) {
            scriptError(q(label) + " is a " + kindName(c) + ", not a text field");
        }
        mustBeUsable(c, label);
        // The whole text is checked before any of it is typed, so a refused text such as "12a"
        // leaves the field as it was.
        if (c.def.kind == ControlKind::DigitsEdit) {
            for (char ch : text) {
                if (!std::isdigit(static_cast<unsigned char>(ch))) {
                    scriptError(q(label) + " takes digits only, so " + q(text) +
                                " cannot be typed");
                }
            }
        }
        dlg.type(w, c.def.id, text);
    }

    // find() with the added rule that the control is a list. It does not ask whether the list is
    // usable: select() does that itself, while expectations may inspect a disabled list.
    Control& list(Win w, const std::string& label) {
        Control& c = find(w, label);
        if (c.isMenuItem || c.def.kind != ControlKind::DropList) {
            scriptError(q(label) + " is a " + kindName(c) + ", not a list");
        }
        return c;
    }

    // Joins the quoted entries with commas. It gives an empty text for an empty list, which is why
    // callers write "none" in that case.
    static std::string entriesText(const Control& c) {
        std::string s;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            s += (i == 0 ? "" : ",") + q(c.entries[i]);
        }
        return s;
    }

    // Selects by exact entry text and passes the index on to the dialogs. If the same text occurs
    // twice, the first one is taken.
    void select(const std::string& label, const std::string& entry) {
        Win w = top();
        Control& c = list(w, label);
        mustBeUsable(c, label);
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            if (c.entries[i] == entry) {
                dlg.select(w, c.def.id, static_cast<int>(i));
                return;
            }
        }
        scriptError("list " + q(label) + " has no entry " + q(entry) + "; it holds " +
                    (c.entries.empty() ? std::string("none") : entriesText(c)));
    }

    void command(int id) { dlg.command(top(), id); }

    // Prints the state of a control without judging it. Checked, visible, entries and tip appear
    // only where they apply, so a visible plain button gives just its text and enabled state.
    void show(const std::string& label) {
        Win w = top();
        const Control& c = find(w, label);
        std::string s = "show " + q(label) + " text=" + q(dlg.text(w, c.def.id)) +
                        " enabled=" + yesNo(c.enabled);
        if (canBeChecked(c)) {
            s += " checked=" + yesNo(c.checked);
        }
        if (!c.visible) {
            s += " visible=no";
        }
        if (c.def.kind == ControlKind::DropList && !c.isMenuItem) {
            s += " entries=" + (c.entries.empty() ? std::string("none") : entriesText(c));
        }
        if (!c.tip.empty()) {
            s += " tip=" + q(c.tip);
        }
        print(s);
    }

    // ---- expectations ----

    void expectBox(const std::string& title, const std::string& text,
                   const std::optional<std::string>& owner,
                   const std::optional<MessageButtons>& buttons) {
        auto describe = [](const HeadlessDialogs::Box& b) {
            return "title=" + q(b.title) + " text=" + q(b.text) +
                   " owner=" + (b.owner == kNoWindow ? std::string("none") : q(b.ownerTitle)) +
                   " buttons=" + (b.buttons == MessageButtons::Ok ? "ok" : "ok-cancel");
        };
        std::string want = "box title=" + q(title) + " text=" + q(text);
        // All boxes shown so far have been matched. This also keeps the index below within
        // dlg.boxes.
        if (boxesMatched >= dlg.boxes.size()) {
            expectFailed("expected " + want + ", found no box");
        }
        const HeadlessDialogs::Box& b = dlg.boxes[boxesMatched];
        bool same = b.title == title && b.text == text;
        // An absent owner means the script did not ask. An empty one means it wrote none, and then
        // only a box without an owner, turned into an empty text below, matches.
        if (owner) {
            std::string found = b.owner == kNoWindow ? "" : b.ownerTitle;
            same = same && found == *owner;
            want += " owner=" + (owner->empty() ? std::string("none") : q(*owner));
        }
        if (buttons) {
            same = same && b.buttons == *buttons;
            want +=
                std::string(" buttons=") + (*buttons == MessageButtons::Ok ? "ok" : "ok-cancel");
        }
        if (!same) {
            expectFailed("expected " + want + ", found box " + describe(b));
        }
        // Moves on only after a match, so the next box line looks at the following box.
        ++boxesMatched;
    }

    // Passes if every box shown so far was matched or skipped by mark(). With three boxes and one
    // matched, the message shows the second and adds "and 1 more".
    void expectNoBox() {
        if (boxesMatched < dlg.boxes.size()) {
            const HeadlessDialogs::Box& b = dlg.boxes[boxesMatched];
            expectFailed(
                "expected no box, found box title=" + q(b.title) + " text=" + q(b.text) +
                (dlg.boxes.size() - boxesMatched > 1
                     ? " and " + std::to_string(dlg.boxes.size() - boxesMatched - 1) + " more"
                     : std::string()));
        }
    }

    void expectText(const std::string& label, const std::string& text) {
        Win w = top();
        const Control& c = find(w, label);
        std::string found = dlg.text(w, c.def.id);
        if (found != text) {
            expectFailed(q(label) + ": expected text " + q(text) + ", found " + q(found));
        }
    }

    // Compares one yes/no property of a control; what is enabled, visible or checked, as limited
    // by parseExpect().
    void expectFlag(const std::string& what, const std::string& label, bool want) {
        Win w = top();
        const Control& c = find(w, label);
        bool found = false;
        if (what == "enabled") {
            found = c.enabled;
        } else if (what == "visible") {
            found = c.visible;
        } else {
            // Asking this of a label or a field is a mistake in the script, so it is reported as a
            // script error and not as a failed expectation.
            if (!canBeChecked(c)) {
                scriptError(q(label) + " is a " + kindName(c) + " and cannot be checked");
            }
            found = c.checked;
        }
        if (found != want) {
            expectFailed(q(label) + ": expected " + what + " " + yesNo(want) + ", found " +
                         yesNo(found));
        }
    }

    // An empty entry stands for "nothing selected". Comparing the two optionals covers both cases,
    // including nothing expected but something selected.
    void expectSelected(const std::string& label, const std::optional<std::string>& entry) {
        Win w = top();
        const Control& c = list(w, label);
        std::optional<std::string> found;
        // A negative selection means that no entry is selected; otherwise it is an index into
        // entries.
        if (c.selection >= 0) {
            found = c.entries[static_cast<std::size_t>(c.selection)];
        }
        if (found != entry) {
            expectFailed(q(label) + ": expected selected " + (entry ? q(*entry) : "none") +
                         ", found " + (found ? q(*found) : "none"));
        }
    }

    // The list must hold exactly these entries in this order. With no entries given, it must be
    // empty.
    void expectEntries(const std::string& label, const std::vector<std::string>& entries) {
        Win w = top();
        const Control& c = list(w, label);
        if (c.entries != entries) {
            // A temporary control that carries only the entries, so that entriesText() writes both
            // sides of the message in the same form.
            Control want;
            want.entries = entries;
            expectFailed(q(label) + ": expected entries " +
                         (entries.empty() ? std::string("none") : entriesText(want)) + ", found " +
                         (c.entries.empty() ? std::string("none") : entriesText(c)));
        }
    }

    void expectStatus(const std::string& text) {
        Win w = top();
        // A window without a status field is a script error, kept apart from a status field that
        // shows the wrong text.
        if (dlg.control(w, kStatusFieldId) == nullptr) {
            scriptError("window " + q(windowTitle(w)) + " has no status field");
        }
        std::string found = trimRight(dlg.text(w, kStatusFieldId));
        if (found != trimRight(text)) {
            expectFailed("status of " + q(windowTitle(w)) + ": expected " + q(text) + ", found " +
                         q(found));
        }
    }

    // Needs no open window, so it can also check that none is left, for instance after the program
    // has ended.
    void expectWindow(const std::optional<std::string>& title) {
        Win w = top();
        std::optional<std::string> found;
        if (w != kNoWindow) {
            found = windowTitle(w);
        }
        if (found != title) {
            expectFailed("expected window " + (title ? q(*title) : "none") + " on top, found " +
                         (found ? q(*found) : "none"));
        }
    }

    // Reads the simulated memory directly, so it sees values set by sim commands as well as those
    // the program wrote. parseExpect() has already limited cell to a valid index.
    void expectCell(int cell, int value) {
        int found = world.controller.eeprom[static_cast<std::size_t>(cell)];
        if (found != value) {
            expectFailed("cell " + std::to_string(cell) + ": expected " + hex2(value) + ", found " +
                         hex2(found));
        }
    }

    // Compares the cells written since the last mark, in order and with repeats. Values are not
    // compared, but the message shows them: expecting 3 4 after a single write can read "found
    // 3=0x10". Nothing is consumed, so a second check sees the same writes.
    void expectWrites(const std::vector<int>& cells) {
        bool same = cells.size() == writes.size();
        // The loop runs only while same holds. With different lengths it is never entered, which
        // keeps the index within writes.
        for (std::size_t i = 0; same && i < cells.size(); ++i) {
            same = cells[i] == writes[i].cell;
        }
        if (same) {
            return;
        }
        std::string want, found;
        for (int c : cells) {
            want += (want.empty() ? "" : " ") + std::to_string(c);
        }
        for (const Write& w : writes) {
            found += (found.empty() ? "" : " ") + std::to_string(w.cell) + "=" + hex2(w.value);
        }
        expectFailed("expected writes to " + (want.empty() ? std::string("no cell") : want) +
                     ", found " + (found.empty() ? std::string("none") : found));
    }

    // Counts beeps since the last mark: with 5 in total and 3 at the mark, 2 are found.
    void expectBeeps(int count) {
        int found = dlg.beeps - beepsAtMark;
        if (found != count) {
            expectFailed("expected " + std::to_string(count) + " beeps, found " +
                         std::to_string(found));
        }
    }

    // The content must match byte for byte. A missing file gets its own message, so it is not
    // confused with an empty one.
    void expectFile(const std::string& file, const std::vector<uint8_t>& bytes) {
        auto found = readFile(start / file);
        if (!found) {
            expectFailed("file " + q(file) + ": expected " + std::to_string(bytes.size()) +
                         " bytes, found no file");
        }
        std::string diff = compareBytes(bytes, *found);
        if (!diff.empty()) {
            expectFailed("file " + q(file) + ": " + diff);
        }
    }

    void expectNoFile(const std::string& file) {
        std::error_code ec;
        if (fs::exists(start / file, ec)) {
            expectFailed("expected no file " + q(file) + ", found one");
        }
    }

    void expectFlash(long address, const std::vector<uint8_t>& bytes) {
        const auto& flash = world.controller.flash;
        // Tested before the iterators below are formed, since moving them past the end of flash
        // would be undefined. parseExpect() checks against the nominal size, this against the
        // actual one.
        if (address + static_cast<long>(bytes.size()) > static_cast<long>(flash.size())) {
            scriptError("flash bytes beyond " + std::to_string(flash.size()));
        }
        std::vector<uint8_t> found(flash.begin() + address,
                                   flash.begin() + address + static_cast<long>(bytes.size()));
        std::string diff = compareBytes(bytes, found);
        if (!diff.empty()) {
            expectFailed("flash at " + std::to_string(address) + ": " + diff);
        }
    }

    // Compares the next unmatched file handed to the shell, in order. An empty file means the
    // script wrote none, which passes only if no unmatched one is left.
    void expectShellOpen(const std::optional<std::string>& file) {
        std::optional<std::string> found;
        if (shellMatched < dlg.shellOpened.size()) {
            found = dlg.shellOpened[shellMatched];
        }
        if (found != file) {
            expectFailed("expected shell open " + (file ? q(*file) : "none") + ", found " +
                         (found ? q(*found) : "none"));
        }
        // Reached only when both sides agree. After an agreed none there is nothing to step over,
        // so the position stays.
        if (found) {
            ++shellMatched;
        }
    }

    // Makes later expectations start from this point. Boxes and shell requests are skipped by
    // moving the positions, which leaves the lists in dlg intact; the writes belong to the runner
    // and can be cleared.
    void mark() {
        boxesMatched = dlg.boxes.size();
        shellMatched = dlg.shellOpened.size();
        writes.clear();
        beepsAtMark = dlg.beeps;
    }

    // ---- the world ----

    void writeFile(const std::string& file, const std::vector<uint8_t>& bytes) {
        // Joined when the step runs, because run() sets start only after parsing.
        fs::path path = start / file;
        std::error_code ec;
        // Lets a script name a file in a folder that does not exist yet. The error code is not
        // looked at, because a missing folder makes the open below fail and that is reported.
        fs::create_directories(path.parent_path(), ec);
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        // Closing writes out what is still buffered, so the test that follows also catches errors
        // that show up only then, such as a full disk.
        f.close();
        if (!f) {
            scriptError("cannot write " + path.string());
        }
    }

    // Runs the program inside the start step. While its windows are open, the lines after start
    // are executed by modalLoop() further up the same stack.
    void startProgram() {
        if (!self.program) {
            scriptError("there is no program to start");
        }
        // Runs before each start, so a script that starts the program twice can begin both times
        // from the state this callback sets up.
        if (self.resetProgram) {
            self.resetProgram();
        }
        programEnded = false;
        self.program();
        programEnded = true;
    }

    // ---- parsing ----

    Step parse(const std::vector<ScriptToken>& t) {
        // Turns the tokens of one line into a step. Arguments are read and checked here, while
        // effects on the world or the windows belong in s.run, so that parsing a script changes
        // nothing. Lambdas copy their arguments, since the tokens die after this call.
        Step s;
        const ScriptToken& verb = t.front();
        if (verb.quoted) {
            scriptError("a line starts with a command, not with " + q(verb.text));
        }
        s.verb = verb.text;
        Args a(t, 1);
        const std::string& v = verb.text;
        if (v == "file") {
            s.need = Need::NoWindow;
            std::string file = relativeName(a);
            // An unquoted hex or copy is a keyword here; anything else is the content itself. A
            // file holding just the word copy needs the word in quotes.
            if (a.nextIs("hex")) {
                a.next("hex");
                auto bytes = a.hex("file bytes");
                s.run = [this, file, bytes] { writeFile(file, bytes); };
            } else if (a.nextIs("copy")) {
                a.next("copy");
                fs::path from = a.text("path of the file to copy");
                // Relative sources start at baseDir, which run() must therefore set before
                // parsing.
                from = from.is_absolute() ? from : baseDir / from;
                // The source is read when the step runs, so a missing one is reported then and not
                // while the script is parsed.
                s.run = [this, file, from] {
                    auto bytes = readFile(from);
                    if (!bytes) {
                        scriptError("cannot read " + from.string());
                    }
                    writeFile(file, *bytes);
                };
            } else {
                auto bytes = bytesOf(a.text("file text"));
                s.run = [this, file, bytes] { writeFile(file, bytes); };
            }
        } else if (v == "parallel") {
            // Belongs to the world the program finds when it starts, so it is refused once a
            // window is open, like file, start and sim on.
            s.need = Need::NoWindow;
            bool driver = a.word("parallel access", {"driver", "none"}) == "driver";
            s.run = [this, driver] { world.parallelDriver = driver; };
        } else if (v == "start") {
            s.need = Need::NoWindow;
            s.run = [this] { startProgram(); };
        } else if (v == "sim") {
            parseSim(a, s);
        } else if (v == "click" || v == "menu" || v == "show") {
            s.need = Need::Window;
            std::string label = a.text(v == "menu" ? "menu item" : "control name");
            if (v == "click") {
                s.run = [this, label] { click(label); };
            } else if (v == "menu") {
                s.run = [this, label] { menu(label); };
            } else {
                s.run = [this, label] { show(label); };
            }
        } else if (v == "type" || v == "select") {
            s.need = Need::Window;
            std::string label = a.text("control name");
            std::string text = a.text(v == "type" ? "text to type" : "list entry");
            if (v == "type") {
                s.run = [this, label, text] { type(label, text); };
            } else {
                s.run = [this, label, text] { select(label, text); };
            }
        } else if (v == "key") {
            s.need = Need::Window;
            a.word("key", {"escape"});
            // Sends the same command to the topmost window as close does.
            s.run = [this] { command(2); };
        } else if (v == "close") {
            s.need = Need::Window;
            s.run = [this] { command(2); };
        } else if (v == "command") {
            s.need = Need::Window;
            int id = static_cast<int>(a.number("command identifier", 0, 0xFFFF));
            s.run = [this, id] { command(id); };
        } else if (v == "answer") {
            int answer = a.word("answer", {"ok", "cancel"}) == "ok" ? kAnswerOk : kAnswerCancel;
            // Only adds to the answers kept by the dialogs; no box needs to be open when this line
            // runs.
            s.run = [this, answer] { dlg.answers.push_back(answer); };
        } else if (v == "choose-file") {
            const ScriptToken& p = a.next("path or cancel");
            std::optional<std::string> path;
            // An unquoted cancel leaves path empty, while a quoted "cancel" is a file with that
            // name.
            if (p.quoted || p.text != "cancel") {
                path = p.text;
            }
            s.run = [this, path] {
                if (path) {
                    // The dialog hands back a full path.
                    fs::path full = fs::path(*path).is_absolute() ? fs::path(*path) : start / *path;
                    // Removes dot parts by text alone, without looking at the disk: a/../b.txt in
                    // /tmp/s becomes /tmp/s/b.txt.
                    dlg.fileChoices.push_back(full.lexically_normal().string());
                } else {
                    dlg.fileChoices.push_back(std::nullopt);
                }
            };
        } else if (v == "expect") {
            parseExpect(a, s);
        } else if (v == "mark") {
            s.run = [this] { mark(); };
        } else {
            scriptError("unknown command " + q(v));
        }
        // Done here once for all commands, so a new branch above only has to take its own
        // arguments.
        a.end();
        return s;
    }

    // Handles the commands that set up the simulated device. Apart from on, they need no
    // particular window state, so a script can change the device or add a fault while the program
    // is running.
    void parseSim(Args& a, Step& s) {
        std::string what = a.word("sim setting", {"on", "preset", "cell", "cells", "adapter",
                                                  "controller", "fault", "drop-after"});
        // The lambdas below that capture &c reach the controller inside world, not a copy, so they
        // change the device the program talks to.
        auto& c = world.controller;
        if (what == "on") {
            s.need = Need::NoWindow;
            std::string port = a.word("port", {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
                                               "COM7", "COM8", "0378", "0278", "03BC"});
            s.run = [this, port] { world.plugInto(port); };
        } else if (what == "preset") {
            std::string preset = a.word("preset", {"default", "blank", "type2"});
            s.run = [this, preset] { world.applyPreset(preset); };
        } else if (what == "cell" || what == "cells") {
            int cell = static_cast<int>(a.number("cell", 0, sim::kCells - 1));
            std::vector<uint8_t> values;
            // At least one value is needed. Only cells goes on; after cell, a second value is left
            // over and a.end() refuses it.
            do {
                values.push_back(static_cast<uint8_t>(a.number("cell value", 0, 255)));
            } while (what == "cells" && a.more());
            // The cell is valid by itself, but the values may run over: two values starting at the
            // last cell are refused here, which lets the step write without another check.
            if (cell + static_cast<int>(values.size()) > sim::kCells) {
                scriptError("the values run past cell " + std::to_string(sim::kCells - 1));
            }
            s.run = [&c, cell, values] {
                for (std::size_t i = 0; i < values.size(); ++i) {
                    c.eeprom[static_cast<std::size_t>(cell) + i] = values[i];
                }
            };
        } else if (what == "adapter") {
            std::string state = a.word("adapter state", {"present", "absent", "dsr-stuck"});
            // word() lets just three texts through, so the last branch can only be dsr-stuck. A
            // new keyword in the list needs a new case here.
            sim::AdapterState st = state == "present"  ? sim::AdapterState::Present
                                   : state == "absent" ? sim::AdapterState::Absent
                                                       : sim::AdapterState::DsrStuck;
            s.run = [this, st] { world.adapter = st; };
        } else if (what == "controller") {
            std::string mode = a.word("controller", {"present", "absent", "echo"});
            sim::ControllerMode m = mode == "present"  ? sim::ControllerMode::Present
                                    : mode == "absent" ? sim::ControllerMode::Absent
                                                       : sim::ControllerMode::Echo;
            s.run = [&c, m] { c.mode = m; };
        } else if (what == "fault") {
            std::string fault = a.word("fault", {"cell", "page-byte", "page-write", "none"});
            if (fault == "none") {
                s.run = [&c] { c.resetFaults(); };
            } else if (fault == "cell") {
                int cell = static_cast<int>(a.number("cell", 0, sim::kCells - 1));
                s.run = [&c, cell] { c.faults.cell = cell; };
            } else if (fault == "page-byte") {
                int n = static_cast<int>(a.number("page byte count", 1, 0x7FFFFFFF));
                s.run = [&c, n] {
                    // Counted from now on: clearing the faults restarts the count.
                    sim::SimFaults keep = c.faults;
                    // Resetting also clears the other faults, so they are saved before and put
                    // back after. A cell fault set earlier thus survives a new page-byte fault.
                    c.resetFaults();
                    c.faults = keep;
                    c.faults.pageByte = n;
                };
            } else {
                // The highest page is the flash size divided by the page size, less one, because
                // pages count from 0.
                int page =
                    static_cast<int>(a.number("page", 0, sim::kFlashBytes / sim::kPageBytes - 1));
                s.run = [&c, page] { c.faults.pageWrite = page; };
            }
        } else {
            long n = a.number("byte count", 0, 0x7FFFFFFF);
            s.run = [&c, n] { c.faults.dropAfter = n; };
        }
    }

    // Handles what follows expect. Checks that look at a control or a status need a window, while
    // those on boxes, files, cells and flash also work after the program has ended.
    void parseExpect(Args& a, Step& s) {
        std::string what =
            a.word("expectation", {"box", "no-box", "text", "enabled", "checked", "visible",
                                   "selected", "entries", "status", "window", "cell", "writes",
                                   "beeps", "file", "no-file", "flash", "shell-open"});
        if (what == "box") {
            std::string title = a.text("box title");
            std::string text = a.text("box text");
            std::optional<std::string> owner;
            std::optional<MessageButtons> buttons;
            // Owner and buttons are optional and may come in either order. If one is given twice,
            // the later one counts.
            while (a.more()) {
                std::string key = a.word("box detail", {"owner", "buttons"});
                if (key == "owner") {
                    const ScriptToken& o = a.next("owner window title or none");
                    // An unquoted none is stored as an empty title, which expectBox() reads as "no
                    // owner". That differs from leaving owner out, where nothing is compared.
                    owner = (!o.quoted && o.text == "none") ? std::string() : o.text;
                } else {
                    buttons = a.word("buttons", {"ok", "ok-cancel"}) == "ok"
                                  ? MessageButtons::Ok
                                  : MessageButtons::OkCancel;
                }
            }
            s.run = [this, title, text, owner, buttons] { expectBox(title, text, owner, buttons); };
        } else if (what == "shell-open") {
            const ScriptToken& t = a.next("file handed to the shell, or none");
            std::optional<std::string> file;
            if (t.quoted || t.text != "none") {
                file = t.text;
            }
            s.run = [this, file] { expectShellOpen(file); };
        } else if (what == "no-box") {
            s.run = [this] { expectNoBox(); };
        } else if (what == "text") {
            s.need = Need::Window;
            std::string label = a.text("control name");
            std::string text = a.text("expected text");
            s.run = [this, label, text] { expectText(label, text); };
        } else if (what == "enabled" || what == "checked" || what == "visible") {
            s.need = Need::Window;
            std::string label = a.text("control name");
            bool want = a.yes(what + " state");
            s.run = [this, what, label, want] { expectFlag(what, label, want); };
        } else if (what == "selected") {
            s.need = Need::Window;
            std::string label = a.text("list name");
            const ScriptToken& e = a.next("entry or none");
            std::optional<std::string> entry;
            if (e.quoted || e.text != "none") {
                entry = e.text;
            }
            s.run = [this, label, entry] { expectSelected(label, entry); };
        } else if (what == "entries") {
            s.need = Need::Window;
            std::string label = a.text("list name");
            std::vector<std::string> entries;
            // May take no entries at all, which expects an empty list. The cells after writes work
            // the same way and then expect no write.
            while (a.more()) {
                entries.push_back(a.text("entry"));
            }
            s.run = [this, label, entries] { expectEntries(label, entries); };
        } else if (what == "status") {
            s.need = Need::Window;
            std::string text = a.text("status text");
            s.run = [this, text] { expectStatus(text); };
        } else if (what == "window") {
            const ScriptToken& t = a.next("window title or none");
            std::optional<std::string> title;
            if (t.quoted || t.text != "none") {
                title = t.text;
            }
            s.run = [this, title] { expectWindow(title); };
        } else if (what == "cell") {
            int cell = static_cast<int>(a.number("cell", 0, sim::kCells - 1));
            int value = static_cast<int>(a.number("cell value", 0, 255));
            s.run = [this, cell, value] { expectCell(cell, value); };
        } else if (what == "writes") {
            std::vector<int> cells;
            while (a.more()) {
                cells.push_back(static_cast<int>(a.number("cell", 0, sim::kCells - 1)));
            }
            s.run = [this, cells] { expectWrites(cells); };
        } else if (what == "beeps") {
            int n = static_cast<int>(a.number("beep count", 0, 0xFFFF));
            s.run = [this, n] { expectBeeps(n); };
        } else if (what == "file") {
            std::string file = relativeName(a);
            std::vector<uint8_t> bytes;
            if (a.nextIs("hex")) {
                a.next("hex");
                bytes = a.hex("file bytes");
            } else {
                bytes = bytesOf(a.text("file text"));
            }
            s.run = [this, file, bytes] { expectFile(file, bytes); };
        } else if (what == "no-file") {
            std::string file = relativeName(a);
            s.run = [this, file] { expectNoFile(file); };
        } else {
            long address = a.number("flash address", 0, sim::kFlashBytes - 1);
            a.word("hex", {"hex"});
            auto bytes = a.hex("flash bytes");
            // The address alone is in range, but the bytes after it may not be. Finding this while
            // parsing stops the script before the program is started.
            if (address + static_cast<long>(bytes.size()) > sim::kFlashBytes) {
                scriptError("the bytes run past the end of the program memory (" +
                            std::to_string(sim::kFlashBytes) + " bytes)");
            }
            s.run = [this, address, bytes] { expectFlash(address, bytes); };
        }
    }

    // Reads every line first, so that a malformed script stops before anything runs.
    bool parseAll(const std::string& text) {
        std::istringstream in(text);
        std::string raw;
        int number = 0;
        while (std::getline(in, raw)) {
            ++number;
            // Some editors put a UTF-8 byte order mark at the start of a file. Left in place, it
            // would become part of the first command word.
            if (number == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                raw.erase(0, 3);
            }
            // Lines are split at the line feed only, so a script with Windows line endings still
            // has a carriage return here, which would stick to the last word.
            if (!raw.empty() && raw.back() == '\r') {
                raw.pop_back();
            }
            std::vector<ScriptToken> tokens;
            std::string error;
            // Set before splitting and parsing, because report() takes the line number from here.
            line = number;
            if (!splitScriptLine(raw, tokens, error)) {
                report(kScriptError, error);
                return false;
            }
            if (tokens.empty()) {
                continue;
            }
            try {
                Step s = parse(tokens);
                // parse() does not know the line number. It is stored with the step so that
                // runStep() can name it later.
                s.line = number;
                steps.push_back(std::move(s));
            } catch (const ScriptStop& stop) {
                report(stop.status, stop.message);
                return false;
            }
        }
        return true;
    }

    // Writes one message in the form name:line, such as "a.txt:12: script error: missing control
    // name". A failed expectation comes without the "script error" words.
    void report(int status, const std::string& message) {
        // Puts the transcript out first, so that the message follows the events that led to it
        // when both streams go to the same place.
        out.flush();
        err << name << ":" << line << ": " << (status == kScriptError ? "script error: " : "")
            << message << std::endl;
    }

    int execute() {
        // ScriptStop and ScriptEnd are not derived from std::exception, so a handler for that type
        // in the program does not swallow them on their way here. What the program lets escape as
        // std::exception is reported as a failure at the current line.
        try {
            while (next < steps.size()) {
                runStep(steps[next++]);
            }
        } catch (const ScriptStop& stop) {
            report(stop.status, stop.message);
            return stop.status;
        } catch (const ScriptEnd&) {
            // The script ended with windows open; every expectation held.
        } catch (const std::exception& e) {
            report(kScriptExpectFailed, std::string("the program failed: ") + e.what());
            return kScriptExpectFailed;
        }
        return kScriptOk;
    }
};

// Impl keeps a reference to this runner, so the runner must stay at the same address for as long
// as it is used.
ScriptRunner::ScriptRunner(sim::SimWorld& world, HeadlessDialogs& dialogs, std::ostream& out,
                           std::ostream& err)
    : impl_(std::make_unique<Impl>(*this, world, dialogs, out, err)) {}

// Defined here because destroying impl_ needs the complete Impl type, which exists only in this
// source file.
ScriptRunner::~ScriptRunner() = default;

// Parses the script, enters the start directory, connects the world and the dialogs to the
// platform, executes the steps and puts the platform and the current directory back. The order
// matters: a malformed script returns before any directory is made or entered.
int ScriptRunner::run(const std::string& text, const std::string& name,
                      const std::string& baseDir) {
    Impl& m = *impl_;
    m.steps.clear();
    m.next = 0;
    m.name = name;
    // Made absolute now, because the current directory changes before the steps that use it run.
    m.baseDir = baseDir.empty() ? fs::current_path() : fs::absolute(baseDir);
    if (!m.parseAll(text)) {
        return kScriptError;
    }

    std::error_code ec;
    // Remembered before entering the start directory, so that the caller's current directory can
    // be restored at the end.
    fs::path home = fs::current_path(ec);
    bool temporary = startDirectory.empty();
    if (temporary) {
        std::string pattern = (fs::temp_directory_path(ec) / "korvald-script-XXXXXX").string();
        // mkdtemp replaces the six X characters in place and creates the directory, so pattern
        // holds the real name afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            m.err << name << ": cannot make a temporary start directory" << std::endl;
            return kScriptError;
        }
        m.start = pattern;
    } else {
        // A relative start directory is taken from the caller's current directory, which is why
        // this comes before the change of directory.
        m.start = fs::absolute(startDirectory, ec);
        fs::create_directories(m.start, ec);
    }
    fs::current_path(m.start, ec);
    if (ec) {
        m.err << name << ": cannot enter the start directory " << m.start.string() << ": "
              << ec.message() << std::endl;
        return kScriptError;
    }
    // Takes the path as the system reports it, which differs from the one entered if a symbolic
    // link lies on the way. It then agrees with paths the program builds from its own current
    // directory.
    m.start = fs::current_path(ec);

    // A copy taken before the world and the dialogs are put in, so that the assignment after the
    // run brings back what the caller had.
    Platform saved = platform();
    m.world.install();
    platform().dialogs = &m.dlg;
    m.dlg.transcript = [&m](const std::string& l) { m.print(l); };
    // This is what lets the script go on while the program waits in a modal window: the dialogs
    // call back here and the next steps run inside that call.
    m.dlg.modalLoop = [&m](Win w) { m.modalLoop(w); };
    m.dlg.choiceEntersFolder = true;
    if (listNames) {
        m.dlg.windowOpened = [&m](Win w) { m.listControls(w); };
    }
    m.world.controller.onEvent = [&m](const sim::SimEvent& e) { m.simEvent(e); };

    int status = m.execute();
    m.out.flush();

    // The callbacks hold a reference to the Impl of this runner, while the world and the dialogs
    // belong to the caller and may live longer. Clearing them keeps later events from reaching a
    // runner that is gone.
    m.world.controller.onEvent = nullptr;
    m.dlg.transcript = nullptr;
    m.dlg.modalLoop = nullptr;
    m.dlg.windowOpened = nullptr;
    platform() = saved;
    // Done before the removal below, so that the process does not stand in a directory that is
    // being deleted.
    fs::current_path(home, ec);
    // Only a directory made here is removed. One named by startDirectory is kept with its files,
    // so they can be looked at after the run.
    if (temporary) {
        fs::remove_all(m.start, ec);
    }
    return status;
}

int ScriptRunner::runFile(const std::string& path) {
    // Binary mode hands the line endings over unchanged; parseAll() removes the carriage returns
    // itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        impl_->err << path << ": cannot read the script" << std::endl;
        return kScriptError;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::error_code ec;
    // The folder of the script becomes the base for copy, so a script finds its data files
    // wherever it is called from.
    fs::path folder = fs::absolute(path, ec).parent_path();
    return run(text.str(), path, folder.string());
}

// Expects the arguments without the program's own name, which would be taken for the script.
// Options are stored in the runner's public settings before runFile() reads them.
int ScriptRunner::runCommandLine(const std::vector<std::string>& args) {
    const char* usage = "usage: korvald-script [--dir DIR] [--list] SCRIPT";
    std::string script;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--list") {
            listNames = true;
        } else if (arg == "--dir" && i + 1 < args.size()) {
            startDirectory = args[++i];
        } else if (arg.compare(0, 6, "--dir=") == 0 && arg.size() > 6) {
            startDirectory = arg.substr(6);
        } else if (arg == "--help" || arg == "-h") {
            impl_->out << usage << std::endl;
            return kScriptOk;
        } else if ((arg.empty() || arg[0] != '-') && script.empty()) {
            script = arg;
        } else {
            impl_->err << usage << std::endl;
            return kScriptError;
        }
    }
    if (script.empty()) {
        impl_->err << usage << std::endl;
        return kScriptError;
    }
    return runFile(script);
}

} // namespace korvald
