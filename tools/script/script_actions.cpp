#include "script/script_actions.h"

#include "sim/sim_world.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace korvald::script {

namespace fs = std::filesystem;

namespace {

// Escape and the close box both send the window's end command.
constexpr int kCloseCommand = 2;

// ---- the start directory and the program ----

// The name stays inside the start directory; a link already there (a given --dir) may not
// carry the write elsewhere.
void mustStayInStartDirectory(Context& ctx, const std::string& file) {
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists and keeps the rest as
    // written, so a file that is still to be created can be tested too.
    fs::path real = fs::weakly_canonical(ctx.start / file, ec);
    fs::path start = fs::weakly_canonical(ctx.start, ec);
    // With start /w/s and a name that resolves to /x/a, the relative path is ../../x/a; its first
    // part ".." shows that it leaves the directory. A name inside gives a path such as sub/a.
    auto relative = real.lexically_relative(start);
    if (ec || relative.empty() || *relative.begin() == "..") {
        scriptError("the file name " + q(file) + " leads out of the start directory");
    }
}

// Replaces the whole file, creating directories on the way to it; an empty vector leaves an empty
// file.
void writeFile(Context& ctx, const std::string& file, const std::vector<uint8_t>& bytes) {
    // Must come first: creating directories or opening the file would already follow a link out of
    // the start directory.
    mustStayInStartDirectory(ctx, file);
    fs::path path = ctx.start / file;
    std::error_code ec;
    // The error code is not looked at here, because a directory that could not be made shows up as
    // a failed open, which the stream test below reports.
    fs::create_directories(path.parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes the buffer, so an error in the last write is caught as well.
    f.close();
    if (!f) {
        scriptError("cannot write " + path.string());
    }
}

// Runs the program to its end inside this one step; its exit code is dropped. programEnded is
// false while the program runs and turns true when it returns, so an exception thrown out of it
// leaves the flag false.
void startProgram(Context& ctx) {
    if (!ctx.program) {
        scriptError("there is no program to start");
    }
    if (ctx.resetProgram) {
        ctx.resetProgram();
    }
    ctx.programEnded = false;
    ctx.program();
    ctx.programEnded = true;
}

// ---- acting on the topmost window ----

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

// The label must be unique among all controls of the window, menu items included: a button and a
// menu item of the same name make find() report an error.
void click(Context& ctx, const std::string& label) {
    Win w = ctx.top();
    Control& c = ctx.find(w, label);
    if (c.isMenuItem) {
        scriptError(q(label) + " is a menu item (menu " + q(label) + " chooses it)");
    }
    if (!isButton(c)) {
        scriptError(q(label) + " is a " + kindName(c) + ", not a button, tick box or option");
    }
    Context::mustBeUsable(c, label);
    ctx.dlg.click(w, c.def.id);
}

// Searches menu items only, so a button that shares the item's name does not make it ambiguous
// here as it would in click().
void menu(Context& ctx, const std::string& label) {
    Win w = ctx.top();
    const auto& controls = ctx.dlg.window(w)->controls;
    // Tested before the lookup so that a window without a menu gets its own message instead of
    // find()'s "no menu item".
    if (std::none_of(controls.begin(), controls.end(),
                     [](const Control& c) { return c.isMenuItem; })) {
        scriptError("window " + q(ctx.windowTitle(w)) +
                    " has no menu, and the main window's menu cannot be used while it is open");
    }
    Control& c = ctx.find(w, label, true);
    if (!c.enabled) {
        scriptError("menu item " + q(label) + " is greyed");
    }
    ctx.dlg.click(w, c.def.id);
}

// Prints one line on the control's state and changes nothing. Hidden and disabled controls are
// accepted; visible, entries and tip appear only when they have something to tell, so a visible
// button without a tip gives just text and enabled.
void show(Context& ctx, const std::string& label) {
    Win w = ctx.top();
    const Control& c = ctx.find(w, label);
    std::string s = "show " + q(label) + " text=" + q(ctx.dlg.text(w, c.def.id)) +
                    " enabled=" + yesNo(c.enabled);
    if (canBeChecked(c)) {
        s += " checked=" + yesNo(c.checked);
    }
    if (!c.visible) {
        s += " visible=no";
    }
    if (c.def.kind == ControlKind::DropList && !c.isMenuItem) {
        s += " entries=" + entriesText(c.entries);
    }
    if (!c.tip.empty()) {
        s += " tip=" + q(c.tip);
    }
    ctx.print(s);
}

// The tests run from the control's kind to its state to the text, so the message names the most
// basic obstacle. Empty text passes the digits test, since all_of is true for an empty range.
void type(Context& ctx, const std::string& label, const std::string& text) {
    Win w = ctx.top();
    Control& c = ctx.find(w, label);
    if (c.def.kind == ControlKind::ReadOnlyEdit) {
        scriptError(q(label) + " is read-only");
    }
    if (c.isMenuItem ||
        (c.def.kind != ControlKind::Edit && c.def.kind != ControlKind::DigitsEdit)) {
        scriptError(q(label) + " is a " + kindName(c) + ", not a text field");
    }
    Context::mustBeUsable(c, label);
    if (c.def.kind == ControlKind::DigitsEdit &&
        !std::all_of(text.begin(), text.end(),
                     [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); })) {
        // The cast to unsigned char above is needed because isdigit is undefined for negative char
        // values, which bytes over 0x7F can be.
        scriptError(q(label) + " takes digits only, so " + q(text) + " cannot be typed");
    }
    ctx.dlg.type(w, c.def.id, text);
}

// The entry must match exactly. The dialog host takes a position, so "C" in a list of "A", "B",
// "C" becomes index 2; of equal entries the first is chosen.
void select(Context& ctx, const std::string& label, const std::string& entry) {
    Win w = ctx.top();
    Control& c = ctx.list(w, label);
    Context::mustBeUsable(c, label);
    auto at = std::find(c.entries.begin(), c.entries.end(), entry);
    if (at == c.entries.end()) {
        scriptError("list " + q(label) + " has no entry " + q(entry) + "; it holds " +
                    entriesText(c.entries));
    }
    ctx.dlg.select(w, c.def.id, static_cast<int>(at - c.entries.begin()));
}

// Sends the identifier straight to the topmost window without looking for a control, so none of
// the checks for hidden or disabled controls apply.
void command(Context& ctx, int id) {
    ctx.dlg.command(ctx.top(), id);
}

// A command on one named control.
void onControl(Args& a, Step& s, Context& ctx, const char* what,
               void (*act)(Context&, const std::string&)) {
    std::string label = a.text(what);
    // The label is copied because the lambda runs after this function has returned; act is a plain
    // function pointer and needs no such care.
    s.run = [&ctx, label, act] { act(ctx, label); };
}

// A command that gives a named control a text.
void onControlWith(Args& a, Step& s, Context& ctx, const char* what,
                   void (*act)(Context&, const std::string&, const std::string&)) {
    std::string label = a.text("control name");
    std::string text = a.text(what);
    s.run = [&ctx, label, text, act] { act(ctx, label, text); };
}

// ---- the command lines ----

void parseFile(Args& a, Step& s, Context& ctx) {
    std::string file = a.relativeName();
    auto bytes = fileBytes(a, ctx, "path of the file to copy");
    // bytes() is called when the step runs, so a "copy" source is read then and not while the
    // script is parsed.
    s.run = [&ctx, file, bytes] { writeFile(ctx, file, bytes()); };
}

void parseSimCells(Args& a, Step& s, Context& ctx, bool several) {
    int cell = a.integer("cell", 0, sim::kCells - 1);
    std::vector<uint8_t> values;
    do {
        values.push_back(static_cast<uint8_t>(a.integer("cell value", 0, 255)));
    } while (several && a.more());
    if (cell + static_cast<int>(values.size()) > sim::kCells) {
        scriptError("the values run past cell " + std::to_string(sim::kCells - 1));
    }
    auto& eeprom = ctx.world(several ? "sim cells" : "sim cell").controller.eeprom;
    s.run = [&eeprom, cell, values] {
        std::copy(values.begin(), values.end(), eeprom.begin() + cell);
    };
}

void parseSimFault(Args& a, Step& s, Context& ctx) {
    auto& c = ctx.world("sim fault").controller;
    std::string fault = a.word("fault", {"cell", "page-byte", "page-write", "none"});
    if (fault == "none") {
        s.run = [&c] { c.resetFaults(); };
    } else if (fault == "cell") {
        int cell = a.integer("cell", 0, sim::kCells - 1);
        s.run = [&c, cell] { c.faults.cell = cell; };
    } else if (fault == "page-byte") {
        int n = a.integer("page byte count", 1, 0x7FFFFFFF);
        s.run = [&c, n] {
            // Counted from now on: clearing the faults restarts the count.
            sim::SimFaults keep = c.faults;
            c.resetFaults();
            c.faults = keep;
            c.faults.pageByte = n;
        };
    } else {
        int page = a.integer("page", 0, sim::kFlashBytes / sim::kPageBytes - 1);
        s.run = [&c, page] { c.faults.pageWrite = page; };
    }
}

void parseSimOn(Args& a, Step& s, Context& ctx) {
    s.need = Need::NoWindow;
    std::string port = a.word("port", {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
                                       "COM8", "0378", "0278", "03BC"});
    sim::SimWorld& world = ctx.world("sim on");
    s.run = [&world, port] { world.plugInto(port); };
}

void parseSimPreset(Args& a, Step& s, Context& ctx) {
    std::string preset = a.word("preset", {"default", "blank", "type2"});
    sim::SimWorld& world = ctx.world("sim preset");
    s.run = [&world, preset] { world.applyPreset(preset); };
}

void parseSimAdapter(Args& a, Step& s, Context& ctx) {
    auto state =
        a.pick<sim::AdapterState>("adapter state", {{"present", sim::AdapterState::Present},
                                                    {"absent", sim::AdapterState::Absent},
                                                    {"dsr-stuck", sim::AdapterState::DsrStuck}});
    sim::SimWorld& world = ctx.world("sim adapter");
    s.run = [&world, state] { world.adapter = state; };
}

void parseSimController(Args& a, Step& s, Context& ctx) {
    auto mode =
        a.pick<sim::ControllerMode>("controller", {{"present", sim::ControllerMode::Present},
                                                   {"absent", sim::ControllerMode::Absent},
                                                   {"echo", sim::ControllerMode::Echo}});
    sim::SimWorld& world = ctx.world("sim controller");
    s.run = [&world, mode] { world.controller.mode = mode; };
}

void parseSimDropAfter(Args& a, Step& s, Context& ctx) {
    long n = a.number("byte count", 0, 0x7FFFFFFF);
    sim::SimWorld& world = ctx.world("sim drop-after");
    s.run = [&world, n] { world.controller.faults.dropAfter = n; };
}

// A second dispatch on the word after "sim". The lambdas for "cell" and "cells" supply the extra
// argument that the StepParser signature has no room for.
void parseSim(Args& a, Step& s, Context& ctx) {
    StepParser setting = a.pick<StepParser>(
        "sim setting",
        {{"on", parseSimOn},
         {"preset", parseSimPreset},
         {"cell", [](Args& args, Step& step, Context& c) { parseSimCells(args, step, c, false); }},
         {"cells", [](Args& args, Step& step, Context& c) { parseSimCells(args, step, c, true); }},
         {"adapter", parseSimAdapter},
         {"controller", parseSimController},
         {"fault", parseSimFault},
         {"drop-after", parseSimDropAfter}});
    setting(a, s, ctx);
}

const Action kActions[] = {
    {"file", Need::NoWindow, parseFile},
    {"parallel", Need::NoWindow,
     [](Args& a, Step& s, Context& ctx) {
         bool driver = a.pick<bool>("parallel access", {{"driver", true}, {"none", false}});
         sim::SimWorld& world = ctx.world("parallel");
         s.run = [&world, driver] { world.parallelDriver = driver; };
     }},
    {"start", Need::NoWindow,
     [](Args&, Step& s, Context& ctx) { s.run = [&ctx] { startProgram(ctx); }; }},
    {"sim", Need::Anything, parseSim},
    {"click", Need::Window,
     [](Args& a, Step& s, Context& ctx) { onControl(a, s, ctx, "control name", click); }},
    {"menu", Need::Window,
     [](Args& a, Step& s, Context& ctx) { onControl(a, s, ctx, "menu item", menu); }},
    {"show", Need::Window,
     [](Args& a, Step& s, Context& ctx) { onControl(a, s, ctx, "control name", show); }},
    {"type", Need::Window,
     [](Args& a, Step& s, Context& ctx) { onControlWith(a, s, ctx, "text to type", type); }},
    {"select", Need::Window,
     [](Args& a, Step& s, Context& ctx) { onControlWith(a, s, ctx, "list entry", select); }},
    {"key", Need::Window,
     [](Args& a, Step& s, Context& ctx) {
         // Read only to insist on "escape"; the result is not needed, since there is a single key.
         a.word("key", {"escape"});
         s.run = [&ctx] { command(ctx, kCloseCommand); };
     }},
    {"close", Need::Window,
     [](Args&, Step& s, Context& ctx) { s.run = [&ctx] { command(ctx, kCloseCommand); }; }},
    {"command", Need::Window,
     [](Args& a, Step& s, Context& ctx) {
         int id = a.integer("command identifier", 0, 0xFFFF);
         s.run = [&ctx, id] { command(ctx, id); };
     }},
    {"answer", Need::Anything,
     [](Args& a, Step& s, Context& ctx) {
         int answer = a.pick<int>("answer", {{"ok", kAnswerOk}, {"cancel", kAnswerCancel}});
         // Appended at the back, so several answer lines keep their order in the queue.
         s.run = [&ctx, answer] { ctx.dlg.answers.push_back(answer); };
     }},
    {"choose-file", Need::Anything,
     [](Args& a, Step& s, Context& ctx) {
         std::optional<std::string> path = a.textOr("path or cancel", "cancel");
         s.run = [&ctx, path] {
             // An empty optional stands for a cancelled file dialog and is queued like a path, so
             // it takes its place in the order.
             if (!path) {
                 ctx.dlg.fileChoices.push_back(std::nullopt);
                 return;
             }
             // The dialog hands back a full path.
             fs::path full = fs::path(*path).is_absolute() ? fs::path(*path) : ctx.start / *path;
             // Normalizing removes detours by text alone, without touching the disk: sub/../a.hex
             // under the start directory becomes a.hex there.
             ctx.dlg.fileChoices.push_back(full.lexically_normal().string());
         };
     }},
    {"mark", Need::Anything, [](Args&, Step& s, Context& ctx) { s.run = [&ctx] { ctx.mark(); }; }},
};

} // namespace

// The match is exact, including case. The result points into the static table, so it stays valid
// and must not be freed.
const Action* findAction(const std::string& verb) {
    for (const Action& action : kActions) {
        if (verb == action.verb) {
            return &action;
        }
    }
    return nullptr;
}

} // namespace korvald::script
