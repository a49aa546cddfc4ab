/*
 * Checks the settings file by its exact bytes: a fixture puts each test in its own temporary start
 * directory, tests write raw bytes, call the load and save functions, then compare the whole file,
 * the held values and the recorded dialogs. The file is a fixed layout addressed by offset: port
 * name at 0, a line end at 30, the update path at 64, motor items from 256. Writes replace bytes
 * in place and don't shorten the file, so old tails are part of the expected results. The held
 * values and the start directory live in shared session state, which is reset around each test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "link/line_driver.h"
#include "platform/platform.h"
#include "real_disk.h"
#include "ui/config_file.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;

// Records message boxes and field texts; everything else does nothing.
struct RecordingDialogs : DialogServices {
    // One recorded call of messageBox. The owner is kept because the tests require it to be
    // kNoWindow even when a window was passed to the operation.
    struct Box {
        Win owner;
        std::string text;
        std::string title;
        MessageButtons buttons;
    };
    // One recorded setText call, used to see whether an entry field was reset and to which text.
    struct FieldText {
        Win window;
        int id;
        std::string text;
    };
    // Boxes in the order they were shown. Tests that loop over cases clear this first, so a count
    // refers to one case only.
    std::vector<Box> boxes;
    std::vector<FieldText> texts;

    int runModal(const WindowTemplate&, Win, WindowLogic&) override { return 0; }
    void endWindow(Win, int) override {}
    void setText(Win w, int id, const std::string& text) override {
        texts.push_back({w, id, text});
    }
    std::string text(Win, int) override { return {}; }
    void setEnabled(Win, int, bool) override {}
    bool isEnabled(Win, int) override { return false; }
    void setChecked(Win, int, bool) override {}
    bool isChecked(Win, int) override { return false; }
    void setVisible(Win, int, bool) override {}
    void addListEntry(Win, int, const std::string&) override {}
    void setListSelection(Win, int, int) override {}
    int listSelection(Win, int) override { return -1; }
    void setStatusTip(Win, int, const std::string&) override {}
    int messageBox(Win owner, const std::string& text, const std::string& title,
                   MessageButtons buttons) override {
        boxes.push_back({owner, text, title, buttons});
        // Answers at once, so an operation that reports an error runs on to its return value
        // instead of waiting for a user.
        return kAnswerOk;
    }
    void beep() override {}
    void repaint(Win) override {}
    bool chooseOpenFile(Win, const std::string&, const std::string&, std::string&) override {
        return false;
    }
    bool chooseSaveFile(Win, const std::string&, const std::string&, const std::string&,
                        std::string&) override {
        return false;
    }
    void shellOpen(const std::string&) override {}
};

// Arbitrary but distinct values handed to saveMotorGear. A field reset must arrive with exactly
// this window and this id, so a swapped or dropped argument shows up.
constexpr Win kWindow = 7;
constexpr int kGearField = 1234;

// NUL bytes need a counted string: a literal such as "\0\0" converted to std::string would end at
// its first NUL and come out empty.
std::string zeros(std::size_t n) {
    return std::string(n, '\0');
}

// The motor items as stored from offset 256.
std::string motorItems(const std::string& poles, const std::string& ratio) {
    // With a two-character pole item the ratio starts at offset 260: " 6" fills 256 and 257, two
    // NULs fill 258 and 259, "4.00" fills 260 to 263 and the closing NUL sits at 264. That makes 9
    // bytes here and 265 for the file. A longer ratio moves only the closing NUL.
    return poles + zeros(2) + ratio + zeros(1);
}

// A file of the full layout: port name, line end, path, motor items.
std::string fullFile() {
    // The 4 name bytes and 26 filler bytes put the line end at 30 and 31, and the 32 bytes of 'b'
    // put the path at 64. The different letters tell which gap was overwritten when a comparison
    // fails.
    std::string bytes = "COM3" + std::string(26, 'a') + "\r\n" + std::string(32, 'b');
    // The path takes 13 bytes, its NUL 1 and the padding 20, so this block covers 64 to 97. The
    // 'c' filler begins at 98.
    bytes += "/old/path.upd" + zeros(1) + std::string(20, ' ');
    // Pads by what is still missing up to 256, so the motor items stay at their offset if the path
    // above is changed. The text before it must not exceed 256 bytes, or the unsigned difference
    // wraps around.
    bytes += std::string(256 - bytes.size(), 'c');
    return bytes + motorItems(" 6", "4.00");
}

// Root passes permission checks, so the read-only cases would open the file anyway and test
// nothing.
bool runningAsRoot() {
    return ::geteuid() == 0;
}

// Each test runs in a fresh temporary start directory and puts the working directory back.
class ConfigFileTest : public ::testing::Test {
  protected:
    // First, so that it is there until every other member is gone.
    testutil::RealDisk disk_;

    void SetUp() override {
        previousDirectory_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "korvald-cfg-XXXXXX").string();
        // mkdtemp replaces the X characters inside the string's own buffer, so the string must be
        // writable and becomes the real directory name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // The working directory has to change before recordStartDirectory below, which takes the
        // current directory as the one that later operations return to.
        fs::current_path(dir_);
        previousDialogs_ = platform().dialogs;
        platform().dialogs = &dialogs_;
        // Reset before recording: the start directory belongs to the state that a reset sets back.
        resetSession();
        recordStartDirectory();
    }

    void TearDown() override {
        // Leave the temporary directory first, since it is about to be removed.
        fs::current_path(previousDirectory_);
        // The recorder is a member of this fixture and dies with it, so the platform must not keep
        // pointing to it.
        platform().dialogs = previousDialogs_;
        resetSession();
        if (!dir_.empty()) {
            // A test may have taken the write permission from the directory, and without it the
            // entries inside could not be deleted.
            fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
            fs::remove_all(dir_);
        }
    }

    fs::path file() const { return dir_ / kConfigFileName; }

    void writeFile(const std::string& bytes) const {
        // Binary mode and a sized string keep NULs and "\r\n" as given. The stream closes on
        // return, so the bytes are in the file before the tested code opens it.
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    std::string readFile() const {
        // A missing file reads as an empty string, just like an empty one. Tests that care about
        // the difference ask fs::exists as well.
        std::ifstream in(file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The file's place is taken by a directory: it can be neither opened for update nor created,
    // whoever runs the test.
    void makeUnopenable() const { fs::create_directory(file()); }

    RecordingDialogs dialogs_;
    fs::path dir_;
    fs::path previousDirectory_;
    DialogServices* previousDialogs_ = nullptr;
};

// ---- Start-up and end: the port name ---------------------------------------------------------

TEST_F(ConfigFileTest, FirstStartCreatesTheFileWithTheDefaultPort) {
    const std::pair<PortAccess, const char*> cases[] = {
        {PortAccess::Driver, "0378"},
        {PortAccess::Direct, "0378"},
        {PortAccess::None, "COM2"},
    };
    for (const auto& [access, name] : cases) {
        // Removing the file makes each access kind a first start; otherwise the second case would
        // read the name stored by the first.
        fs::remove(file());
        EXPECT_EQ(loadPortName(access), name);
        // Exactly the four name characters are stored, with no NUL or line end after them.
        EXPECT_EQ(readFile(), name);
    }
}

TEST_F(ConfigFileTest, StoredPortNamesAreNormalisedAndWrittenBack) {
    struct Case {
        std::string stored;
        PortAccess access;
        std::string name;
        std::string after;
    };
    // At most four bytes are read, and a line end or NUL ends the name earlier: "COM12345" gives
    // "COM1". Without port access, "0378", "03BC" and an empty name become "COM2". The write
    // covers only the name's own length, so "03BC" plus four NULs becomes "COM2" plus the same
    // four NULs, and "CO" leaves "\r\nxyz" behind it.
    const Case cases[] = {
        {"COM7", PortAccess::None, "COM7", "COM7"},
        {"0278", PortAccess::Driver, "0278", "0278"},
        {"0378", PortAccess::None, "COM2", "COM2"},
        {"03BC" + zeros(4), PortAccess::None, "COM2", "COM2" + zeros(4)},
        {"", PortAccess::Driver, "", ""}, // nothing selected, nothing written
        {"", PortAccess::None, "COM2", "COM2"},
        {"CO\r\nxyz", PortAccess::None, "CO", "CO\r\nxyz"}, // the line end ends the name
        {"C\nM5", PortAccess::Driver, "C", "C\nM5"},
        {zeros(4), PortAccess::Driver, "", zeros(4)},
        {"COM12345", PortAccess::None, "COM1", "COM12345"},
    };
    for (const Case& c : cases) {
        writeFile(c.stored);
        EXPECT_EQ(loadPortName(c.access), c.name) << c.stored;
        EXPECT_EQ(readFile(), c.after) << c.stored;
    }
}

TEST_F(ConfigFileTest, PortNameIsRewrittenInPlace) {
    writeFile(fullFile());
    EXPECT_EQ(loadPortName(PortAccess::None), "COM3");
    // Loading writes the name back too, so an unchanged name must leave the rest of a full file as
    // it was.
    EXPECT_EQ(readFile(), fullFile());

    std::string expected = fullFile();
    expected.replace(0, 4, "0278");
    EXPECT_EQ(savePortName("0278"), 0);
    EXPECT_EQ(readFile(), expected);
}

TEST_F(ConfigFileTest, SavingReturnsToTheStartDirectory) {
    writeFile("COM2");
    fs::create_directory("elsewhere");
    fs::current_path("elsewhere"); // as the open-file dialog may leave it
    EXPECT_EQ(savePortName("0378"), 0);
    EXPECT_EQ(readFile(), "0378");
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / kConfigFileName));
    // The change of directory is lasting: the save leaves the process in the start directory and
    // does not go back to "elsewhere".
    EXPECT_EQ(fs::current_path(), dir_);
}

TEST_F(ConfigFileTest, SavingNeverCreatesTheFile) {
    // Unlike loadPortName, which creates a missing file, the save only updates one. The failure
    // shows in the return value alone, without a box.
    EXPECT_EQ(savePortName("COM4"), 1);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(dialogs_.boxes.empty());
}

TEST_F(ConfigFileTest, SavingWritesOnlyThePortItem) {
    writeFile(fullFile());
    // Only the first four characters go to the file. Writing all eight would run into the bytes
    // after the port item.
    EXPECT_EQ(savePortName("COM12345"), 0);
    std::string expected = fullFile();
    expected.replace(0, 4, "COM1");
    EXPECT_EQ(readFile(), expected);
}

// ---- A file that can be neither opened nor created ---------------------------------------------

TEST_F(ConfigFileTest, UnopenableFileKeepsDefaultsAndNothingFails) {
    makeUnopenable();
    EXPECT_EQ(loadPortName(PortAccess::Driver), "0378");
    EXPECT_EQ(loadPortName(PortAccess::None), "COM2");
    EXPECT_EQ(savePortName("COM2"), 1);
    EXPECT_TRUE(dialogs_.boxes.empty());
    // The directory in the file's place is still there, so no operation removed it to make room.
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(ConfigFileTest, ReadOnlyFileKeepsTheDefaultPort) {
    if (runningAsRoot()) {
        GTEST_SKIP() << "permission bits do not bind root; the unopenable case covers the path";
    }
    writeFile("COM5");
    fs::permissions(file(), fs::perms::owner_read, fs::perm_options::replace);
    // The stored "COM5" could be read, but the load opens the file for reading and writing at
    // once. That open fails, so the default for the access kind is used.
    EXPECT_EQ(loadPortName(PortAccess::Driver), "0378");
    EXPECT_EQ(savePortName("COM2"), 1);
    EXPECT_EQ(readFile(), "COM5");
}

TEST_F(ConfigFileTest, ReadOnlyDirectoryKeepsTheDefaultPort) {
    if (runningAsRoot()) {
        GTEST_SKIP() << "permission bits do not bind root; the unopenable case covers the path";
    }
    // Read and execute still let the process enter and list the directory; only creating the file
    // in it fails.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    EXPECT_EQ(loadPortName(PortAccess::None), "COM2");
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConfigFileTest, UnopenableFileIsReportedByTheMotorOperations) {
    makeUnopenable();
    MotorGearData held = loadMotorGear();
    EXPECT_EQ(held.poleCount, 2);
    EXPECT_EQ(held.gearRatio, 1.0f);
    EXPECT_EQ(saveMotorGear("4", "2", kWindow, kGearField), 1);
    // The two motor calls account for both boxes, and recordUpdatePath further down adds none: it
    // leaves its message in errorText instead.
    ASSERT_EQ(dialogs_.boxes.size(), 2u);
    for (const auto& box : dialogs_.boxes) {
        EXPECT_EQ(box.text, "open error 'blsetup.cfg'");
        EXPECT_EQ(box.title, "Error!");
        EXPECT_EQ(box.owner, kNoWindow);
        EXPECT_EQ(box.buttons, MessageButtons::Ok);
    }
    // A count that passed the checks is held even though it could not be stored.
    EXPECT_EQ(motorGearData().poleCount, 4);

    EXPECT_EQ(recordUpdatePath("/x/fw.upd"), 1);
    EXPECT_EQ(errorText(), "Open Error 'blsetup.cfg'!");
    EXPECT_EQ(dialogs_.boxes.size(), 2u); // the update does not show it
}

TEST_F(ConfigFileTest, FailedWritesAreNotReportedAsSuccess) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    fs::create_symlink("/dev/full", file()); // opens, reads zeros, refuses every write
    EXPECT_EQ(savePortName("COM2"), 1);
    EXPECT_EQ(recordUpdatePath("/x/fw.upd"), 1);
    EXPECT_EQ(loadMotorGear().poleCount, 2);
    EXPECT_EQ(saveMotorGear("4", "2", kWindow, kGearField), 1);
    ASSERT_EQ(dialogs_.boxes.size(), 2u);
    EXPECT_EQ(dialogs_.boxes[1].text, "open error 'blsetup.cfg'");
}

// ---- The start directory ---------------------------------------------------------------------

TEST_F(ConfigFileTest, LostWorkingDirectoryIsReportedOnStandardError) {
    fs::create_directory("gone");
    fs::current_path("gone");
    // Linux lets a process remove its own working directory. After that the system can no longer
    // name it, which is the failure wanted here.
    fs::remove(dir_ / "gone");
    testing::internal::CaptureStderr();
    recordStartDirectory();
    std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 matches only at the start of the text, so this means "begins with".
    EXPECT_EQ(err.rfind("_getcwd error", 0), 0u) << err;
    EXPECT_GT(err.size(), std::string("_getcwd error").size() + 2) << "the system's text follows";
    EXPECT_TRUE(configFile().startDirectory.empty());
    // Later operations then stay where they are.
    EXPECT_EQ(savePortName("COM2"), 1);
}

// ---- The update path -------------------------------------------------------------------------

TEST_F(ConfigFileTest, UpdatePathIsWrittenAtItsOffsets) {
    writeFile(fullFile());
    const std::string path = "/a/fw12.upd"; // 11 characters
    EXPECT_EQ(recordUpdatePath(path), 0);
    std::string expected = fullFile();
    expected.replace(30, 2, "\r\n");
    // The new block is 11 path bytes, 1 NUL and 20 spaces, so it covers 64 to 95.
    expected.replace(64, 32, path + zeros(1) + std::string(20, ' '));
    std::string after = readFile();
    EXPECT_EQ(after, expected);
    EXPECT_EQ(after.substr(32, 32), std::string(32, 'b'));
    // The old block reached 97, two bytes further than the new one. Its last two spaces therefore
    // remain at 96 and 97, followed by the filler.
    EXPECT_EQ(after.substr(96, 4), "  cc"); // the old path's tail stays
}

TEST_F(ConfigFileTest, UpdatePathExtendsAShortFileWithZeros) {
    writeFile("COM2");
    EXPECT_EQ(recordUpdatePath("p.upd"), 0);
    // Both gaps, 4 to 29 and 32 to 63, come out as NULs because the writes go to fixed offsets
    // past the old end. The line end at 30 is written even when the file was shorter than that.
    std::string expected =
        "COM2" + zeros(26) + "\r\n" + zeros(32) + "p.upd" + zeros(1) + std::string(20, ' ');
    EXPECT_EQ(readFile(), expected);
}

TEST_F(ConfigFileTest, UpdatePathThatWouldReachTheMotorItemsIsNotRecorded) {
    writeFile(fullFile());
    // 64 + 172 + 1 + 20 = 257, one byte into the pole count at 256. The path is refused whole,
    // before the line end or anything else is written.
    EXPECT_EQ(recordUpdatePath(std::string(172, 'p')), 1);
    EXPECT_EQ(readFile(), fullFile());

    EXPECT_EQ(recordUpdatePath(std::string(171, 'p')), 0); // the longest that fits
    // With 171 characters the NUL and the 20 spaces end at 255, directly before the motor items.
    std::string after = readFile();
    EXPECT_EQ(after.substr(64, 192), std::string(171, 'p') + zeros(1) + std::string(20, ' '));
    EXPECT_EQ(after.substr(256), motorItems(" 6", "4.00"));
}

TEST_F(ConfigFileTest, RecordingReturnsToTheStartDirectoryWhateverThePathsLength) {
    fs::create_directory("elsewhere");
    // The length one over the limit is refused, yet it must change the directory as well.
    // Otherwise a refused path would leave later operations in the directory the dialog chose.
    for (std::size_t length : {kMaxUpdatePathLength, kMaxUpdatePathLength + 1}) {
        writeFile("COM2");
        fs::current_path(dir_ / "elsewhere"); // as the open-file dialog leaves it
        EXPECT_EQ(recordUpdatePath(std::string(length, 'p')), length > kMaxUpdatePathLength ? 1 : 0)
            << length;
        EXPECT_EQ(fs::current_path(), dir_) << length;
        EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / kConfigFileName)) << length;
    }
}

// ---- Motor data ------------------------------------------------------------------------------

TEST_F(ConfigFileTest, HeldMotorDataStartUsable) {
    EXPECT_EQ(motorGearData().poleCount, 2);
    EXPECT_EQ(motorGearData().gearRatio, 1.0f);
    // Values unlike the defaults, so the checks below can pass only if a fresh ConfigFile sets
    // them back.
    motorGearData() = {10, 8.5f};
    configFile() = ConfigFile{};
    EXPECT_EQ(motorGearData().poleCount, 2);
    EXPECT_EQ(motorGearData().gearRatio, 1.0f);
}

TEST_F(ConfigFileTest, FirstLoadExtendsThePortFileTo265Bytes) {
    writeFile("0378");
    MotorGearData held = loadMotorGear();
    EXPECT_EQ(held.poleCount, 2);
    EXPECT_EQ(held.gearRatio, 1.0f);
    // The 4 name bytes and 252 NULs reach offset 256, and the 9 bytes of default motor items
    // follow.
    std::string expected = "0378" + zeros(252) + motorItems(" 2", "1.00");
    ASSERT_EQ(expected.size(), 265u);
    EXPECT_EQ(readFile(), expected);
    EXPECT_TRUE(dialogs_.boxes.empty());
}

TEST_F(ConfigFileTest, LoadTakesDefaultsForUnreadableItemsAndWritesTheStoredForm) {
    struct Case {
        std::string items; // from offset 256
        int poles;
        float ratio;
        std::string after;
    };
    // Each item is judged alone: "-2" with "2.50" gives the default count but keeps the ratio. A
    // ratio is read from at most 8 characters, so "12345678901" loads as 12345678. Loading accepts
    // the odd count 7, which a save refuses. Rewriting does not shorten the file: "3.456" becomes
    // "3.46" and a NUL, with the old closing NUL left over. In the "  2.5" row the new NUL lands
    // on the 5, so the old "\r\n9" stays behind it.
    const Case cases[] = {
        {motorItems("12", "8.50"), 12, 8.5f, motorItems("12", "8.50")},
        {motorItems(" 4", "3.456"), 4, 3.456f, motorItems(" 4", "3.46") + zeros(1)},
        {motorItems(" 0", "0.00"), 2, 1.0f, motorItems(" 2", "1.00")},
        {motorItems("ab", "abc"), 2, 1.0f, motorItems(" 2", "1.00")},
        {motorItems("-8", "-1.5"), 2, 1.0f, motorItems(" 2", "1.00")}, // negative: no number
        {motorItems("-2", "2.50"), 2, 2.5f, motorItems(" 2", "2.50")},
        {motorItems(" 4", "-0.01"), 4, 1.0f, motorItems(" 4", "1.00") + zeros(1)},
        {motorItems("-0", "-0"), 2, 1.0f, motorItems(" 2", "1.00")},
        {motorItems(" 7", "nan"), 7, 1.0f, motorItems(" 7", "1.00")},
        {motorItems("10", "inf"), 10, 1.0f, motorItems("10", "1.00")},
        {motorItems("10", "1e50"), 10, 1.0f, motorItems("10", "1.00")},
        {"6" + zeros(3) + "  2.5\r\n9" + zeros(1), 6, 2.5f,
         motorItems(" 6", "2.50") + "\r\n9" + zeros(1)},
        {"\n8" + zeros(2) + "12345678901" + zeros(1), 2, 12345678.0f,
         motorItems(" 2", "12345678.00")},
        {"", 2, 1.0f, motorItems(" 2", "1.00")},
    };
    for (const Case& c : cases) {
        // A new 256-byte prefix for each row, checked again afterwards, shows that a load touches
        // nothing in front of the motor items.
        writeFile(std::string(256, 'x') + c.items);
        MotorGearData held = loadMotorGear();
        EXPECT_EQ(held.poleCount, c.poles) << c.items;
        EXPECT_EQ(held.gearRatio, c.ratio) << c.items;
        EXPECT_EQ(motorGearData().poleCount, c.poles) << c.items;
        EXPECT_EQ(readFile(), std::string(256, 'x') + c.after) << c.items;
    }
    EXPECT_TRUE(dialogs_.boxes.empty());
}

TEST_F(ConfigFileTest, HeldRatioKeepsItsValueUntilTheNextLoad) {
    writeFile(std::string(256, '\0') + motorItems(" 2", "3.456"));
    // The first load holds the value as read, 3.456, and stores it with two decimals. Only the
    // second load sees the rounded 3.46.
    EXPECT_EQ(loadMotorGear().gearRatio, 3.456f);
    EXPECT_EQ(loadMotorGear().gearRatio, 3.46f);
}

TEST_F(ConfigFileTest, ShorterRatioEndsAtItsNul) {
    writeFile("COM2");
    EXPECT_EQ(saveMotorGear("2", "12.34", kWindow, kGearField), 0);
    EXPECT_EQ(saveMotorGear("2", "1.50", kWindow, kGearField), 0);
    // "12.34" and its NUL reached offset 265. "1.50" and its NUL end at 264, so the earlier NUL
    // remains as one extra byte.
    EXPECT_EQ(readFile(), "COM2" + zeros(252) + motorItems(" 2", "1.50") + zeros(1));
    // Drops the held values, so the ratio below must come from the file. The start directory goes
    // with them and has to be recorded again.
    configFile() = ConfigFile{};
    recordStartDirectory();
    EXPECT_EQ(loadMotorGear().gearRatio, 1.5f);
}

TEST_F(ConfigFileTest, SaveRefusesPoleCountsAndWritesNothing) {
    struct Case {
        const char* entry;
        const char* message;
    };
    // The order of the checks decides the message: "-3" is odd but is refused as not permitted,
    // and "100" is even but has too many digits. Text without a number counts like 0. Only the
    // first 9 characters are read, so "123456789012" is still simply a number above 99.
    const Case cases[] = {
        {"", "number of poles : not permited!"},
        {"abc", "number of poles : not permited!"},
        {"0", "number of poles : not permited!"},
        {"-4", "number of poles : not permited!"},  // would need a third character
        {"-12", "number of poles : not permited!"}, // and run into the separator
        {"-3", "number of poles : not permited!"},
        {"7", "number of poles : even!"},
        {"99", "number of poles : even!"},
        {"100", "number of poles: 2 digits max!"},
        {"123456789012", "number of poles: 2 digits max!"},
        {"         4", "number of poles : not permited!"}, // the 4 lies past 9 characters
    };
    writeFile(fullFile());
    for (const Case& c : cases) {
        // No entry in the table is 6, so a refused count that was held after all would show up
        // below.
        motorGearData() = {6, 4.0f};
        dialogs_.boxes.clear();
        // The ratio "2" is valid in each case, so the refusal can only come from the pole count.
        EXPECT_EQ(saveMotorGear(c.entry, "2", kWindow, kGearField), 1) << c.entry;
        ASSERT_EQ(dialogs_.boxes.size(), 1u) << c.entry;
        EXPECT_EQ(dialogs_.boxes[0].text, c.message) << c.entry;
        EXPECT_EQ(dialogs_.boxes[0].title, "Error!");
        EXPECT_EQ(dialogs_.boxes[0].owner, kNoWindow);
        EXPECT_EQ(readFile(), fullFile()) << c.entry;
        // The refused count is not held, so no speed is computed with it.
        EXPECT_EQ(motorGearData().poleCount, 6) << c.entry;
    }
    // A refused pole count does not touch the gear field; that reset belongs to an unusable ratio.
    EXPECT_TRUE(dialogs_.texts.empty());
}

TEST_F(ConfigFileTest, SaveStoresPoleCountAndRatio) {
    struct Case {
        const char* poles;
        const char* ratio;
        int heldPoles;
        float heldRatio;
        std::string items;
        bool fieldReset;
    };
    // A comma works as the decimal point, and 8 characters of the ratio count: "12.3456789" is
    // held as 12.34567 and stored as "12.35". The float nearest to 1.005 lies slightly below it,
    // so it is stored as "1.00". Zero, negative, non-numeric and overflowing ratios do not fail
    // the save: the ratio becomes 1 and the field is reset to show it.
    const Case cases[] = {
        {"12", "8.5", 12, 8.5f, motorItems("12", "8.50"), false},
        {"4", "2,5", 4, 2.5f, motorItems(" 4", "2.50"), false},
        {"  6", " 1,25", 6, 1.25f, motorItems(" 6", "1.25"), false},
        {"+98", "1.005", 98, 1.005f, motorItems("98", "1.00"), false},
        {"2", "0", 2, 1.0f, motorItems(" 2", "1.00"), true},
        {"2", "abc", 2, 1.0f, motorItems(" 2", "1.00"), true},
        {"2", "", 2, 1.0f, motorItems(" 2", "1.00"), true},
        {"2", "nan", 2, 1.0f, motorItems(" 2", "1.00"), true},
        {"2", "1e50", 2, 1.0f, motorItems(" 2", "1.00"), true},
        {"2", "-2,5", 2, 1.0f, motorItems(" 2", "1.00"), true}, // would load as no number
        {"2", "-0", 2, 1.0f, motorItems(" 2", "1.00"), true},
        {"2", "12.3456789", 2, 12.34567f, motorItems(" 2", "12.35"), false},
    };
    for (const Case& c : cases) {
        // Starts each row from the short file again, because a longer ratio from an earlier row
        // would leave its tail behind.
        writeFile("0378");
        dialogs_.texts.clear();
        EXPECT_EQ(saveMotorGear(c.poles, c.ratio, kWindow, kGearField), 0) << c.ratio;
        EXPECT_EQ(motorGearData().poleCount, c.heldPoles) << c.poles;
        EXPECT_EQ(motorGearData().gearRatio, c.heldRatio) << c.ratio;
        EXPECT_EQ(readFile(), "0378" + zeros(252) + c.items) << c.poles << " " << c.ratio;
        if (c.fieldReset) {
            ASSERT_EQ(dialogs_.texts.size(), 1u) << c.ratio;
            EXPECT_EQ(dialogs_.texts[0].window, kWindow);
            EXPECT_EQ(dialogs_.texts[0].id, kGearField);
            // The field gets its own form of the default, padded with three spaces, while the file
            // stores "1.00".
            EXPECT_EQ(dialogs_.texts[0].text, "   1");
        } else {
            EXPECT_TRUE(dialogs_.texts.empty()) << c.ratio;
        }
    }
    EXPECT_TRUE(dialogs_.boxes.empty());
}

TEST_F(ConfigFileTest, SaveReturnsToTheStartDirectory) {
    writeFile("COM2");
    fs::create_directory("elsewhere");
    fs::current_path("elsewhere");
    EXPECT_EQ(saveMotorGear("10", "8", kWindow, kGearField), 0);
    EXPECT_EQ(readFile(), "COM2" + zeros(252) + motorItems("10", "8.00"));
    // The save has returned to the start directory, so this relative path resolves again. The load
    // is then tried from the wrong directory in the same way.
    fs::current_path("elsewhere");
    MotorGearData held = loadMotorGear();
    EXPECT_EQ(held.poleCount, 10);
    EXPECT_EQ(held.gearRatio, 8.0f);
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / kConfigFileName));
}

// A link planted as "blsetup.cfg" is never followed: its target keeps its bytes, and every
// operation takes the file as one that cannot be opened.
TEST_F(ConfigFileTest, LinkInTheFilesPlaceIsNotFollowed) {
    const fs::path target = dir_ / "precious";
    // A dangling link is a case of its own: an open that creates files could follow it and make
    // the target, even where an open for update fails.
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling);
        fs::remove(target);
        // Removes the link itself and not what it points to, so the link can be made anew for the
        // second round.
        fs::remove(file());
        if (!dangling) {
            std::ofstream(target, std::ios::binary) << "keep me";
        }
        fs::create_symlink(target, file());
        dialogs_.boxes.clear();
        // Clears the text of the first round, so the message checked below must come from this
        // round.
        errorText().clear();

        EXPECT_EQ(loadPortName(PortAccess::None), "COM2");
        EXPECT_EQ(savePortName("COM5"), 1);
        EXPECT_EQ(recordUpdatePath("/x/V4012-4013.upd"), 1);
        EXPECT_EQ(errorText(), "Open Error 'blsetup.cfg'!");
        loadMotorGear();
        EXPECT_EQ(saveMotorGear("4", "2", kWindow, kGearField), 1);
        ASSERT_EQ(dialogs_.boxes.size(), 2u);
        for (const auto& box : dialogs_.boxes) {
            EXPECT_EQ(box.text, "open error 'blsetup.cfg'");
        }
        // The link must still be a link: replacing it with a regular file would also count as
        // changing what was found there.
        EXPECT_TRUE(fs::is_symlink(file()));
        if (dangling) {
            EXPECT_FALSE(fs::exists(target));
        } else {
            std::ifstream in(target, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
        }
    }
}

} // namespace
} // namespace korvald
