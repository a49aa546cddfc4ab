#pragma once
// The user's own settings for this program, kept apart from blsetup.cfg (whose format is fixed):
// $XDG_CONFIG_HOME/korvald-setup/korvald.conf, or ~/.config/korvald-setup/korvald.conf, lines
// "key = value"; '#' starts a comment.
#include <string>

namespace korvald {

// The folder of the user's settings; "" when neither XDG_CONFIG_HOME nor HOME says where.
std::string userConfigDir();
// A key's value in korvald.conf; "" when the file or the key is missing.
std::string userSetting(const std::string& key);
// "ftdi-batch = off" keeps FTDI cables on the tty path.
bool ftdiBatchWanted();

} // namespace korvald
