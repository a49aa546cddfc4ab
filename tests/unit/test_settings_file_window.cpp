/*
 * Checks the text of the question asked before settings differences are written, the file store's
 * replacement of a file as a whole, and two loads from the window that stop early. The text tests
 * compare plain strings. The store tests work in a temporary folder of their own and afterwards
 * compare its listing, so that a leftover file shows as well as wrong content. The window tests
 * queue a file choice and an answer before calling loadSettingsFile, then look at the boxes shown
 * and at the simulated controller's cells.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "posix/posix_file_store.h"
#include "settings/settings_file.h"
#include "settings/settings_file_window.h"
#include "test_files.h"
#include "test_main_fixture.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;

// Numbering starts at 1, so "cell 31:" is the first line past the thirty that the question may
// show.
std::vector<std::string> numbered(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i <= n; ++i) {
        out.push_back("cell " + std::to_string(i) + ": 0x00 -> 0x01");
    }
    return out;
}

// Counts line breaks plus one, because the question ends without a break: "a\nb" counts 2, and an
// empty text counts 1.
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
    // The cases sit on both sides of the limit. Thirty differences fit and need no counting line,
    // 31 show 30 and count 1, and 85 show 30 and count 55.
    const Case cases[] = {
        {1, 1, "cell 1: 0x00 -> 0x01"},
        {30, 30, "cell 30: 0x00 -> 0x01"},
        {31, 30, "... and 1 more"},
        {85, 30, "... and 55 more"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> d = numbered(c.differences);
        std::string text = loadQuestion("a.ksettings", {}, d);
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        // With no warnings, the differences follow the name after a single blank line.
        EXPECT_EQ(text.rfind("a.ksettings\n\ncell 1: 0x00 -> 0x01\n", 0), 0u) << text;
        std::string end = std::string("\n") + c.tail + "\n\nWrite these differences?";
        // Must stop the test if the text is too short: the unsigned subtraction below would wrap
        // to a huge position and substr would throw.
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

// A uniquely named folder that lives as long as the object. The destructor removes it with its
// contents, also when an ASSERT returns from the test early.
struct Folder {
    Folder() {
        // mkdtemp writes the unique name over the six X's in place, so it needs a modifiable
        // string and not a temporary constant.
        std::string pattern = (fs::temp_directory_path() / "korvald-save-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path); }
    // Lists one level only, so the contents of a subfolder need a call of their own, as in
    // names("real"). The default argument lists the folder itself.
    std::vector<std::string> names(const fs::path& under = {}) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path / under)) {
            out.push_back(e.path().filename().string());
        }
        // A directory iterator promises no order; without sorting, the comparisons with fixed
        // lists would depend on the file system.
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path path;
};

// Follows symbolic links and so describes the file at their end. A failed call is recorded without
// ending the test, and the caller then gets a zeroed struct.
struct stat statOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

TEST(ReplaceFile, WritesTheWholeTextUnderTheUsualRights) {
    Folder dir;
    const fs::path target = dir.path / "a.ksettings";
    std::string reason;
    // The mask belongs to the whole process. Fixing it makes the rights of a new file predictable,
    // 0666 without 022 being 0644, and the old mask is put back further down.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(posixFileStore().replaceWith(target.string(), "first\n", reason)) << reason;
    EXPECT_EQ(testutil::readFile(target), "first\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A second save replaces the file whole, a longer text and a shorter one alike.
    std::string longer(5000, 'x');
    ASSERT_TRUE(posixFileStore().replaceWith(target.string(), longer, reason)) << reason;
    EXPECT_EQ(testutil::readFile(target), longer);
    ASSERT_TRUE(posixFileStore().replaceWith(target.string(), "short\n", reason)) << reason;
    // Six bytes after 5000: a tail left over from the longer text would fail here.
    EXPECT_EQ(testutil::readFile(target), "short\n");
    ::umask(mask);
    // The list is exact, so a temporary file left beside the target would fail this.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.ksettings"});
}

// A save that fails leaves neither a half file nor its temporary one, and what was there stays.
TEST(ReplaceFile, FailureLeavesNoFileBehind) {
    Folder dir;
    fs::create_directory(dir.path / "taken.ksettings");
    // The file inside gives the last check something to find: the folder must survive with its
    // contents, not just its name.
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
        EXPECT_FALSE(posixFileStore().replaceWith(c.target.string(), "text\n", reason)) << c.target;
        // The expected texts are the system's own messages for EISDIR and ENOENT, so the store has
        // to pass the cause on unchanged.
        EXPECT_EQ(reason, c.reason) << c.target;
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taken.ksettings"});
    EXPECT_EQ(testutil::readFile(dir.path / "taken.ksettings" / "keep"), "k");
}

// What a save must not replace is refused with its reason and stays as it was: a FIFO, a device
// (through a link), a file the user may not write, a file of two names.
TEST(ReplaceFile, RefusesWhatItMustNotReplace) {
    Folder dir;
    const fs::path fifo = dir.path / "pipe.ksettings";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const fs::path device = dir.path / "null.ksettings";
    fs::create_symlink("/dev/null", device);
    const fs::path readOnly = dir.path / "kept.ksettings";
    testutil::writeFile(readOnly, "kept\n");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    const fs::path shared = dir.path / "twice.ksettings";
    testutil::writeFile(shared, "twice\n");
    // Putting a new file in place under one name would leave the other name on the old content,
    // which is why two names are a ground for refusal.
    fs::create_hard_link(shared, dir.path / "other-name");
    // Taken once the setup is complete, so the comparison after the loop shows that the refusals
    // neither added nor removed a name.
    const std::vector<std::string> before = dir.names();

    const std::pair<fs::path, std::string> cases[] = {
        {fifo, "not a regular file"},
        {device, "not a regular file"},
        {readOnly, "read-only file; "},
        {shared, "the file has 2 names (hard links)"},
    };
    for (const auto& [target, wanted] : cases) {
        std::string reason;
        EXPECT_FALSE(posixFileStore().replaceWith(target.string(), "new\n", reason)) << target;
        // Only the beginning is compared, since a reason may go on after it, as the trailing "; "
        // of the read-only case shows.
        EXPECT_EQ(reason.rfind(wanted, 0), 0u) << target << ": " << reason;
    }
    EXPECT_EQ(dir.names(), before);
    // symlink_status looks at the name itself without following a link, and nothing opens the
    // FIFO, which could block.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_EQ(fs::read_symlink(device), "/dev/null");
    EXPECT_EQ(testutil::readFile(readOnly), "kept\n");
    EXPECT_EQ(statOf(readOnly).st_mode & 0777, 0444u);
    EXPECT_EQ(testutil::readFile(shared), "twice\n");
    // Equal content alone would not prove that the two names still share one file; the same inode
    // number does.
    EXPECT_EQ(statOf(shared).st_ino, statOf(dir.path / "other-name").st_ino);
}

// A save over a symbolic link writes the file the link names and keeps the link; a replaced
// file keeps its rights and, where the system lets us give it, its owner.
TEST(ReplaceFile, KeepsLinksRightsAndOwner) {
    Folder dir;
    fs::create_directory(dir.path / "real");
    const fs::path real = dir.path / "real" / "a.ksettings";
    testutil::writeFile(real, "old\n");
    fs::create_symlink("real/a.ksettings", dir.path / "link.ksettings");
    // Two links in a row, chain to link to real/a.ksettings, so a save that resolved just the
    // first would replace the second link with a file.
    fs::create_symlink("link.ksettings", dir.path / "chain.ksettings");
    // The target does not exist yet. The save has to create it in "real", where the link points,
    // and not beside the link.
    fs::create_symlink("real/new.ksettings", dir.path / "dangling.ksettings");
    const mode_t mask = ::umask(022);
    std::string reason;
    // None of these modes is the 0644 a new file would get, and 0664 holds a group write bit that
    // the mask 022 would strip. The rights must therefore be taken from the old file.
    for (mode_t mode : {0600, 0640, 0664}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(real.c_str(), mode), 0);
        // The number is printed in decimal, 0600 giving "text 384", so the content differs in each
        // round and a save that did nothing would be noticed.
        const std::string text = "text " + std::to_string(mode) + "\n";
        ASSERT_TRUE(
            posixFileStore().replaceWith((dir.path / "chain.ksettings").string(), text, reason))
            << reason;
        EXPECT_EQ(testutil::readFile(real), text);
        EXPECT_EQ(statOf(real).st_mode & 0777, mode);
    }
    ASSERT_TRUE(
        posixFileStore().replaceWith((dir.path / "dangling.ksettings").string(), "new\n", reason))
        << reason;
    EXPECT_EQ(testutil::readFile(dir.path / "real" / "new.ksettings"), "new\n");
    EXPECT_EQ(statOf(dir.path / "real" / "new.ksettings").st_mode & 0777, 0644u);
    // Giving a file to another user takes root's rights, so the owner is checked only then. The
    // two ids need not belong to existing accounts.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(real.c_str(), 1234, 5678), 0);
        ASSERT_TRUE(posixFileStore().replaceWith(real.string(), "owned\n", reason)) << reason;
        EXPECT_EQ(statOf(real).st_uid, 1234u);
        EXPECT_EQ(statOf(real).st_gid, 5678u);
    }
    ::umask(mask);
    for (const char* link : {"link.ksettings", "chain.ksettings", "dangling.ksettings"}) {
        EXPECT_TRUE(fs::is_symlink(dir.path / link)) << link;
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"chain.ksettings", "dangling.ksettings",
                                                     "link.ksettings", "real"}));
    EXPECT_EQ(dir.names("real"), (std::vector<std::string>{"a.ksettings", "new.ksettings"}));
}

// The temporary file's name fits wherever the target's does.
TEST(ReplaceFile, AFileNameOfTheLongestLengthIsSaved) {
    Folder dir;
    // Filler and ending together make 255 bytes, the usual limit for one name. A temporary name
    // formed by adding to the target's would be too long.
    const std::string name =
        std::string(255 - std::string(kSettingsFileEnding).size(), 'n') + kSettingsFileEnding;
    // The first round creates the file and the second replaces it, so both ways have to cope with
    // the long name.
    for (const char* text : {"first\n", "second\n"}) {
        std::string reason;
        ASSERT_TRUE(posixFileStore().replaceWith((dir.path / name).string(), text, reason))
            << reason;
        EXPECT_EQ(testutil::readFile(dir.path / name), text);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{name});
}

using SettingsFileWindowTest = MainSettingsFixture;

// The port lost while "Load Settings..." writes: the port's box also says how far the load came,
// and nothing may be written from the fields until the next Read.
TEST_F(SettingsFileWindowTest, ALoadCutShortByALostPortSaysWhatItWrote) {
    const std::string file = std::string(KORVALD_TEST_DATA) + "/settings/changed.ksettings";
    // A budget of line calls too large to run out; what is missing from it later is the number of
    // calls spent.
    constexpr long kPlenty = 1L << 40;
    std::vector<long> stored; // the line calls spent when each cell is stored
    world.controller.onEvent = [&](const sim::SimEvent& e) {
        if (e.kind == sim::SimEvent::CellWrite) {
            stored.push_back(kPlenty - world.serialCallsBeforeLoss);
        }
    };
    const auto controller = world.controller.eeprom;
    // Starts from the same cells every time, so the second load meets the same five differences as
    // the first. The budget is set after the Read and so counts the load's calls alone.
    auto load = [&](long callsBeforeLoss) {
        world.controller.eeprom = controller;
        forget();
        readDefault();
        stored.clear();
        dialogs.fileChoices.push_back(file);
        dialogs.answers.push_back(kAnswerOk);
        world.serialCallsBeforeLoss = callsBeforeLoss;
        loadSettingsFile(main);
    };
    inWindow([&] {
        load(kPlenty);
        ASSERT_EQ(stored.size(), 5u);
        ASSERT_EQ(dialogs.boxes.size(), 1u); // the question
        // The first load ran to its end only to measure. Halfway between the second and third
        // stored cells the port is lost with two written: had they been stored after 100 and 140
        // calls, the budget would be 120.
        const long between = (stored[1] + stored[2]) / 2;
        // Takes the measuring run's budget away before load() does its Read.
        world.serialCallsBeforeLoss = -1;
        load(between);
        EXPECT_EQ(boxTexts().back(),
                  "Error|COM-Init-Error!\n\n2 of 5 cells were written (cells 09, 08); load the "
                  "file again to finish, or load a saved copy to undo");
        EXPECT_FALSE(enabled(mainids::kWrite));
        world.serialCallsBeforeLoss = -1;
    });
}

// The backup named under the question removed while the question stood: the load stops before
// its first write, and says why and what to do.
TEST_F(SettingsFileWindowTest, ALoadWhoseBackupIsGoneWritesNothing) {
    const std::string file = std::string(KORVALD_TEST_DATA) + "/settings/changed.ksettings";
    const std::string backupLead = "backup of the settings: ";
    std::string backup;
    // Runs for the transcript line of a box and relies on that box being in dialogs.boxes already.
    // The line is tested first, so back() is reached only for a box.
    dialogs.transcript = [&](const std::string& line) {
        if (line.rfind("box title=\"Warning!\"", 0) == 0 &&
            dialogs.boxes.back().detail.rfind(backupLead, 0) == 0) {
            // What follows the lead text is the path; it is kept because the expected message
            // names it.
            backup = dialogs.boxes.back().detail.substr(backupLead.size());
            fs::remove(backup);
        }
    };
    inWindow([&] {
        readDefault();
        const auto controller = world.controller.eeprom;
        dialogs.fileChoices.push_back(file);
        dialogs.answers.push_back(kAnswerOk);
        loadSettingsFile(main);
        // Proves that the hook found the backup and removed it. A failure here leaves only the
        // lambda, so the hook is still cleared below.
        ASSERT_FALSE(backup.empty());
        // The question, then the message that the backup is gone.
        ASSERT_EQ(dialogs.boxes.size(), 2u);
        EXPECT_EQ(dialogs.boxes[1].text,
                  "The backup " + backup +
                      " is gone; nothing was written to the controller. Start again to make a "
                      "new one.");
        EXPECT_TRUE(writes.empty());
        EXPECT_EQ(world.controller.eeprom, controller);
    });
    // The hook refers to local variables of this test, so it must not outlive them in the
    // fixture's dialogs.
    dialogs.transcript = nullptr;
}

} // namespace
} // namespace korvald
