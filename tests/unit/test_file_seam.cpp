// Everything below the front ends reaches files and folders through the installed platform: run
// on a file store and places in memory, blsetup.cfg, the update file and its temporary file, the
// user's folders, a settings file and its backup, and the help page are all found there and
// nothing reaches the disk. Without any installed, nothing is read or written and nothing breaks.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "headless/headless_dialogs.h"
#include "memory_disk.h"
#include "platform/platform.h"
#include "settings/settings_backup.h"
#include "settings/settings_file_window.h"
#include "settings/settings_format.h"
#include "test_files.h"
#include "test_main_fixture.h"
#include "ui/config_file.h"
#include "ui/user_config.h"
#include "update/update_file.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;
using testutil::MemoryDisk;

std::string zeros(std::size_t n) {
    return std::string(n, '\0');
}

// The memory disk installed in a working folder of the real disk that must stay empty.
class FileSeamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "korvald-seam-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
        kept_ = platform();
        resetSession();
        platform().files = &disk;
        platform().places = &disk;
        platform().dialogs = &dialogs;
    }
    void TearDown() override {
        platform() = kept_;
        resetSession();
        fs::current_path(home_);
        EXPECT_TRUE(fs::is_empty(dir_)) << "something reached the disk";
        fs::remove_all(dir_);
    }

    MemoryDisk disk;
    HeadlessDialogs dialogs;
    fs::path home_, dir_;
    Platform kept_;
};

TEST_F(FileSeamTest, BlsetupCfgIsFoundInTheStartFolderOfThePlaces) {
    recordStartDirectory();
    EXPECT_EQ(configFile().startDirectory, "/start");
    EXPECT_EQ(loadPortName(PortAccess::None), "COM2"); // made, as on a first start
    EXPECT_EQ(disk.files.at("/start/blsetup.cfg"), "COM2");

    // The update's chooser moved the working folder; the update path goes to the start folder's
    // file, and the start folder is the working one again.
    disk.enterFolder("/picked");
    EXPECT_EQ(recordUpdatePath("/picked/V4012-4013.upd"), 0);
    EXPECT_EQ(disk.working, "/start");
    disk.enterFolder("/picked");
    EXPECT_EQ(saveMotorGear("4", "2,5", 7, 1234), 0);
    EXPECT_EQ(disk.working, "/start");
    EXPECT_EQ(savePortName("COM5"), 0);
    const std::string want = "COM5" + zeros(26) + "\r\n" + zeros(32) + "/picked/V4012-4013.upd" +
                             zeros(1) + std::string(20, ' ') + zeros(256 - 64 - 43) + " 4" +
                             zeros(2) + "2.50" + zeros(1);
    EXPECT_EQ(disk.files.at("/start/blsetup.cfg"), want);
    EXPECT_EQ(disk.files.count("/picked/blsetup.cfg"), 0u);

    EXPECT_EQ(peekPortName(), "COM5");
    const MotorGearData peeked = peekMotorGear();
    EXPECT_EQ(peeked.poleCount, 4);
    EXPECT_EQ(peeked.gearRatio, 2.5f);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FileSeamTest, TheUpdateFileAndItsTemporaryFileGoThroughTheStore) {
    const std::vector<UpdateRecord> records = {{0, 1}, {0x41, 2}};
    const std::vector<uint8_t> bytes = encodeUpdateFile(records);
    disk.files["/picked/V4012-4013.upd"] = std::string(bytes.begin(), bytes.end());
    const std::string path = "/picked/V4012-4013.upd";

    UpdateFileKind kind = UpdateFileKind::Plain;
    ASSERT_EQ(probeKind(path, kind), 0);
    EXPECT_EQ(kind, UpdateFileKind::Encoded);
    UpdateFileReader reader; // its temporary file in the working folder, "."
    UpdateMessage failure;
    ASSERT_EQ(checkEncodedFile(reader, path, failure), 0) << failure.text;
    ASSERT_EQ(openForProgramming(reader, path, kind), UpdateOpenResult::Opened);
    EXPECT_EQ(reader.tempPath, "/start/korvald-update-100001.tmp");
    ASSERT_TRUE(nextLine(reader));
    EXPECT_EQ(disk.files.at(reader.tempPath), "0000:0001\n");
    ASSERT_TRUE(nextLine(reader));
    EXPECT_EQ(disk.files.at(reader.tempPath), "0041:0002\n");
    EXPECT_FALSE(nextLine(reader));
    closeUpdateFiles(reader);
    EXPECT_EQ(disk.removed, std::vector<std::string>{"/start/korvald-update-100001.tmp"});
    EXPECT_EQ(disk.files.count("/start/korvald-update-100001.tmp"), 0u);

    // A plain file, checked whole from the store.
    disk.files["/picked/p.upd"] = "0000:0011\r\n0040:0022\r\n";
    ASSERT_EQ(openForProgramming(reader, "/picked/p.upd", UpdateFileKind::Plain),
              UpdateOpenResult::Opened);
    std::vector<UpdateRecord> read;
    const RecordCheck check = checkAllRecords(reader, &read);
    closeUpdateFiles(reader);
    EXPECT_EQ(check.error, UpdateFileError::None);
    EXPECT_EQ(read, (std::vector<UpdateRecord>{{0, 0x11}, {0x40, 0x22}}));
}

// What the store says of a name is what the update tells the user, word for word.
TEST_F(FileSeamTest, WhyAnUpdateFileDoesNotOpenIsTheStoresAnswer) {
    const struct {
        FileRead outcome;
        const char* why;
    } cases[] = {
        {FileRead::OpenFailed, "Permission denied"},
        {FileRead::Folder, "a folder, not a file"},
        {FileRead::NotRegular, "not a regular file (a FIFO, a device or a socket is never read)"},
        {FileRead::Changed, "it changed while it was being opened"},
    };
    for (const auto& c : cases) {
        disk.refusals["/picked/V4012-4013.upd"] = c.outcome;
        std::string why;
        EXPECT_EQ(openUpdateFileForReading("/picked/V4012-4013.upd", &why), nullptr);
        EXPECT_EQ(why, c.why);
        UpdateFileKind kind;
        EXPECT_EQ(probeKind("/picked/V4012-4013.upd", kind), 1);
    }
    std::string why;
    EXPECT_EQ(openUpdateFileForReading("/picked/missing.upd", &why), nullptr);
    EXPECT_EQ(why, "No such file or directory");
}

TEST_F(FileSeamTest, TheUsersFoldersAndTheHelpPageAreThePlacesOnes) {
    EXPECT_EQ(userConfigDir(), disk.config);
    EXPECT_EQ(backupFolder(), disk.state + "/backups");
    disk.files[disk.config + "/korvald.conf"] = "ftdi-batch = off\n";
    EXPECT_EQ(userSetting("ftdi-batch"), "off");

    EXPECT_EQ(findDataFile("pc-setup.htm"), "");
    disk.files["/usr/share/korvald-setup/pc-setup.htm"] = "<html></html>";
    EXPECT_EQ(findDataFile("pc-setup.htm"), "/usr/share/korvald-setup/pc-setup.htm");
    disk.files["/start/pc-setup.htm"] = "<html></html>";
    EXPECT_EQ(findDataFile("pc-setup.htm"), "pc-setup.htm");

    std::string text, reason;
    disk.files["/picked/a.ksettings"] = "korvald-settings 1\n";
    ASSERT_TRUE(readSettingsFileText("/picked/a.ksettings", text, reason)) << reason;
    EXPECT_EQ(text, "korvald-settings 1\n");
    disk.refusals["/picked/a.ksettings"] = FileRead::Folder;
    EXPECT_FALSE(readSettingsFileText("/picked/a.ksettings", text, reason));
    EXPECT_EQ(reason, "not a regular file");
}

// A program that installed neither fails where it touches a file, with the reason, and nowhere
// else: the defaults hold, nothing is written, nothing crashes.
TEST_F(FileSeamTest, WithoutStoreOrPlacesNothingIsTouchedAndNothingBreaks) {
    platform().files = nullptr;
    platform().places = nullptr;
    testing::internal::CaptureStderr();
    recordStartDirectory();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "_getcwd error: no places installed\n");
    EXPECT_EQ(loadPortName(PortAccess::None), "COM2");
    EXPECT_EQ(savePortName("COM5"), 1);
    EXPECT_EQ(peekPortName(), "COM2");
    EXPECT_EQ(recordUpdatePath("/x/V4012-4013.upd"), 1);
    EXPECT_EQ(errorText(), "Open Error 'blsetup.cfg'!");

    std::string text, reason;
    EXPECT_FALSE(readSettingsFileText("a.ksettings", text, reason));
    EXPECT_EQ(reason, "no file store installed");
    std::string why;
    EXPECT_EQ(openUpdateFileForReading("V4012-4013.upd", &why), nullptr);
    EXPECT_EQ(why, "no file store installed");
    UpdateFileReader reader;
    EXPECT_EQ(openForProgramming(reader, "V4012-4013.upd", UpdateFileKind::Encoded),
              UpdateOpenResult::UpdateFileFailed);

    EXPECT_EQ(userConfigDir(), "");
    EXPECT_EQ(userSetting("ftdi-batch"), "");
    EXPECT_EQ(backupFolder(), "");
    const SettingsBackup backup = writeSettingsBackup(SettingsFile{}, 0);
    EXPECT_EQ(backup.outcome, SettingsBackup::Outcome::Failed);
    EXPECT_NE(backup.message.find("(no places installed)"), std::string::npos) << backup.message;
    EXPECT_EQ(findDataFile("pc-setup.htm"), "");
    EXPECT_EQ(fileStore().readWhole("anything").reason, "no file store installed");
}

// A load the user declines removes the backup it made, through the store that made it.
class FileSeamLoadTest : public MainSettingsFixture {
  protected:
    void SetUp() override {
        MainSettingsFixture::SetUp();
        platform().files = &disk;
        platform().places = &disk;
    }
    MemoryDisk disk;
};

TEST_F(FileSeamLoadTest, ADeclinedLoadRemovesItsBackupFromTheStore) {
    disk.files["/picked/changed.ksettings"] =
        testutil::readFile(std::string(KORVALD_TEST_DATA) + "/settings/changed.ksettings");
    inWindow([&] {
        readDefault();
        dialogs.fileChoices.push_back("/picked/changed.ksettings");
        dialogs.answers.push_back(kAnswerCancel);
        loadSettingsFile(main);
    });
    ASSERT_EQ(disk.removed.size(), 1u);
    const std::string backup = disk.removed[0];
    EXPECT_EQ(backup.rfind(disk.state + "/backups/", 0), 0u) << backup;
    EXPECT_EQ(disk.files.count(backup), 0u);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].detail.find(backup), dialogs.boxes[0].detail.size() - backup.size())
        << dialogs.boxes[0].detail;
    EXPECT_TRUE(writes.empty());
}

} // namespace
} // namespace korvald
