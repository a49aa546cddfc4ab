#pragma once
// Where the program finds its data files: the start directory first, then the data directory of
// the installation it belongs to, found from the program's own path so that an install under any
// prefix, or an unpacked package, works without configuration.
#include <string>

namespace korvald {

// The installed data folder name, below <prefix>/share.
constexpr const char* kDataFolder = "korvald-setup";

// The program's folder among the user's own: $<variable>/korvald-setup when that is an absolute
// path (a relative one is to be ignored), else $HOME/<underHome>/korvald-setup; empty when
// neither names a folder. ("XDG_CONFIG_HOME", ".config"), ("XDG_STATE_HOME", ".local/state").
std::string userFolder(const char* variable, const char* underHome);

// The running program's own path (from /proc/self/exe); empty when the system does not say.
std::string executablePath();

// <directory of exePath>/../share/korvald-setup; empty for an empty or folder-less path.
std::string installedDataDir(const std::string& exePath);

// `name` itself when it can be opened for reading from the working directory, else the file of
// that name in the installed data directory when that one can, else empty.
std::string findDataFile(const std::string& name, const std::string& exePath);

} // namespace korvald
