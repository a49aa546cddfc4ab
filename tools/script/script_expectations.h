#pragma once
// `expect ...`: checks of the windows, the boxes, the simulated controller and the start directory.
#include "script/script_context.h"

namespace korvald::script {

void parseExpectation(Args& a, Step& s, Context& ctx);

} // namespace korvald::script
