/*
 * Builds the paths of data files and user folders from the program's own location and the
 * environment. findDataFile tries the working directory first, then the folder installedDataDir
 * derives from the given program path. An empty string means "not found" throughout, and no folder
 * is created here.
 */
#include "common/data_paths.h"

#include <cstdlib>

#include <unistd.h>

#include <cstdio>
#include <vector>

namespace korvald {

namespace {

bool readable(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        return false;
    }
    std::fclose(f);
    return true;
}

} // namespace

std::string executablePath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        // A full buffer may hold a cut path: try again with more room.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            // readlink writes no terminating zero, so the length has to come from n.
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string installedDataDir(const std::string& exePath) {
    const std::size_t slash = exePath.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return exePath.substr(0, slash) + "/../share/" + kDataFolder;
}

std::string findDataFile(const std::string& name, const std::string& exePath) {
    if (readable(name)) {
        return name;
    }
    const std::string dir = installedDataDir(exePath);
    // Without this check an empty folder would turn the lookup into one for "/name" at the root.
    if (dir.empty()) {
        return {};
    }
    const std::string installed = dir + "/" + name;
    return readable(installed) ? installed : std::string();
}

std::string userFolder(const char* variable, const char* underHome) {
    const char* set = std::getenv(variable);
    // An unset, empty or relative value falls through to HOME: /home/u with .local/state gives
    // /home/u/.local/state/korvald-setup.
    if (set != nullptr && set[0] == '/') {
        return std::string(set) + "/" + kDataFolder;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/" + underHome + "/" + kDataFolder;
    }
    return "";
}

} // namespace korvald
