// The reads, patches and unique files of the file store on the real disk, and the places of a
// POSIX system: what each may touch, and what it must never open, create, truncate or follow.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hang_guard.h"
#include "posix/posix_file_store.h"
#include "test_files.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::writeFile;

// Gives each test an empty directory of its own and removes it with everything in it at the end of
// the scope, so tests can't see each other's files.
struct Folder {
    Folder() {
        // mkdtemp overwrites the six X characters in the buffer it is given, so the pattern must
        // be a writable string rather than a literal.
        std::string pattern = (fs::temp_directory_path() / "korvald-store-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        // The error_code form reports a failed removal instead of throwing, since an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Sorted because a directory iterator returns entries in no defined order; callers can then
    // compare the result with a plain list.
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

// Uses lstat, so a link is described by its own mode and not by its target's. The mask drops the
// file type bits: a regular file with st_mode 0100600 comes back as 0600. If lstat fails the
// expectation is recorded and the zeroed struct gives 0.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// ---- openToRead and readWhole ------------------------------------------------------------------

// Anything but a regular file is named and never opened (a FIFO would block the open for good);
// a link is followed unless links are refused.
TEST(PosixFileStoreRead, OnlyARegularFileIsOpenedAndNothingWaits) {
    Folder dir;
    writeFile(dir.path / "file", std::string("twelve bytes"));
    // Nobody ever opens this FIFO for writing, so a plain blocking open for reading would wait
    // forever.
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir.path / "folder");
    fs::create_symlink(dir.path / "file", dir.path / "link");
    fs::create_symlink(dir.path / "fifo", dir.path / "fifo-link");
    fs::create_symlink(dir.path / "gone", dir.path / "dangling");
    // error is the expected errno; it is nonzero just where the outcome is OpenFailed. The
    // outcomes that name a kind of file carry 0, because no system call is reported as failed
    // there.
    struct Case {
        std::string path;
        Links links;
        FileRead outcome;
        int error;
    };
    const auto at = [&](const char* name) { return (dir.path / name).string(); };
    // The same name is tried under both link rules where the answer differs. A dangling link
    // followed ends in ENOENT like a missing file, but refused it is reported as a link, since its
    // target no longer matters. A path below a regular file gives ENOTDIR.
    const Case cases[] = {
        {at("file"), Links::Follow, FileRead::Read, 0},
        {at("file"), Links::Refuse, FileRead::Read, 0},
        {at("link"), Links::Follow, FileRead::Read, 0},
        {at("link"), Links::Refuse, FileRead::Link, 0},
        {at("dangling"), Links::Follow, FileRead::OpenFailed, ENOENT},
        {at("dangling"), Links::Refuse, FileRead::Link, 0},
        {at("missing"), Links::Follow, FileRead::OpenFailed, ENOENT},
        {at("file") + "/below", Links::Follow, FileRead::OpenFailed, ENOTDIR},
        {at("folder"), Links::Follow, FileRead::Folder, 0},
        {at("fifo"), Links::Follow, FileRead::NotRegular, 0},
        {at("fifo-link"), Links::Follow, FileRead::NotRegular, 0},
        {"/dev/null", Links::Follow, FileRead::NotRegular, 0},
        {"/dev/zero", Links::Refuse, FileRead::NotRegular, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.links == Links::Refuse ? " (links refused)" : ""));
        // Made afresh for each case, and asked after both calls, so a wait in either of them is
        // pinned to the path in the trace.
        HangGuard guard(5);
        OpenedFile opened = posixFileStore().openToRead(c.path, c.links);
        // A limit of 0 stands for no limit, so the outcome here depends on the kind of file alone
        // and must match that of openToRead.
        FileText whole = posixFileStore().readWhole(c.path, 0, c.links);
        EXPECT_FALSE(guard.fired());
        EXPECT_EQ(opened.outcome, c.outcome);
        EXPECT_EQ(whole.outcome, c.outcome);
        EXPECT_EQ(opened.error, c.error);
        EXPECT_EQ(opened.reason, c.error != 0 ? std::strerror(c.error) : "");
        // The handle exists exactly when the outcome is Read; for every other outcome the caller
        // gets a null pointer and must not use it.
        EXPECT_EQ(opened.file != nullptr, c.outcome == FileRead::Read);
        if (c.outcome == FileRead::Read) {
            EXPECT_EQ(opened.size, 12u);
            EXPECT_EQ(whole.text, "twelve bytes");
        } else {
            EXPECT_EQ(whole.text, "");
        }
    }
}

TEST(PosixFileStoreRead, TheLimitRefusesOnlyALongerFile) {
    Folder dir;
    // 3 * 4096 + 17 is 12305 bytes, so the last part read is a short one of 17 bytes if the blocks
    // are 4096 long.
    const std::string big(3 * 4096 + 17, 'b'); // more than one block of the read
    struct Case {
        std::size_t size;
        std::size_t limit;
        FileRead outcome;
    };
    // The limit is inclusive: 12305 bytes pass a limit of 12305 and fail one of 12304. The small
    // sizes check the same edge at 1, and that an empty file under a limit is a successful read.
    const Case cases[] = {
        {big.size(), 0, FileRead::Read},
        {big.size(), big.size(), FileRead::Read},
        {big.size(), big.size() - 1, FileRead::TooLarge},
        {0, 1, FileRead::Read},
        {1, 1, FileRead::Read},
        {2, 1, FileRead::TooLarge},
    };
    const std::string path = (dir.path / "f").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
        // One path serves all the cases, so each write has to replace what the last one left: the
        // 0-byte case follows one of 12305 bytes.
        writeFile(path, big.substr(0, c.size));
        FileText read = posixFileStore().readWhole(path, c.limit);
        EXPECT_EQ(read.outcome, c.outcome);
        // The size is reported even when the file is refused, so a caller can say how large it
        // was, while the text stays empty instead of holding a part.
        EXPECT_EQ(read.size, c.size);
        EXPECT_EQ(read.text, c.outcome == FileRead::Read ? big.substr(0, c.size) : "");
    }
}

TEST(PosixFileStoreRead, PartsAreReadAtTheirOffsets) {
    Folder dir;
    writeFile(dir.path / "f", std::string("0123456789"));
    OpenedFile opened = posixFileStore().openToRead((dir.path / "f").string(), Links::Follow);
    ASSERT_NE(opened.file, nullptr);
    // With ten bytes in the file, a read of 10 at offset 7 gives the 3 that are left. Offsets 10
    // and 50, at and past the end, succeed with no bytes, and so does a count of 0 in the middle.
    struct Case {
        std::uint64_t offset;
        std::size_t count;
        const char* bytes;
    } const cases[] = {{0, 4, "0123"}, {7, 10, "789"}, {10, 4, ""}, {50, 4, ""}, {3, 0, ""}};
    for (const auto& c : cases) {
        // Starts with old content, so a read that yields nothing must empty the buffer and not
        // just leave it alone.
        std::string bytes = "stale";
        int error = 0;
        EXPECT_TRUE(opened.file->read(c.offset, c.count, bytes, error)) << c.offset;
        EXPECT_EQ(bytes, c.bytes) << c.offset;
    }
    // Read-only: a write is refused and the file stays.
    EXPECT_FALSE(opened.file->write(0, "x"));
    EXPECT_EQ(readFile(dir.path / "f"), "0123456789");
}

// ---- openToPatch --------------------------------------------------------------------------------

// Bytes land at their offsets and nothing else changes: never truncated, a gap reads as zeros.
TEST(PosixFileStorePatch, WritesInPlaceNeverTruncating) {
    Folder dir;
    const fs::path file = dir.path / "blsetup.cfg";
    writeFile(file, std::string("abcdefgh"));
    std::unique_ptr<OpenFile> patch =
        posixFileStore().openToPatch(file.string(), Patching::Existing);
    ASSERT_NE(patch, nullptr);
    // Replaces the two bytes at offsets 2 and 3, c and d; the file keeps its length of 8.
    EXPECT_TRUE(patch->write(2, "XY"));
    EXPECT_EQ(readFile(file), "abXYefgh");
    // An empty write counts as a success and changes neither bytes nor length.
    EXPECT_TRUE(patch->write(0, ""));
    // The file ends at 8, so a write at 10 leaves offsets 8 and 9 as a gap and makes the length
    // 11.
    EXPECT_TRUE(patch->write(10, "Z"));
    // The length 11 has to be passed, because a string built from the literal alone would stop at
    // the first zero byte and compare 8 characters.
    EXPECT_EQ(readFile(file), std::string("abXYefgh\0\0Z", 11));
    std::string bytes;
    int error = 0;
    // A handle opened for patching reads as well, and sees its own earlier write.
    EXPECT_TRUE(patch->read(1, 4, bytes, error));
    EXPECT_EQ(bytes, "bXYe");
    // Closes the handle, then compares again: closing must not cut or change the file either.
    patch.reset();
    EXPECT_EQ(readFile(file), std::string("abXYefgh\0\0Z", 11));
}

// What is not a file of that name already there is never opened to be patched: nothing is made,
// a link planted in its place is not followed, and its target keeps its bytes (or stays missing).
TEST(PosixFileStorePatch, AnExistingFileOnlyAndNeverThroughALink) {
    Folder dir;
    const fs::path file = dir.path / "blsetup.cfg";
    const fs::path target = dir.path / "precious";
    // plant sets up what stands at the file's name before the open; opens tells whether a handle
    // must come back. The closures refer to the paths above, so the cases can't outlive this test.
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool opens;
    };
    const Case cases[] = {
        {"a file", [&] { writeFile(file, std::string("COM2")); }, true},
        {"nothing", [] {}, false},
        {"a link to a file",
         [&] {
             writeFile(target, std::string("keep me"));
             fs::create_symlink(target, file);
         },
         false},
        {"a dangling link", [&] { fs::create_symlink(target, file); }, false},
        {"a folder", [&] { fs::create_directory(file); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Clears what the last case planted. remove_all also takes away the folder case, and on a
        // link it removes the link itself, so the target needs its own removal. Either may be
        // absent, hence the ignored error code.
        fs::remove_all(file, ec);
        fs::remove(target, ec);
        c.plant();
        // Taken after planting and before the open, so the later comparison shows a target that
        // the open created or removed.
        const bool targetThere = fs::exists(target);
        std::unique_ptr<OpenFile> patch =
            posixFileStore().openToPatch(file.string(), Patching::Existing);
        EXPECT_EQ(patch != nullptr, c.opens);
        if (patch != nullptr) {
            EXPECT_TRUE(patch->write(0, "COM7"));
            EXPECT_EQ(readFile(file), "COM7");
        }
        EXPECT_EQ(fs::exists(target), targetThere);
        if (targetThere) {
            EXPECT_EQ(readFile(target), "keep me");
        }
        // symlink_status looks at the name itself, so a dangling link still counts as there;
        // exists on the plain path would follow it and say no. In the "nothing" case the name must
        // still be free after the failed open.
        EXPECT_EQ(fs::exists(fs::symlink_status(file)), std::string(c.what) != "nothing");
    }
}

// A new file is made only where nothing has the name, empty, with the usual rights; what is there
// (a file, a link, even a dangling one) stays as it was.
TEST(PosixFileStorePatch, ANewFileOnlyWhereNothingIsAndWithTheUsualRights) {
    Folder dir;
    const fs::path file = dir.path / "blsetup.cfg";
    const fs::path target = dir.path / "elsewhere";
    // The rights expected are 0666 less the mask: 022 gives 0644, 077 gives 0600, and 0 leaves
    // 0666.
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        // Patching::New refuses a name in use, so the file of the previous round has to go first.
        fs::remove(file);
        // The mask belongs to the whole process. It is put back right after the open, before any
        // assertion could leave the test with the changed mask in place.
        const mode_t kept = ::umask(mask);
        std::unique_ptr<OpenFile> made = posixFileStore().openToPatch(file.string(), Patching::New);
        ::umask(kept);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(readFile(file), "");
        EXPECT_EQ(modeOf(file), 0666 & ~mask);
        EXPECT_TRUE(made->write(0, "0378"));
        EXPECT_EQ(readFile(file), "0378");
    }
    // The file of the last round is still there with its four bytes; the refused open must not
    // empty it.
    EXPECT_EQ(posixFileStore().openToPatch(file.string(), Patching::New), nullptr);
    EXPECT_EQ(readFile(file), "0378");
    fs::remove(file);
    fs::create_symlink(target, file);
    // The link's target doesn't exist, but the name is taken all the same, so the open fails and
    // nothing is made at the far end.
    EXPECT_EQ(posixFileStore().openToPatch(file.string(), Patching::New), nullptr);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(file));
}

// ---- createUnique -------------------------------------------------------------------------------

bool uniqueName(const std::string& name, const std::string& prefix, const std::string& suffix) {
    // The length is compared first, and the later tests rely on it: the suffix position can't wrap
    // below zero and the loop stays inside the name. For "korvald-update-" and ".tmp" it must be
    // 15 + 6 + 4 = 25.
    if (name.size() != prefix.size() + 6 + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < prefix.size() + 6; ++i) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // may hold.
        if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) {
            return false;
        }
    }
    return true;
}

// Every file is new, under a name of the pattern, the user's alone; the names already there (the
// pattern's among them, links too) are never opened, so what they hold or point at stays.
TEST(PosixFileStoreUnique, EveryFileIsNewAndPrivateAndNothingThereIsOpened) {
    Folder dir;
    const fs::path precious = dir.path / "precious";
    writeFile(precious, std::string("keep me"));
    std::set<std::string> planted;
    // 100000 + i always has six digits, so each planted name would pass uniqueName. Even rounds
    // plant links to the precious file, odd ones plain files, 100 of each.
    for (int i = 0; i < 200; ++i) {
        // Names the pattern gives.
        const fs::path p = dir.path / ("korvald-update-" + std::to_string(100000 + i) + ".tmp");
        if (i % 2 == 0) {
            fs::create_symlink(precious, p);
        } else {
            writeFile(p, std::string("a file of the user's"));
        }
        planted.insert(p.filename().string());
    }
    std::set<std::string> made;
    // Holds every handle until the end, so all 50 files are open side by side while further ones
    // are made.
    std::vector<std::unique_ptr<OpenFile>> open;
    for (int i = 0; i < 50; ++i) {
        std::string path, reason;
        // With and without the folder's final slash alike.
        const std::string folder = dir.path.string() + (i % 2 == 0 ? "/" : "");
        std::unique_ptr<OpenFile> file =
            posixFileStore().createUnique(folder, "korvald-update-", ".tmp", path, reason);
        ASSERT_NE(file, nullptr) << reason;
        const fs::path p = path;
        EXPECT_EQ(p.parent_path(), dir.path) << path;
        const std::string name = p.filename().string();
        EXPECT_TRUE(uniqueName(name, "korvald-update-", ".tmp")) << name;
        EXPECT_EQ(planted.count(name), 0u) << name;
        // insert reports false for a name already in the set, which catches the same name handed
        // out twice.
        EXPECT_TRUE(made.insert(name).second) << name;
        // Judged without following links, so a link to a regular file would not pass as a new
        // file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << name;
        EXPECT_EQ(modeOf(p), 0600u) << name;
        EXPECT_EQ(readFile(p), "");
        EXPECT_TRUE(file->write(0, "0000:0001\n"));
        // Both lines are ten bytes long, so the second write at offset 0 replaces the first
        // completely instead of being appended.
        EXPECT_TRUE(file->write(0, "0041:0002\n"));
        EXPECT_EQ(readFile(p), "0041:0002\n");
        open.push_back(std::move(file));
    }
    EXPECT_EQ(readFile(precious), "keep me");
    for (const std::string& name : planted) {
        const fs::path p = dir.path / name;
        // Links are checked by where they point, not by reading through them, since that would
        // just show the precious file again.
        if (fs::is_symlink(p)) {
            EXPECT_EQ(fs::read_symlink(p), precious) << name;
        } else {
            EXPECT_EQ(readFile(p), "a file of the user's") << name;
        }
    }
    // 200 planted, 50 made and the precious file itself: 251 entries. A stray temporary file or a
    // lost one would change the sum.
    EXPECT_EQ(dir.names().size(), planted.size() + made.size() + 1);
}

// On failure createUnique returns null, puts the system's error text into reason and leaves path
// as the caller had it. A missing folder gives ENOENT, a regular file used as a folder ENOTDIR.
TEST(PosixFileStoreUnique, AFolderThatCannotTakeItGivesTheSystemsReason) {
    Folder dir;
    writeFile(dir.path / "a-file", std::string("x"));
    struct Case {
        fs::path folder;
        int error;
    } const cases[] = {{dir.path / "missing", ENOENT}, {dir.path / "a-file", ENOTDIR}};
    for (const Case& c : cases) {
        std::string path = "untouched", reason;
        EXPECT_EQ(posixFileStore().createUnique(c.folder.string(), "k-", ".tmp", path, reason),
                  nullptr);
        EXPECT_EQ(reason, std::strerror(c.error)) << c.folder;
        EXPECT_EQ(path, "untouched");
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a-file"});
}

// ---- the places ---------------------------------------------------------------------------------

// The working folder the test found, put back however it ends.
struct BackHome {
    ~BackHome() { fs::current_path(home); }
    // Read when the object is made, so it must be declared before anything changes the working
    // folder. The path is absolute and can be entered from anywhere, even from a folder that has
    // been removed.
    fs::path home = fs::current_path();
};

TEST(PosixPlaces, TheWorkingFolderIsToldAndMoved) {
    const BackHome back;
    Folder dir;
    // The temporary directory may be reached through a link, while the system reports the working
    // folder with links resolved; without this the comparisons below could differ in spelling
    // alone.
    dir.path = fs::canonical(dir.path);
    fs::create_directory(dir.path / "inner");
    std::string folder, reason;
    ASSERT_TRUE(posixPlaces().workingFolder(folder, reason)) << reason;
    EXPECT_EQ(folder, back.home.string());

    ASSERT_TRUE(posixPlaces().enterFolder((dir.path / "inner").string()));
    ASSERT_TRUE(posixPlaces().workingFolder(folder, reason));
    EXPECT_EQ(folder, (dir.path / "inner").string());
    // A relative name now means the new working folder.
    writeFile("here", std::string("inner"));
    EXPECT_EQ(posixFileStore().readWhole("here").text, "inner");

    // A failed move leaves the working folder where it was, which the next lines confirm.
    EXPECT_FALSE(posixPlaces().enterFolder((dir.path / "missing").string()));
    ASSERT_TRUE(posixPlaces().workingFolder(folder, reason));
    EXPECT_EQ(folder, (dir.path / "inner").string());

    // A working folder removed under the program has no name.
    fs::remove_all(dir.path / "inner");
    // A marker value: the failed call must not touch the caller's string.
    folder = "kept";
    EXPECT_FALSE(posixPlaces().workingFolder(folder, reason));
    EXPECT_EQ(reason, std::strerror(ENOENT));
    EXPECT_EQ(folder, "kept");
    EXPECT_TRUE(posixPlaces().enterFolder(back.home.string()));
}

// An environment variable set for one test and put back after it.
class Variable {
  public:
    // The old value is copied into a string before the variable is changed, because the pointer
    // from getenv may no longer be valid after setenv.
    Variable(const char* name, std::optional<std::string> value) : name_(name) {
        const char* old = std::getenv(name);
        if (old != nullptr) {
            old_ = old;
        }
        set(value);
    }
    // A variable that was unset before is unset again, not left as an empty string.
    ~Variable() { set(old_); }
    // A copy would restore the old value a second time, at the end of its own life.
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

  private:
    // No value means unset, while an empty string sets the variable to empty; the folder rules are
    // tried with both.
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Keeps the pointer and not a copy, so the name must outlive the object; the string literals
    // used here do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(PosixPlaces, TheUsersFoldersFollowTheXdgRules) {
    using V = std::optional<std::string>;
    struct Case {
        V xdgConfig, xdgState, home;
        const char* config;
        const char* state;
    };
    // An unset, empty or relative XDG variable falls back to a folder under HOME. The two
    // variables are judged apart: without HOME the config folder can still come from its own
    // variable while the state folder is empty. A relative HOME such as "home/u" counts as none.
    const Case cases[] = {
        {"/x/conf", "/x/state", "/home/u", "/x/conf/korvald-setup", "/x/state/korvald-setup"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/korvald-setup",
         "/home/u/.local/state/korvald-setup"},
        // A relative variable is to be ignored.
        {"conf", "", "/home/u", "/home/u/.config/korvald-setup",
         "/home/u/.local/state/korvald-setup"},
        {"/x/conf", std::nullopt, std::nullopt, "/x/conf/korvald-setup", ""},
        {std::nullopt, std::nullopt, "home/u", "", ""},
        {std::nullopt, std::nullopt, std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        // The three objects last for one round and put the environment back before the next, so no
        // case sees the values of another.
        const Variable config("XDG_CONFIG_HOME", c.xdgConfig);
        const Variable state("XDG_STATE_HOME", c.xdgState);
        const Variable home("HOME", c.home);
        EXPECT_EQ(posixPlaces().configFolder(), c.config) << c.config;
        EXPECT_EQ(posixPlaces().stateFolder(), c.state) << c.state;
    }
}

} // namespace
} // namespace korvald
