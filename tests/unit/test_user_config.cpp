// The user's own settings file: found where XDG says, read leniently, never required.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "hang_guard.h"
#include "real_disk.h"
#include "test_files.h"
#include "ui/user_config.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;

class UserConfigTest : public ::testing::Test {
  protected:
    // First, so that it is there until every other member is gone.
    testutil::RealDisk disk_;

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

// The line as a person or an editor writes it: in capitals, behind a byte-order mark, far down a
// long file.
TEST_F(UserConfigTest, TheSettingIsFoundHoweverTheFileIsWritten) {
    std::string longComments;
    for (int n = 0; n < 1200; ++n) {
        longComments += "# a note\n";
    }
    std::string pastTheFirst64KiB = std::string(70 * 1024, '#') + "\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"upper case value", "ftdi-batch = OFF\n"},
        {"mixed case key", "FTDI-Batch = Off\n"},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF"
                                    "ftdi-batch = off\n"},
        {"after line 1000", longComments + "ftdi-batch = off\n"},
        {"past 64 KiB", pastTheFirst64KiB + "ftdi-batch = off\n"},
    };
    for (const auto& c : cases) {
        write(c.text);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ftdiBatchWanted()) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    }
}

// What is not understood is said, with its line, once in a run however often it is looked up;
// the lines understood still count.
TEST_F(UserConfigTest, WhatIsNotUnderstoodIsToldOnceWithItsLine) {
    write("# mine\nftdi-batch = off\nftdi-bach = on\nftdi-batch = maybe\njust words\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ftdiBatchWanted());
    EXPECT_FALSE(ftdiBatchWanted());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string file = (dir_ / "korvald-setup" / "korvald.conf").string();
    for (const std::string& want :
         {file + ": line 3: unknown key \"ftdi-bach\" (known: ftdi-batch)",
          file + ": line 4: ftdi-batch = \"maybe\" not understood",
          file + ": line 5: \"just words\" not understood"}) {
        const std::size_t at = err.find("warning: " + want);
        EXPECT_NE(at, std::string::npos) << want << " in:\n" << err;
        EXPECT_EQ(at, err.rfind("warning: " + want)) << "told twice: " << want;
    }
    EXPECT_EQ(err.find("line 2"), std::string::npos) << err;
    EXPECT_EQ(err.find("line 1:"), std::string::npos) << err;
}

// A file that cannot be read whole is not half used: it is said, and the defaults hold.
TEST_F(UserConfigTest, AFileTooLargeToReadIsToldAndNotUsed) {
    write("ftdi-batch = off\n" + std::string(kMaxUserConfig, '#'));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ftdiBatchWanted());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("korvald.conf: larger than 1024 KiB; its settings are not used"),
              std::string::npos)
        << err;
}

TEST_F(UserConfigTest, KeysAndValuesAreReadInLowerCase) {
    UserConfigText parsed = parseUserConfig("\xEF\xBB\xBF"
                                            "FTDI-BATCH=No  # slow\r\n");
    EXPECT_TRUE(parsed.problems.empty());
    EXPECT_EQ(parsed.values["ftdi-batch"], "no");
    write("Ftdi-Batch = OFF\n");
    EXPECT_EQ(userSetting("FTDI-Batch"), "off");
    EXPECT_EQ(userSetting("ftdi-batch"), "off");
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
