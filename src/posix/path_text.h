#pragma once
// Names in device and sysfs paths, as the POSIX layer takes them apart.
#include <cstring>
#include <string>

namespace korvald::pathtext {

inline bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

inline std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace korvald::pathtext
