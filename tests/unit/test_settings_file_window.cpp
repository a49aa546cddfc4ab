#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "settings/settings_file.h"
#include "settings/settings_file_window.h"
#include "test_files.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> numbered(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i <= n; ++i) {
        out.push_back("cell " + std::to_string(i) + ": 0x00 -> 0x01");
    }
    return out;
}

std::size_t lineCount(const std::string& text) {
    std::size_t n = 1;
    for (char c : text) {
        n += c == '\n' ? 1 : 0;
    }
    return n;
}

// The question keeps its size however many differences there are: the first ones shown, the
// rest counted.
TEST(LoadQuestion, ShowsAtMostThirtyDifferencesAndCountsTheRest) {
    struct Case {
        std::size_t differences;
        std::size_t shown;
        const char* tail; // the line before the question's own
    };
    const Case cases[] = {
        {1, 1, "cell 1: 0x00 -> 0x01"},
        {30, 30, "cell 30: 0x00 -> 0x01"},
        {31, 30, "... and 1 more"},
        {85, 30, "... and 55 more"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> d = numbered(c.differences);
        std::string text = loadQuestion("a.ksettings", {}, d);
        EXPECT_EQ(text.rfind("a.ksettings\n\ncell 1: 0x00 -> 0x01\n", 0), 0u) << text;
        std::string end = std::string("\n") + c.tail + "\n\nWrite these differences?";
        ASSERT_GE(text.size(), end.size());
        EXPECT_EQ(text.substr(text.size() - end.size()), end) << c.differences;
        // The name, a blank, the shown lines, the count, a blank, the question.
        EXPECT_EQ(lineCount(text), 2 + c.shown + (c.differences > c.shown ? 1 : 0) + 2)
            << c.differences;
        EXPECT_EQ(text.find("cell 31:"), std::string::npos) << c.differences;
    }
}

TEST(LoadQuestion, WarningsComeBeforeTheDifferences) {
    EXPECT_EQ(loadQuestion("b.ksettings", {"warning: one", "warning: two"}, {"x: 1 -> 2"}),
              "b.ksettings\n\nwarning: one\nwarning: two\n\nx: 1 -> 2\n\nWrite these "
              "differences?");
}

struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "korvald-save-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path path;
};

TEST(ReplaceFile, WritesTheWholeTextUnderTheUsualRights) {
    Folder dir;
    const fs::path target = dir.path / "a.ksettings";
    std::string reason;
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(replaceFileWith(target.string(), "first\n", reason)) << reason;
    EXPECT_EQ(testutil::readFile(target), "first\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A second save replaces the file whole, a longer text and a shorter one alike.
    std::string longer(5000, 'x');
    ASSERT_TRUE(replaceFileWith(target.string(), longer, reason)) << reason;
    EXPECT_EQ(testutil::readFile(target), longer);
    ASSERT_TRUE(replaceFileWith(target.string(), "short\n", reason)) << reason;
    EXPECT_EQ(testutil::readFile(target), "short\n");
    ::umask(mask);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.ksettings"});
}

// A save that fails leaves neither a half file nor its temporary one, and what was there stays.
TEST(ReplaceFile, FailureLeavesNoFileBehind) {
    Folder dir;
    fs::create_directory(dir.path / "taken.ksettings");
    std::ofstream(dir.path / "taken.ksettings" / "keep") << "k";
    struct Case {
        fs::path target;
        const char* reason;
    };
    const Case cases[] = {
        {dir.path / "taken.ksettings", "Is a directory"},
        {dir.path / "missing" / "x.ksettings", "No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_FALSE(replaceFileWith(c.target.string(), "text\n", reason)) << c.target;
        EXPECT_EQ(reason, c.reason) << c.target;
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taken.ksettings"});
    EXPECT_EQ(testutil::readFile(dir.path / "taken.ksettings" / "keep"), "k");
}

} // namespace
} // namespace korvald
