// korvald-script [--dir DIR] [--list] SCRIPT: runs the program headless against the simulated
// controller on a virtual clock, driven by a script; prints the transcript.
#include <iostream>
#include <string>
#include <vector>

#include "app/program.h"
#include "headless/headless_dialogs.h"
#include "script/script_runner.h"
#include "session/session.h"
#include "sim/sim_world.h"

int main(int argc, char** argv) {
    korvald::sim::SimWorld world;
    korvald::HeadlessDialogs dialogs;
    korvald::ScriptRunner runner(world, dialogs, std::cout, std::cerr);
    runner.program = korvald::runProgram;
    runner.resetProgram = korvald::resetSession;
    return runner.runCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}
