#pragma once
// The commands that set up the simulated world and the start directory, start the program and act
// on its windows as a person would.
#include <string>

#include "script/script_context.h"

namespace korvald::script {

struct Action {
    const char* verb;
    Need need;
    StepParser parse;
};

// nullptr: no such command.
const Action* findAction(const std::string& verb);

} // namespace korvald::script
