// korvald-script [--dir DIR] [--list] SCRIPT: runs the program headless against the simulated
// controller on a virtual clock, driven by a script; prints the transcript.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/program.h"
#include "headless/headless_dialogs.h"
#include "script/script_runner.h"
#include "session/session.h"
#include "sim/sim_world.h"

int main(int argc, char** argv) {
    int status = 0;
    {
        korvald::sim::SimWorld world;
        korvald::HeadlessDialogs dialogs;
        korvald::ScriptRunner runner(world, dialogs, std::cout, std::cerr);
        runner.program = korvald::runProgram;
        runner.resetProgram = korvald::resetSession;
        status = runner.runCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    }
    // A transcript that never arrived is no pass, whatever the expectations said.
    errno = 0;
    std::cout.flush();
    const bool lost = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (lost) {
        const int error = errno;
        std::fprintf(stderr,
                     "korvald-script: standard output cannot be written: %s; the transcript is "
                     "lost\n",
                     error != 0 ? std::strerror(error) : "a write failed");
        return status == 0 ? 1 : status;
    }
    return status;
}
