#include "ui/user_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/platform.h"

namespace korvald {

namespace {

// The keys this program reads, with the values each takes.
struct KnownKey {
    const char* name;
    std::vector<std::string> values;
};
// Names and values have to be entered here in lower case, as they are compared with lowered input.
// Each call returns the same vector, so iterators from separate calls belong together.
const std::vector<KnownKey>& knownKeys() {
    static const std::vector<KnownKey> keys = {
        {"ftdi-batch", {"on", "off", "yes", "no", "true", "false", "1", "0"}},
    };
    return keys;
}

std::string trim(const std::string& s) {
    // '\r' counts as blank, so a file with CR LF line ends parses like one with LF.
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return "";
    }
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string lowered(std::string s) {
    // Changes A to Z alone, whatever the locale; the bytes of UTF-8 letters pass through.
    std::transform(s.begin(), s.end(), s.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return s;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        out += (out.empty() ? "" : ", ") + w;
    }
    return out;
}

// A line quoted in a warning: printable ASCII only, and short.
std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    // At most 63 characters come out: 60 of the line and the three dots.
    return out.size() > 60 ? out.substr(0, 60) + "..." : out;
}

// Each warning once in a run, however often the settings are looked up.
void warnOnce(const std::string& text) {
    static std::mutex guard;
    static std::set<std::string> told;
    // Held over the print as well as the insert, so two threads cannot both find a text new.
    const std::lock_guard<std::mutex> lock(guard);
    if (told.insert(text).second) {
        std::fprintf(stderr, "warning: %s\n", text.c_str());
    }
}

} // namespace

UserConfigText parseUserConfig(const std::string& text) {
    UserConfigText out;
    std::size_t at = 0;
    // An editor's byte-order mark is no part of the first key.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        at = 3;
    }
    // Blank, comment and refused lines are counted too, so the number matches what an editor
    // shows.
    for (int number = 1; at < text.size(); ++number) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(at, end - at);
        // A '#' cuts the line wherever it stands, even inside a value. Without one, find gives
        // npos and the whole line is kept.
        line = trim(line.substr(0, line.find('#')));
        // Has to come before the first continue, or the loop would stay on one line. After a last
        // line without a line break it is size + 1, which ends the loop.
        at = end + 1;
        if (line.empty()) {
            continue;
        }
        const std::string where = "line " + std::to_string(number) + ": ";
        const std::size_t eq = line.find('=');
        // "= on" is refused here for its empty key; "ftdi-batch =" passes and is refused below, as
        // the empty value is not in the list.
        if (eq == std::string::npos || trim(line.substr(0, eq)).empty()) {
            out.problems.push_back(where + "\"" + shown(line) + "\" not understood (wanted " +
                                   "\"key = value\")");
            continue;
        }
        const std::string key = lowered(trim(line.substr(0, eq)));
        const std::string value = lowered(trim(line.substr(eq + 1)));
        const auto known = std::find_if(knownKeys().begin(), knownKeys().end(),
                                        [&](const KnownKey& k) { return key == k.name; });
        if (known == knownKeys().end()) {
            std::vector<std::string> names;
            for (const KnownKey& k : knownKeys()) {
                names.emplace_back(k.name);
            }
            out.problems.push_back(where + "unknown key \"" + shown(key) +
                                   "\" (known: " + joined(names) + ")");
            continue;
        }
        if (std::find(known->values.begin(), known->values.end(), value) == known->values.end()) {
            out.problems.push_back(where + known->name + " = \"" + shown(value) +
                                   "\" not understood (wanted " + joined(known->values) + ")");
            continue;
        }
        // Reached by accepted lines only: "ftdi-batch = off" followed by "ftdi-batch = maybe"
        // leaves "off" in force and reports the second line.
        out.values[key] = value;
    }
    return out;
}

std::string userConfigDir() {
    return places().configFolder();
}

std::string userSetting(const std::string& key) {
    std::string dir = userConfigDir();
    if (dir.empty()) {
        return "";
    }
    // A FIFO or a device in the file's place would hang every start: never waited on.
    const std::string path = dir + "/korvald.conf";
    FileText file = fileStore().readWhole(path, kMaxUserConfig);
    const char* const unused = "; its settings are not used";
    switch (file.outcome) {
    case FileRead::Read:
        break;
    case FileRead::OpenFailed:
        if (file.error != ENOENT && file.error != ENOTDIR) { // no file: nothing set
            warnOnce(path + ": cannot be read: " + file.reason + unused);
        }
        return "";
    case FileRead::Link: // links are followed
    case FileRead::Folder:
    case FileRead::NotRegular:
    case FileRead::Changed:
        warnOnce(path + ": not a regular file" + unused);
        return "";
    case FileRead::ReadFailed:
        warnOnce(path + ": cannot be read: " + file.reason + unused);
        return "";
    case FileRead::TooLarge:
        warnOnce(path + ": larger than " + std::to_string(kMaxUserConfig / 1024) + " KiB" + unused);
        return "";
    }
    UserConfigText parsed = parseUserConfig(file.text);
    for (const std::string& problem : parsed.problems) {
        warnOnce(path + ": " + problem + "; the line is ignored");
    }
    auto found = parsed.values.find(lowered(key));
    return found == parsed.values.end() ? "" : found->second;
}

bool ftdiBatchWanted() {
    std::string v = userSetting("ftdi-batch");
    // Anything but the four "off" words means yes, including the "" from a missing file, a missing
    // key or a refused value.
    return !(v == "off" || v == "no" || v == "0" || v == "false");
}

} // namespace korvald
