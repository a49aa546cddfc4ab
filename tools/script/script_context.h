#pragma once
// What a script's actions and expectations share: the world and the dialog host, the start
// directory, what has been matched since the last mark, and how a control is found by its name.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "headless/headless_dialogs.h"
#include "script/script_parsing.h"

namespace korvald {

namespace sim {
class SimWorld;
}

namespace script {

using Control = HeadlessDialogs::Control;

enum class Need {
    Anything, // world and observing commands
    NoWindow, // setting up the world the program starts in
    Window,   // acting on or looking at the topmost window
};

// One script line, read and ready to run.
struct Step {
    int line = 0;
    Need need = Need::Anything;
    std::string verb;
    std::function<void()> run;
};

struct Context;
// Reads a line's arguments after its command word into the step's need and action.
using StepParser = void (*)(Args&, Step&, Context&);

struct CellWrite {
    int cell;
    int value;
};

std::string hex2(int v);
std::string yesNo(bool b);
std::string quotedOrNone(const std::optional<std::string>& s);
// "a","b" or none.
std::string entriesText(const std::vector<std::string>& entries);
std::string kindName(const Control& c);
bool canBeChecked(const Control& c);
// A whole file; nullopt when it cannot be read.
std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path);

struct Context {
    Context(sim::SimWorld* w, HeadlessDialogs& d, std::ostream& o, const std::function<int()>& p,
            const std::function<void()>& reset)
        : simWorld(w), dlg(d), out(o), program(p), resetProgram(reset) {}

    // The simulated world; a script error naming `what` where the run drives a real port.
    sim::SimWorld& world(const std::string& what) const;
    sim::SimWorld* simWorld; // none: the ports and clock are real
    HeadlessDialogs& dlg;
    std::ostream& out;
    // What `start` runs, and what it calls first to give the program a clean state.
    const std::function<int()>& program;
    const std::function<void()>& resetProgram;

    std::filesystem::path baseDir; // resolves `file NAME copy PATH`
    std::filesystem::path start;   // the program's start directory
    bool programEnded = false;

    // Since the last mark.
    std::vector<CellWrite> writes;
    std::size_t boxesMatched = 0;
    std::size_t shellMatched = 0;
    int beepsAtMark = 0;

    void print(const std::string& text);
    void mark();

    Win top() const { return dlg.topmost(); }
    std::string windowTitle(Win w) const;
    // The control named label in window w (valid until the window acts); a script error when no
    // control or more than one has that name.
    Control& find(Win w, const std::string& label, bool menuOnly = false);
    Control& list(Win w, const std::string& label);
    static void mustBeUsable(const Control& c, const std::string& label);

  private:
    std::string suggestion(Win w, const std::string& label, bool menuOnly) const;
};

// The bytes a file line names: `copy PATH` (a file beside the script, read when the line runs, so
// an earlier line may have made it) or its contents written out. `what` names the path for a
// message about it.
std::function<std::vector<uint8_t>()> fileBytes(Args& a, const Context& ctx,
                                                const std::string& what);

} // namespace script
} // namespace korvald
