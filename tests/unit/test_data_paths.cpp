// Finding the help page: the start directory first, then the data directory of the installation
// the program belongs to, found from the program's path.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/data_paths.h"
#include "platform/platform.h"
#include "posix/posix_file_store.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;

// The cases pin a purely textual rule: the part before the last slash is kept and
// "/../share/korvald-setup" is appended, with nothing resolved or normalised. "/korvald-setup"
// therefore keeps an empty folder part and gives "/../share/korvald-setup", while a name without a
// slash gives the empty string, meaning no installation is known.
TEST(DataPaths, InstalledDataDirIsBesideTheProgramsFolder) {
    struct Case {
        const char* exe;
        const char* dir;
    } cases[] = {
        {"/usr/bin/korvald-setup", "/usr/bin/../share/korvald-setup"},
        {"/opt/k/bin/korvald-script", "/opt/k/bin/../share/korvald-setup"},
        {"unpacked/usr/bin/korvald-setup", "unpacked/usr/bin/../share/korvald-setup"},
        {"/korvald-setup", "/../share/korvald-setup"},
        {"korvald-setup", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(installedDataDir(c.exe), c.dir) << c.exe;
    }
}

TEST(DataPaths, ExecutablePathIsThisProgram) {
    const std::string exe = executablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    EXPECT_EQ(fs::path(exe).filename(), "korvald_unit_tests");
    // Compares the file itself, not the spelling of its path, so a symbolic link on the way to the
    // test program does no harm.
    EXPECT_TRUE(fs::equivalent(exe, "/proc/self/exe"));
}

TEST(DataPaths, ThePosixDataFoldersAreTheWorkingFolderThenTheInstallation) {
    // The empty string stands for the working folder: a name searched there stays bare, with no
    // slash put before it.
    const std::vector<std::string> want = {"", installedDataDir(executablePath())};
    EXPECT_EQ(posixPlaces().dataFolders(), want);
}

// The data folders the program at `exe` has, as the POSIX places give them for the running one.
struct PlacesOfAProgram : Places {
    explicit PlacesOfAProgram(std::string exe) : exe_(std::move(exe)) {}
    // The search needs only dataFolders() from these places; the other members refuse or answer
    // with nothing.
    bool workingFolder(std::string&, std::string&) override { return false; }
    bool enterFolder(const std::string&) override { return false; }
    std::string configFolder() override { return ""; }
    std::string stateFolder() override { return ""; }
    std::vector<std::string> dataFolders() override {
        const std::string installed = installedDataDir(exe_);
        // An unknown installation must be left out, not listed as "", which would name the working
        // folder a second time.
        return installed.empty() ? std::vector<std::string>{""}
                                 : std::vector<std::string>{"", installed};
    }
    std::string exe_;
};

// findDataFile as the program at `exe` runs it, on the real disk.
std::string findDataFileOf(const std::string& name, const std::string& exe) {
    // The whole platform is copied and put back before returning, because `places` is a local and
    // the installed pointer would dangle after this call.
    const Platform kept = platform();
    PlacesOfAProgram places(exe);
    platform().files = &posixFileStore();
    platform().places = &places;
    std::string found = findDataFile(name);
    platform() = kept;
    return found;
}

class FindDataFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "korvald-paths-XXXXXX").string();
        // mkdtemp writes the folder's final name over the X's in place, so `pattern` must be
        // writable and is read only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // No program is ever put in bin, but the folder must exist: the system resolves
        // "prefix/bin/../share" by going through it.
        fs::create_directories(root_ / "prefix/bin");
        fs::create_directories(root_ / "prefix/share/korvald-setup");
        fs::create_directories(root_ / "start");
        fs::current_path(root_ / "start");
    }
    void TearDown() override {
        // The working folder lies inside root_, so it is left before the tree is deleted;
        // otherwise later tests would start in a folder that no longer exists.
        fs::current_path(home_);
        fs::remove_all(root_);
    }
    // The temporary stream closes at the end of the statement, so the page is complete on disk
    // before any search.
    void put(const fs::path& file) { std::ofstream(root_ / file) << "<html></html>"; }
    std::string exe() const { return (root_ / "prefix/bin/korvald-setup").string(); }
    std::string installedPage() const {
        // Keeps the "bin/.." spelling because results are compared as text, not as resolved paths.
        return (root_ / "prefix/bin/../share/korvald-setup/pc-setup.htm").string();
    }

    fs::path home_;
    fs::path root_;
};

TEST_F(FindDataFileTest, StartDirectoryFirstThenTheInstallation) {
    struct Case {
        const char* what;
        bool inStart;
        bool installed;
        bool withExe;
        bool wantStart;
        bool wantInstalled;
    } cases[] = {
        {"in both: the start directory wins", true, true, true, true, false},
        {"only installed", false, true, true, false, true},
        {"only in the start directory", true, false, true, true, false},
        {"nowhere", false, false, true, false, false},
        {"program path unknown: start directory only", false, true, false, false, false},
        {"program path unknown, page at the start", true, true, false, true, false},
    };
    for (const Case& c : cases) {
        // Both pages are cleared so that no row inherits files from the one before; removing a
        // missing file is not an error.
        fs::remove(root_ / "start/pc-setup.htm");
        fs::remove(root_ / "prefix/share/korvald-setup/pc-setup.htm");
        if (c.inStart) {
            put("start/pc-setup.htm");
        }
        if (c.installed) {
            put("prefix/share/korvald-setup/pc-setup.htm");
        }
        // An empty program path leaves the working folder as the only place. In the fifth row the
        // installed page exists, yet the expected result is "".
        const std::string found = findDataFileOf("pc-setup.htm", c.withExe ? exe() : "");
        const std::string want =
            c.wantStart ? "pc-setup.htm" : (c.wantInstalled ? installedPage() : "");
        EXPECT_EQ(found, want) << c.what;
    }
}

// What cannot be opened for reading as a regular file is passed over, and a FIFO is never waited
// on (a help page of that name would otherwise hang the Help menu).
TEST_F(FindDataFileTest, OnlyARegularFileCounts) {
    put("prefix/share/korvald-setup/pc-setup.htm");
    fs::create_directory(root_ / "start/pc-setup.htm");
    EXPECT_EQ(findDataFileOf("pc-setup.htm", exe()), installedPage());
    // The folder has to go first, since mkfifo fails on a name that already exists.
    fs::remove(root_ / "start/pc-setup.htm");
    ASSERT_EQ(::mkfifo((root_ / "start/pc-setup.htm").c_str(), 0600), 0);
    EXPECT_EQ(findDataFileOf("pc-setup.htm", exe()), installedPage());
    EXPECT_EQ(findDataFileOf("pc-setup.htm", ""), "");
}

// A program that installed no places looks nowhere, not even in the working folder.
TEST_F(FindDataFileTest, NothingIsFoundWithoutPlaces) {
    put("start/pc-setup.htm");
    // Shows that the page can be found with places installed, so the empty result below comes from
    // their absence and not from a missing file.
    ASSERT_EQ(findDataFileOf("pc-setup.htm", exe()), "pc-setup.htm");
    const Platform kept = platform();
    platform() = Platform{};
    // The file store is put back so that the places are the only thing lacking.
    platform().files = &posixFileStore();
    EXPECT_EQ(findDataFile("pc-setup.htm"), "");
    platform() = kept;
}

#ifdef KORVALD_DEMO_PROGRAM
// The windowed programs where they were built find the same page as where they are installed.
TEST_F(FindDataFileTest, TheBuiltProgramsFindTheirPage) {
    // The fixture's start folder is empty, so the page can only come from the data folder derived
    // from the program's path.
    const std::string found = findDataFileOf("pc-setup.htm", KORVALD_DEMO_PROGRAM);
    ASSERT_FALSE(found.empty());
    std::ifstream built(found);
    std::ifstream source(KORVALD_SOURCE_DIR "/data/pc-setup.htm");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string builtText((std::istreambuf_iterator<char>(built)),
                                std::istreambuf_iterator<char>());
    const std::string sourceText((std::istreambuf_iterator<char>(source)),
                                 std::istreambuf_iterator<char>());
    // Streams that failed to open would both read as empty and compare equal, so the source text
    // must have content for the comparison to mean anything.
    EXPECT_FALSE(sourceText.empty());
    EXPECT_EQ(builtText, sourceText);
}
#endif

} // namespace
} // namespace korvald
