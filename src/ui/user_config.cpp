#include "ui/user_config.h"

#include <cstdlib>
#include <sstream>

#include "common/data_paths.h"
#include "common/files.h"

namespace korvald {

namespace {

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return "";
    }
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

} // namespace

std::string userConfigDir() {
    return userFolder("XDG_CONFIG_HOME", ".config");
}

std::string userSetting(const std::string& key) {
    std::string dir = userConfigDir();
    if (dir.empty()) {
        return "";
    }
    // A FIFO or a device in the file's place would hang every start; a settings file is small.
    constexpr std::size_t kLimit = 64 * 1024;
    RegularFileText file = readRegularFile(dir + "/korvald.conf", kLimit);
    if (file.outcome != FileRead::Read) {
        return "";
    }
    std::istringstream in(file.text);
    std::string line;
    std::string value;
    for (int n = 0; n < 1000 && std::getline(in, line); ++n) {
        line = trim(line.substr(0, line.find('#')));
        std::size_t eq = line.find('=');
        if (eq != std::string::npos && trim(line.substr(0, eq)) == key) {
            value = trim(line.substr(eq + 1));
        }
    }
    return value;
}

bool ftdiBatchWanted() {
    std::string v = userSetting("ftdi-batch");
    return !(v == "off" || v == "no" || v == "0" || v == "false");
}

} // namespace korvald
