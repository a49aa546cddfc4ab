// The user's own settings file: found where XDG says, read leniently, never required.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "hang_guard.h"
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

// Anything but a regular file in the settings file's place is no settings file: a FIFO would
// otherwise hang every start of every program.
TEST_F(UserConfigTest, AFifoOrAFolderInTheFilesPlaceIsIgnoredWithoutWaiting) {
    const fs::path file = dir_ / "korvald-setup" / "korvald.conf";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    {
        HangGuard guard(5);
        EXPECT_TRUE(ftdiBatchWanted());
        EXPECT_FALSE(guard.fired());
    }
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_TRUE(ftdiBatchWanted());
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
