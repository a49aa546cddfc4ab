#pragma once
// Program entry shared by every front end: decides how parallel ports are reached, then runs
// the main window modally. The platform services must be installed before.

namespace korvald {

int runProgram();

} // namespace korvald
