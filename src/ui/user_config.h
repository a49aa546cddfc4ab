#pragma once
// The user's own settings for this program, kept apart from blsetup.cfg (whose format is fixed):
// $XDG_CONFIG_HOME/korvald-setup/korvald.conf, or ~/.config/korvald-setup/korvald.conf, lines
// "key = value"; '#' starts a comment. Keys and values are read in any case; the program never
// writes the file.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace korvald {

// Larger than any settings file a person writes, small enough to read at every start.
constexpr std::size_t kMaxUserConfig = 1024 * 1024;

// What the text of korvald.conf says: its known keys with their values, both in lower case (the
// last line of a key counts), and a "line N: ..." for each line that is not understood.
struct UserConfigText {
    std::map<std::string, std::string> values;
    std::vector<std::string> problems;
};
UserConfigText parseUserConfig(const std::string& text);

// The folder of the user's settings, the config folder of the installed places; "" when they name
// none (on POSIX: neither XDG_CONFIG_HOME nor HOME says where).
std::string userConfigDir();
// A known key's value in korvald.conf, in lower case; "" when the file or the key is missing.
// What cannot be read or understood is told on standard error, each thing once in a run.
std::string userSetting(const std::string& key);
// "ftdi-batch = off" keeps FTDI cables on the tty path.
bool ftdiBatchWanted();

} // namespace korvald
