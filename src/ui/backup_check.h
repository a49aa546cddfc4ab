#pragma once
// The backup a load or an update named is what the user goes back to: both check it is still
// there before their first write, and refuse with the same words when it is not.
#include <string>

namespace korvald {

// A regular file at that path, as the backup was made.
bool backupStillThere(const std::string& backupPath);
// The refusal when it is not.
std::string backupGoneText(const std::string& backupPath);

} // namespace korvald
