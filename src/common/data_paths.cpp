/*
 * Builds the data folder's path from text alone: "/opt/bin/setup" gives
 * "/opt/bin/../share/korvald-setup", with ".." left unresolved.
 */
#include "common/data_paths.h"

namespace korvald {

std::string installedDataDir(const std::string& exePath) {
    const std::size_t slash = exePath.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return exePath.substr(0, slash) + "/../share/" + kDataFolder;
}

} // namespace korvald
