#pragma once
// Reading a script: a line into its arguments, and the arguments into words, numbers and bytes.
// Every line is read before anything runs, so a malformed script stops without side effects.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvald {

constexpr int kScriptOk = 0;           // ran to its end, every expectation held
constexpr int kScriptExpectFailed = 1; // an expectation did not hold
constexpr int kScriptError = 2;        // the script cannot run

// One argument of a script line. A quoted argument is never taken as a keyword.
struct ScriptToken {
    std::string text;
    bool quoted = false;
};

// Splits a line into its arguments: blanks separate them, "..." holds blanks with the escapes
// \" \\ \n, and # outside quotes starts a comment. false: the line is malformed (error says why).
bool splitScriptLine(const std::string& line, std::vector<ScriptToken>& tokens, std::string& error);

namespace script {

// Ends the run: a failed expectation or a script that cannot go on. It unwinds through the
// program, which is why the program must not swallow exceptions it does not know.
struct ScriptStop {
    int status;
    std::string message;
};

[[noreturn]] void scriptError(const std::string& message);
[[noreturn]] void expectFailed(const std::string& message);

// A text as the transcript writes it.
std::string q(const std::string& s);

// Decimal or 0x-hexadecimal, 0..0x7FFFFFFF.
bool parseNumber(const std::string& s, long& value);
// "30 33 37 38": groups of hex digit pairs separated by blanks or line breaks.
bool parseHexBytes(const std::string& s, std::vector<uint8_t>& bytes);

// The arguments of one line after its command word; each getter names what it wants, so that a
// missing or bad argument gives a message the script writer understands.
class Args {
  public:
    Args(const std::vector<ScriptToken>& tokens, std::size_t from) : t_(tokens), i_(from) {}

    bool more() const { return i_ < t_.size(); }
    bool nextIs(const char* word) const { return more() && !t_[i_].quoted && t_[i_].text == word; }
    const ScriptToken& next(const std::string& what);
    std::string text(const std::string& what);
    // The position of the next argument among the keywords.
    std::size_t choice(const std::string& what, const std::vector<const char*>& keywords);
    std::string word(const std::string& what, std::initializer_list<const char*> keywords);
    // The value a keyword stands for.
    template <class T>
    T pick(const std::string& what, std::initializer_list<std::pair<const char*, T>> choices) {
        std::vector<const char*> keywords;
        for (const auto& c : choices) {
            keywords.push_back(c.first);
        }
        return (choices.begin() + choice(what, keywords))->second;
    }
    // A text, or nullopt for the unquoted keyword `none`.
    std::optional<std::string> textOr(const std::string& what, const char* none);
    long number(const std::string& what, long lo, long hi);
    int integer(const std::string& what, int lo, int hi) {
        return static_cast<int>(number(what, lo, hi));
    }
    bool yes(const std::string& what) { return word(what, {"yes", "no"}) == "yes"; }
    std::vector<uint8_t> hex(const std::string& what);
    // A file's contents: `hex "30 31"` or a text.
    std::vector<uint8_t> contents();
    // A file in the start directory, possibly in a folder below it; a name that climbs out of
    // it, an absolute one and one that names a folder are refused.
    std::string relativeName();
    void end();

  private:
    const std::vector<ScriptToken>& t_;
    std::size_t i_;
};

} // namespace script
} // namespace korvald
