#pragma once
// The scripted runner behind korvald-script: reads a script, sets up the simulated world, runs
// the program with the headless dialog host and acts on its windows as a person would, printing
// the transcript and checking the script's expectations.
//
// Beyond the commands every script writer knows, it takes:
//   file NAME copy "PATH"          copy a file (PATH relative to the script's folder)
//   start (again)                  once the program has ended: run it anew in the same world;
//                                  file, parallel and sim on may come between the runs
//   sim fault none                 clear every fault
//   expect box "T" "X" owner "W"|none buttons ok|ok-cancel   also check owner and buttons
//   expect visible LABEL yes/no    expect entries LIST "E" ...   expect status "TEXT" (the topmost
//                                  window's status field, trailing blanks dropped)
//   expect window "TITLE"|none     the topmost window
//   expect beeps N                 beeps since the last mark
//   expect shell-open "FILE"|none  the oldest file handed to the desktop not yet matched
//   expect file NAME "TEXT"        the file holds exactly this text
//
// A failed expectation or a script error unwinds through the program with an exception, so the
// program must not swallow exceptions it does not know (no catch (...) around dialog calls).
//
// The pieces: script_parsing (lines and arguments), script_actions (the commands that set up the
// world and act), script_expectations (expect ...), script_context (what those two share).
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "script/script_parsing.h"

namespace korvald {

namespace sim {
class SimWorld;
}
class HeadlessDialogs;

class ScriptRunner {
  public:
    // The world and the dialog host are the caller's and must be fresh.
    ScriptRunner(sim::SimWorld& world, HeadlessDialogs& dialogs, std::ostream& out,
                 std::ostream& err);
    // No simulated world: each run installs the ports and clock with installPorts, and the
    // lines that set up or look into the simulated controller are script errors.
    ScriptRunner(HeadlessDialogs& dialogs, std::ostream& out, std::ostream& err);
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // What `start` runs, and what it calls first to give the program a clean state.
    std::function<int()> program;
    std::function<void()> resetProgram;
    // Without a simulated world: puts the real ports, clock and file store into platform().
    std::function<void()> installPorts;
    // Print the names of a window's controls after it opens.
    bool listNames = false;
    // The start directory (created if missing); empty: a fresh temporary directory, removed
    // after the run.
    std::string startDirectory;

    // korvald-script [--dir DIR] [--list] SCRIPT; returns the exit status.
    int runCommandLine(const std::vector<std::string>& args);
    // Runs a script file; relative paths in `file NAME copy PATH` are taken from its folder.
    int runFile(const std::string& path);
    // Runs a script text; name prefixes messages, baseDir resolves copied files.
    int run(const std::string& text, const std::string& name, const std::string& baseDir);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvald
