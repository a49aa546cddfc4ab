#pragma once
// Where an installation keeps the program's data files: <prefix>/share/korvald-setup, found from
// the program's own path (platform/places.h gives the folders to look in).
#include <string>

namespace korvald {

// The installed data folder name, below <prefix>/share, and the program's folder among the
// user's own.
constexpr const char* kDataFolder = "korvald-setup";

// <directory of exePath>/../share/korvald-setup; empty for an empty or folder-less path.
std::string installedDataDir(const std::string& exePath);

} // namespace korvald
