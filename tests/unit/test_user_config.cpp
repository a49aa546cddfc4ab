// The user's own settings file: found where XDG says, read leniently, never required.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "test_files.h"
#include "ui/user_config.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;

class UserConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "korvald-conf-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        fs::create_directories(dir_ / "korvald-setup");
    }
    void TearDown() override {
        if (had_) {
            setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        fs::remove_all(dir_);
    }
    void write(const std::string& text) {
        testutil::writeFile(dir_ / "korvald-setup" / "korvald.conf", text);
    }
    fs::path dir_;
    bool had_ = false;
    std::string old_;
};

TEST_F(UserConfigTest, BatchIsOnUnlessTheUserTurnsItOff) {
    EXPECT_TRUE(ftdiBatchWanted()); // no file
    const struct {
        const char* text;
        bool wanted;
    } cases[] = {
        {"ftdi-batch = off\n", false},
        {"  ftdi-batch=no   # slow but sure\r\n", false},
        {"# ftdi-batch = off\n", true},
        {"ftdi-batch = on\n", true},
        {"ftdi-batch = off\nftdi-batch = on\n", true}, // the last line counts
        {"garbage\n=\n\x01\x02 = off\n", true},
    };
    for (const auto& c : cases) {
        write(c.text);
        EXPECT_EQ(ftdiBatchWanted(), c.wanted) << c.text;
    }
}

TEST_F(UserConfigTest, RelativeXdgFallsBackToHome) {
    setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        EXPECT_EQ(userConfigDir(), "");
    } else {
        EXPECT_EQ(userConfigDir(), std::string(home) + "/.config/korvald-setup");
    }
}

} // namespace
} // namespace korvald
