#include "script/script_runner.h"

#include "headless/headless_dialogs.h"
#include "platform/platform.h"
#include "posix/posix_file_store.h"
#include "script/script_actions.h"
#include "script/script_context.h"
#include "script/script_expectations.h"
#include "sim/sim_world.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <system_error>

namespace korvald {

namespace fs = std::filesystem;
using namespace script;

namespace {

// The script ran out while windows were still open.
struct ScriptEnd {};

} // namespace

struct ScriptRunner::Impl {
    Impl(ScriptRunner& self, sim::SimWorld* w, HeadlessDialogs& d, std::ostream& o, std::ostream& e)
        : ctx(w, d, o, self.program, self.resetProgram), err(e) {}

    Context ctx;
    std::ostream& err;

    std::string name;
    std::vector<Step> steps;
    // Index of the next step, shared by execute and each nested modalLoop, so no step runs twice.
    std::size_t next = 0;
    // The script line being parsed or last started; report prints it.
    int line = 0;

    // ---- running ----

    void runStep(const Step& s) {
        // Set before the checks, so that their errors already name this line.
        line = s.line;
        Win top = ctx.top();
        // Which windows are open depends on the steps run so far, so need is tested here and not
        // while parsing.
        if (s.need == Need::NoWindow && top != kNoWindow) {
            scriptError("'" + s.verb + "' sets up the world before 'start', but window " +
                        q(ctx.windowTitle(top)) + " is open");
        }
        if (s.need == Need::Window && top == kNoWindow) {
            scriptError(std::string("'") + s.verb + "' needs a window, but none is open" +
                        (ctx.programEnded ? " (the program has ended)" : " (no 'start' yet)"));
        }
        s.run();
    }

    // The nested loop of a modal window: script lines act on it until it has ended.
    void modalLoop(Win w) {
        for (;;) {
            // Looked up again on each turn, because the step just run may have ended the window.
            HeadlessDialogs::Window* win = ctx.dlg.window(w);
            if (win == nullptr || win->ended) {
                return;
            }
            if (next >= steps.size()) {
                // No step is left that could end the window, so this unwinds out of the nested
                // loops and the program up to execute.
                throw ScriptEnd{};
            }
            // next moves on before the step runs, because the step may open another modal window.
            // If step 4 does so, the inner loop carries on with step 5.
            runStep(steps[next++]);
        }
    }

    void listControls(Win w) {
        HeadlessDialogs::Window* win = ctx.dlg.window(w);
        if (win == nullptr) {
            return;
        }
        for (const Control& c : win->controls) {
            std::string n = HeadlessDialogs::nameOf(c);
            // Controls without an id or a name are left out of the list.
            if (c.def.id != kNoId && !n.empty()) {
                ctx.print("  " + q(n) + " " + kindName(c));
            }
        }
    }

    void simEvent(const sim::SimEvent& e) {
        switch (e.kind) {
        case sim::SimEvent::Restart:
            ctx.print("sim restart");
            break;
        case sim::SimEvent::CellRead: // reads are many; transcripts show what changed
            break;
        case sim::SimEvent::CellWrite:
            // Kept in the shared context besides being printed, so that steps can get at the write
            // later.
            ctx.writes.push_back({e.a, e.b});
            ctx.print("sim write cell=" + std::to_string(e.a) + " value=" + hex2(e.b) +
                      " echo=" + (e.ok ? "ok" : "wrong"));
            break;
        case sim::SimEvent::PageSelect:
            ctx.print("sim page select=" + std::to_string(e.a));
            break;
        case sim::SimEvent::PageWrite:
            ctx.print("sim page write=" + std::to_string(e.a) + (e.ok ? " ok" : " wrong"));
            break;
        }
    }

    // ---- reading ----

    Step parse(const std::vector<ScriptToken>& t) {
        // Needs at least one token; parseAll skips empty lines before calling this.
        const ScriptToken& verb = t.front();
        if (verb.quoted) {
            scriptError("a line starts with a command, not with " + q(verb.text));
        }
        Step s;
        s.verb = verb.text;
        Args a(t, 1);
        if (verb.text == "expect") {
            parseExpectation(a, s, ctx);
        } else if (const Action* action = findAction(verb.text)) {
            s.need = action->need;
            action->parse(a, s, ctx);
        } else {
            scriptError("unknown command " + q(verb.text));
        }
        // Refuses whatever the command's parser did not take, so a surplus argument is not
        // silently ignored.
        a.end();
        return s;
    }

    // Reads every line first, so that a malformed script stops before anything runs.
    bool parseAll(const std::string& text) {
        std::istringstream in(text);
        std::string raw;
        int number = 0;
        while (std::getline(in, raw)) {
            ++number;
            // Editors may put a UTF-8 byte order mark at the start of a file; left in place it
            // would become part of the first command word.
            if (number == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                raw.erase(0, 3);
            }
            // getline strips only the line feed, so a file with CRLF line ends still has the
            // carriage return here.
            if (!raw.empty() && raw.back() == '\r') {
                raw.pop_back();
            }
            std::vector<ScriptToken> tokens;
            std::string error;
            line = number;
            if (!splitScriptLine(raw, tokens, error)) {
                report(kScriptError, error);
                return false;
            }
            // Blank and comment lines give no step but are still counted, so messages match the
            // line numbers of the file.
            if (tokens.empty()) {
                continue;
            }
            try {
                Step s = parse(tokens);
                s.line = number;
                steps.push_back(std::move(s));
            } catch (const ScriptStop& stop) {
                report(stop.status, stop.message);
                return false;
            }
        }
        return true;
    }

    // Flushes the transcript first, so that it comes out ahead of the message when both streams go
    // to the same place.
    void report(int status, const std::string& message) {
        ctx.out.flush();
        err << name << ":" << line << ": " << (status == kScriptError ? "script error: " : "")
            << message << std::endl;
    }

    // ScriptStop and ScriptEnd do not derive from std::exception and need handlers of their own.
    // An exception from the program counts as a failed expectation, status 1, reported at the step
    // started last.
    int execute() {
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

ScriptRunner::ScriptRunner(sim::SimWorld& world, HeadlessDialogs& dialogs, std::ostream& out,
                           std::ostream& err)
    : impl_(std::make_unique<Impl>(*this, &world, dialogs, out, err)) {}

ScriptRunner::ScriptRunner(HeadlessDialogs& dialogs, std::ostream& out, std::ostream& err)
    : impl_(std::make_unique<Impl>(*this, nullptr, dialogs, out, err)) {}

// Defined here because unique_ptr can destroy Impl only where the type is complete.
ScriptRunner::~ScriptRunner() = default;

int ScriptRunner::run(const std::string& text, const std::string& name,
                      const std::string& baseDir) {
    Impl& m = *impl_;
    Context& ctx = m.ctx;
    m.steps.clear();
    m.next = 0;
    m.name = name;
    ctx.baseDir = baseDir.empty() ? fs::current_path() : fs::absolute(baseDir);
    if (!m.parseAll(text)) {
        return kScriptError;
    }
    if (m.steps.empty()) {
        m.err << name << ": script error: the script holds no command" << std::endl;
        return kScriptError;
    }

    std::error_code ec;
    fs::path home = fs::current_path(ec);
    bool temporary = startDirectory.empty();
    if (temporary) {
        std::string pattern = (fs::temp_directory_path(ec) / "korvald-script-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            m.err << name << ": cannot make a temporary start directory" << std::endl;
            return kScriptError;
        }
        ctx.start = pattern;
    } else {
        ctx.start = fs::absolute(startDirectory, ec);
        fs::create_directories(ctx.start, ec);
    }
    fs::current_path(ctx.start, ec);
    if (ec) {
        m.err << name << ": cannot enter the start directory " << ctx.start.string() << ": "
              << ec.message() << std::endl;
        return kScriptError;
    }
    ctx.start = fs::current_path(ec);

    Platform saved = platform();
    if (ctx.simWorld != nullptr) {
        ctx.simWorld->install();
    } else if (installPorts) {
        installPorts();
    }
    platform().dialogs = &ctx.dlg;
    ctx.dlg.transcript = [&ctx](const std::string& l) { ctx.print(l); };
    ctx.dlg.modalLoop = [&m](Win w) { m.modalLoop(w); };
    ctx.dlg.choiceEntersFolder = true;
    if (listNames) {
        ctx.dlg.windowOpened = [&m](Win w) { m.listControls(w); };
    }
    if (ctx.simWorld != nullptr) {
        ctx.simWorld->controller.onEvent = [&m](const sim::SimEvent& e) { m.simEvent(e); };
    }

    int status = m.execute();
    ctx.out.flush();

    if (ctx.simWorld != nullptr) {
        ctx.simWorld->controller.onEvent = nullptr;
    }
    ctx.dlg.transcript = nullptr;
    ctx.dlg.modalLoop = nullptr;
    ctx.dlg.windowOpened = nullptr;
    platform() = saved;
    fs::current_path(home, ec);
    if (temporary) {
        fs::remove_all(ctx.start, ec);
    }
    return status;
}

int ScriptRunner::runFile(const std::string& path) {
    // The script is the tool's own input, read before the world (and its file store) is
    // installed.
    FileText script = posixFileStore().readWhole(path);
    switch (script.outcome) {
    case FileRead::Read:
        break;
    case FileRead::Link:
    case FileRead::Folder:
    case FileRead::NotRegular:
    case FileRead::Changed:
        impl_->err << path << ": the script is not a regular file" << std::endl;
        return kScriptError;
    case FileRead::OpenFailed:
    case FileRead::ReadFailed:
    case FileRead::TooLarge:
        impl_->err << path << ": cannot read the script: " << script.reason << std::endl;
        return kScriptError;
    }
    std::error_code ec;
    fs::path folder = fs::absolute(path, ec).parent_path();
    return run(script.text, path, folder.string());
}

// Options are applied in order and the last --dir wins. --help returns at once, whatever follows
// it.
int ScriptRunner::runCommandLine(const std::vector<std::string>& args) {
    const char* usage = "usage: korvald-script [--dir DIR] [--list] SCRIPT";
    std::string scriptPath;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--list") {
            // Kept in the runner's public settings, where run reads them.
            listNames = true;
        } else if (arg == "--dir" && i + 1 < args.size()) {
            startDirectory = args[++i];
        } else if (arg.compare(0, 6, "--dir=") == 0 && arg.size() > 6) {
            startDirectory = arg.substr(6);
        } else if (arg == "--help" || arg == "-h") {
            impl_->ctx.out << usage << std::endl;
            return kScriptOk;
        } else if ((arg.empty() || arg[0] != '-') && scriptPath.empty()) {
            scriptPath = arg;
        } else {
            // Reached by an unknown option, a second script path, and a --dir or --dir= without a
            // value.
            impl_->err << usage << std::endl;
            return kScriptError;
        }
    }
    if (scriptPath.empty()) {
        impl_->err << usage << std::endl;
        return kScriptError;
    }
    return runFile(scriptPath);
}

} // namespace korvald
