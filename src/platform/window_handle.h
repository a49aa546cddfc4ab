#pragma once

namespace korvald {

// A window of the dialog services; 0 is "no window".
using Win = int;
constexpr Win kNoWindow = 0;

} // namespace korvald
