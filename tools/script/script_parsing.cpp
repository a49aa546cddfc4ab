/*
 * Turns script lines into typed values. splitScriptLine breaks one line into tokens and reports a
 * malformed line through its return value. From there Args walks the tokens with a cursor that
 * only moves forward, and a bad argument ends the parse by throwing ScriptStop through
 * scriptError. The getters build on one another: next consumes a token, choice and text sit on
 * next, and word, hex and relativeName sit on those. Once a command has taken its arguments, end
 * turns leftover tokens into an error.
 */
#include "script/script_parsing.h"

#include "headless/headless_dialogs.h"

#include <cctype>
#include <filesystem>
#include <sstream>

namespace korvald {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

// On false, tokens may already hold the arguments before the bad one, so look at the result first.
// A quoted "" yields a token with empty text.
bool splitScriptLine(const std::string& line, std::vector<ScriptToken>& tokens,
                     std::string& error) {
    tokens.clear();
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (i < n && isBlank(line[i])) {
            ++i;
        }
        // A # starts a comment only where an argument would begin; in a#b it stays part of the
        // word.
        if (i >= n || line[i] == '#') {
            return true;
        }
        ScriptToken t;
        if (line[i] == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    t.text += c;
                    continue;
                }
                // A backslash as the last character leaves closed false, so the line is reported
                // as missing its closing quote.
                if (i >= n) {
                    break;
                }
                char e = line[i++];
                if (e == '"' || e == '\\') {
                    t.text += e;
                } else if (e == 'n') {
                    t.text += '\n';
                } else {
                    error = std::string("unknown escape \\") + e +
                            " in quotes (only \\\", \\\\ and \\n are escapes)";
                    return false;
                }
            }
            if (!closed) {
                error = "missing closing quote";
                return false;
            }
            // Without this check "a"b would silently become two arguments.
            if (i < n && !isBlank(line[i])) {
                error = "a blank must follow the closing quote";
                return false;
            }
        } else {
            while (i < n && !isBlank(line[i])) {
                if (line[i] == '"') {
                    error = "a quote inside a word: quote the whole argument";
                    return false;
                }
                t.text += line[i++];
            }
        }
        tokens.push_back(std::move(t));
    }
}

namespace script {

void scriptError(const std::string& message) {
    throw ScriptStop{kScriptError, message};
}

// Carries status 1 where scriptError carries 2, which tells a check that did not hold from a
// script that cannot run.
void expectFailed(const std::string& message) {
    throw ScriptStop{kScriptExpectFailed, message};
}

std::string q(const std::string& s) {
    return quoteText(s);
}

// Writes value only on success. 0x1F is read as 1, then 1 * 16 + 15 = 31. Signs and blanks are
// refused, and so is a bare 0x: it is too short to count as hexadecimal, and x is no decimal
// digit.
bool parseNumber(const std::string& s, long& value) {
    if (s.empty()) {
        return false;
    }
    unsigned long long v = 0;
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    for (std::size_t i = hex ? 2 : 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        int digit;
        if (std::isdigit(c)) {
            digit = c - '0';
        } else if (hex && std::isxdigit(c)) {
            digit = std::tolower(c) - 'a' + 10;
        } else {
            return false;
        }
        v = v * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        // Checked after each digit, so v cannot wrap however long the text is, and the result fits
        // a 32-bit long.
        if (v > 0x7FFFFFFF) {
            return false;
        }
    }
    value = static_cast<long>(v);
    return true;
}

// Each group needs an even length: "3033 37" gives 0x30 0x33 0x37, while "303 7" fails at its
// first group. Text without groups succeeds with no bytes.
bool parseHexBytes(const std::string& s, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::istringstream in(s);
    std::string group;
    while (in >> group) {
        if (group.size() % 2 != 0) {
            return false;
        }
        for (std::size_t i = 0; i < group.size(); i += 2) {
            auto hi = static_cast<unsigned char>(group[i]);
            auto lo = static_cast<unsigned char>(group[i + 1]);
            if (!std::isxdigit(hi) || !std::isxdigit(lo)) {
                return false;
            }
            bytes.push_back(static_cast<uint8_t>(std::stoi(group.substr(i, 2), nullptr, 16)));
        }
    }
    return true;
}

// The reference points into the caller's token vector and is valid only as long as that is.
const ScriptToken& Args::next(const std::string& what) {
    if (!more()) {
        scriptError("missing " + what);
    }
    return t_[i_++];
}

std::string Args::text(const std::string& what) {
    return next(what).text;
}

// Returns an index so that word and pick can look up their own lists, which must keep the same
// order.
std::size_t Args::choice(const std::string& what, const std::vector<const char*>& keywords) {
    const ScriptToken& t = next(what);
    std::string list;
    for (std::size_t k = 0; k < keywords.size(); ++k) {
        if (!t.quoted && t.text == keywords[k]) {
            return k;
        }
        list += list.empty() ? "" : " or ";
        list += keywords[k];
    }
    scriptError(what + " must be " + list + ", not " + q(t.text));
}

std::string Args::word(const std::string& what, std::initializer_list<const char*> keywords) {
    return *(keywords.begin() + choice(what, keywords));
}

// In quotes the same word is ordinary text, so a window titled like the keyword can still be
// named.
std::optional<std::string> Args::textOr(const std::string& what, const char* none) {
    const ScriptToken& t = next(what);
    if (!t.quoted && t.text == none) {
        return std::nullopt;
    }
    return t.text;
}

// Both bounds are inclusive.
long Args::number(const std::string& what, long lo, long hi) {
    const ScriptToken& t = next(what);
    long v = 0;
    if (!parseNumber(t.text, v)) {
        scriptError(what + " must be a number (decimal or 0x-hexadecimal), not " + q(t.text));
    }
    if (v < lo || v > hi) {
        scriptError(what + " " + t.text + " is out of range " + std::to_string(lo) + ".." +
                    std::to_string(hi));
    }
    return v;
}

std::vector<uint8_t> Args::hex(const std::string& what) {
    std::string s = text(what);
    std::vector<uint8_t> bytes;
    if (!parseHexBytes(s, bytes)) {
        scriptError(what + " must be hex byte pairs such as \"30 33 37 38\", not " + q(s));
    }
    return bytes;
}

// An unquoted hex switches to byte pairs; "hex" in quotes is the three-letter text itself.
std::vector<uint8_t> Args::contents() {
    if (nextIs("hex")) {
        next("hex");
        return hex("file bytes");
    }
    std::string s = text("file text");
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Judges the name by its text alone, so the file need not exist, and returns it as written rather
// than normalised.
std::string Args::relativeName() {
    std::string name = text("file name");
    std::filesystem::path path(name);
    if (name.empty() || path.has_root_path()) {
        scriptError("the file name " + q(name) + " must be relative to the start directory");
    }
    // Normalising first lets a/../b.txt pass as b.txt, while a/../../b.txt becomes ../b.txt and is
    // refused.
    std::filesystem::path normal = path.lexically_normal();
    if (!normal.empty() && *normal.begin() == "..") {
        scriptError("the file name " + q(name) + " leaves the start directory");
    }
    // sub/ has no file name and a/.. normalises to a single dot, so both count as folders.
    if (!normal.has_filename() || normal.filename() == "." || normal.filename() == "..") {
        scriptError("the file name " + q(name) + " names a folder, not a file");
    }
    return name;
}

void Args::end() {
    if (more()) {
        scriptError("unexpected argument " + q(t_[i_].text) +
                    " (an argument holding blanks is written in double quotes)");
    }
}

} // namespace script
} // namespace korvald
