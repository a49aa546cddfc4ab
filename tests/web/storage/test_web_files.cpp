// The page's file store on emscripten's in-memory file system, run by node: the POSIX store's
// rules where hard links, a umask and a user are missing, and what the page is told of each change.
#include <emscripten.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "settings/settings_backup.h"
#include "web/web_files.h"

namespace {

// What the page was told, recorded by the hook the test installs on the module.
EM_JS(void, installRecorder, (), {
    Module['korvaldTold'] = [];
    Module['korvaldPersist'] = function(path, bytes) {
        // The array is kept by reference, not copied here, so a later look at its buffer still
        // shows whether the store handed over a copy or a view of its own memory.
        Module['korvaldTold'].push({path : path, bytes : bytes});
    };
});
// Only the hook goes; the list of what was told stays, so it can still be read until the next
// installRecorder empties it.
EM_JS(void, removeRecorder, (), { delete Module['korvaldPersist']; });
// Needs installRecorder to have run at least once, since that is what makes the list.
EM_JS(int, toldCount, (), { return Module['korvaldTold'].length; });
// At most size bytes are written, the closing null included, so a longer path would come back cut
// short.
EM_JS(void, toldPath, (int i, char* out, int size),
      { stringToUTF8(Module['korvaldTold'][i].path, out, size); });
// The bytes' length, or -1 for null.
EM_JS(int, toldLength, (int i), {
    const b = Module['korvaldTold'][i].bytes;
    return b == null ? -1 : b.length;
});
// Copies the whole array with no closing null. The caller first asks toldLength and makes that
// much room; a removal, whose bytes are null, must not be asked for here.
EM_JS(void, toldBytes, (int i, char* out), { HEAPU8.set(Module['korvaldTold'][i].bytes, out); });
// A view of the program's memory has the same underlying buffer as HEAPU8, and its contents would
// change as that memory is reused. An array with a buffer of its own keeps the bytes as they were
// when told. Null counts as no copy.
EM_JS(int, toldIsCopy, (int i), {
    const b = Module['korvaldTold'][i].bytes;
    return b != null && b.buffer != HEAPU8.buffer ? 1 : 0;
});

// One change as the page heard it. An emptied file and a removed one both have no bytes, so the
// removed flag is what tells them apart.
struct Told {
    std::string path;
    bool removed = false;
    std::string bytes;
};

// Reads the record without emptying it: each call gives everything since the last installRecorder,
// in the order told. Tests that care about one step therefore install the recorder again just
// before it.
std::vector<Told> told() {
    std::vector<Told> all;
    for (int i = 0; i < toldCount(); ++i) {
        Told t;
        char path[4096];
        toldPath(i, path, sizeof path);
        t.path = path;
        const int length = toldLength(i);
        // Three cases: -1 is a removal, 0 a file told as empty, and above 0 there are bytes to
        // fetch.
        t.removed = length < 0;
        if (length > 0) {
            t.bytes.resize(static_cast<std::size_t>(length));
            toldBytes(i, t.bytes.data());
        }
        all.push_back(t);
    }
    return all;
}

// A failed read gives a marker text instead of an empty string, so that it cannot pass for a file
// that is there but empty.
std::string contentsOf(const std::string& path) {
    const korvald::FileText f = korvald::web::webFileStore().readWhole(path);
    return f.outcome == korvald::FileRead::Read ? f.text : "<unread>";
}

// The mask drops the file type and keeps the permission bits, so a regular file's 0100644 becomes
// 0644. A missing file gives -1, which no mode can equal.
int modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The store, the working folder and the file system outlive each case, so SetUp puts the working
// folder and the recorder back to a known state and TearDown removes the files. Cases count files
// and records exactly, and a leftover would upset the next one.
class WebFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(korvald::web::enterStartFolder());
        // Some cases end in /data, and the relative names used here are meant to be below /start.
        ASSERT_TRUE(korvald::web::webPlaces().enterFolder("/start"));
        installRecorder();
        std::string reason;
        ASSERT_TRUE(store.makeFolders(backups, reason)) << reason;
        ASSERT_TRUE(store.makeFolders("/config/korvald-setup", reason)) << reason;
        ASSERT_TRUE(store.makeFolders("/data", reason)) << reason;
        ASSERT_TRUE(store.makeFolders("/tmp", reason)) << reason;
        installRecorder(); // folders are told nothing; start each case with none recorded
    }
    // Files are unlinked directly, not through the store under test. Failures are ignored, as a
    // case makes only some of these names; the two sweeps after the list take names that are not
    // known beforehand, such as those chosen for backups.
    void TearDown() override {
        for (const char* p :
             {"/start/blsetup.cfg", "/start/real.cfg", "/start/link.cfg", "/data/x.ksettings",
              "/tmp/x.ksettings", "/state/korvald-setup/backups/a.ksettings"}) {
            ::unlink(p);
        }
        for (const auto& f : store.regularFilesIn(backups)) {
            ::unlink((backups + "/" + f.name).c_str());
        }
        for (const auto& f : store.regularFilesIn("/start")) {
            ::unlink(("/start/" + f.name).c_str());
        }
        removeRecorder();
    }
    korvald::FileStore& store = korvald::web::webFileStore();
    const std::string backups = "/state/korvald-setup/backups";
};

TEST_F(WebFiles, ABackupIsMadeNewAndNeverReplacesOne) {
    const std::string name = backups + "/type4-4012-1F-20240101-120000.ksettings";
    std::string reason;
    ASSERT_TRUE(store.createNew(name, "first", reason)) << reason;
    EXPECT_EQ(contentsOf(name), "first");
    // Tighter than the 0644 that replaceWith gives: a file made by createNew is for its owner
    // only.
    EXPECT_EQ(modeOf(name), 0600);
    EXPECT_FALSE(store.createNew(name, "second", reason));
    EXPECT_EQ(reason, std::strerror(EEXIST));
    EXPECT_EQ(contentsOf(name), "first");
    // One record for two calls: the refused second attempt must tell the page nothing.
    const std::vector<Told> t = told();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].path, name);
    EXPECT_EQ(t[0].bytes, "first");
    EXPECT_FALSE(t[0].removed);
    // Only the backup: the temporary it was written to is gone.
    ASSERT_EQ(store.regularFilesIn(backups).size(), 1u);
}

TEST_F(WebFiles, ANewNameNeverTakesTheFileOfALinkAlreadyThere) {
    std::string reason;
    ASSERT_TRUE(store.replaceWith("/start/real.cfg", "kept", reason)) << reason;
    ASSERT_EQ(::symlink("/start/real.cfg", "/start/link.cfg"), 0);
    // Drops the record of real.cfg being saved, so that the list checked at the end can hold only
    // what createNew told.
    installRecorder();
    EXPECT_FALSE(store.createNew("/start/link.cfg", "new", reason));
    EXPECT_EQ(contentsOf("/start/real.cfg"), "kept");
    EXPECT_TRUE(told().empty());
}

// Each given name is a different spelling of a full one. From /start, "../start//blsetup.cfg" goes
// up to the root, down again and loses the double slash, giving /start/blsetup.cfg. The page must
// hear that one form, or it would keep the same file under several names.
TEST_F(WebFiles, ASaveWritesWholeAndTellsTheFinalNameOnce) {
    struct Case {
        const char* given;
        const char* full;
    } cases[] = {
        {"blsetup.cfg", "/start/blsetup.cfg"},
        {"./blsetup.cfg", "/start/blsetup.cfg"},
        {"../start//blsetup.cfg", "/start/blsetup.cfg"},
        {"/start/blsetup.cfg", "/start/blsetup.cfg"},
        {"/config/korvald-setup/ports", "/config/korvald-setup/ports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // Twice: the second replaces the first, which a mask of 0777 would have made unwritable.
        for (const std::string& text : {std::string("one\r\n"), std::string(70000, 'x')}) {
            // Emptied for each save, so the single record expected below belongs to this save
            // alone.
            installRecorder();
            std::string reason;
            ASSERT_TRUE(store.replaceWith(c.given, text, reason)) << reason;
            EXPECT_EQ(contentsOf(c.full), text);
            EXPECT_EQ(modeOf(c.full), 0644);
            const std::vector<Told> t = told();
            ASSERT_EQ(t.size(), 1u);
            EXPECT_EQ(t[0].path, c.full);
            EXPECT_EQ(t[0].bytes, text);
            EXPECT_EQ(toldIsCopy(0), 1);
        }
        ::unlink(c.full);
    }
}

TEST_F(WebFiles, ASaveThroughALinkTellsTheFileItWrote) {
    std::string reason;
    // The link's target is relative to the link's own folder and does not exist yet, so the save
    // has to make real.cfg through a dangling link and leave the link in place.
    ASSERT_EQ(::symlink("real.cfg", "/start/link.cfg"), 0);
    ASSERT_TRUE(store.replaceWith("link.cfg", "through", reason)) << reason;
    EXPECT_EQ(contentsOf("/start/real.cfg"), "through");
    const std::vector<Told> t = told();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].path, "/start/real.cfg");
}

TEST_F(WebFiles, NoTemporaryIsEverTold) {
    std::string reason;
    ASSERT_TRUE(store.replaceWith("blsetup.cfg", "a", reason)) << reason;
    ASSERT_TRUE(store.createNew(backups + "/a.ksettings", "b", reason)) << reason;
    std::string path;
    // The temporary lies in /start, a folder whose files are told, so its place alone does not
    // keep it quiet. Making, writing and removing it must add nothing to the two records of the
    // finished files.
    auto temp = store.createUnique("/start", "upd-", ".tmp", path, reason);
    ASSERT_NE(temp, nullptr) << reason;
    ASSERT_TRUE(temp->write(0, "pages"));
    // Closes the file before its name is removed.
    temp.reset();
    store.remove(path);
    EXPECT_FALSE(store.exists(path));
    const std::vector<Told> t = told();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].path, "/start/blsetup.cfg");
    EXPECT_EQ(t[1].path, backups + "/a.ksettings");
}

TEST_F(WebFiles, ARemovalIsToldAsNull) {
    std::string reason;
    ASSERT_TRUE(store.replaceWith("blsetup.cfg", "a", reason)) << reason;
    installRecorder();
    store.remove("blsetup.cfg");
    EXPECT_FALSE(store.exists("/start/blsetup.cfg"));
    store.remove("blsetup.cfg"); // nothing there: nothing to tell
    const std::vector<Told> t = told();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].path, "/start/blsetup.cfg");
    EXPECT_TRUE(t[0].removed);
}

TEST_F(WebFiles, ARemovedFileStaysGoneAfterItWasReplaced) {
    std::string reason;
    // Several replacements in a row, so that an older text left behind by one of them would come
    // to light once the name is removed.
    for (const char* text : {"old", "newer", "newest"}) {
        ASSERT_TRUE(store.replaceWith("blsetup.cfg", text, reason)) << reason;
    }
    store.remove("blsetup.cfg");
    EXPECT_FALSE(store.exists("blsetup.cfg"));
    EXPECT_EQ(store.openToRead("blsetup.cfg", korvald::Links::Follow).outcome,
              korvald::FileRead::OpenFailed);
    EXPECT_TRUE(store.regularFilesIn("/start").empty());
    // createNew refuses a name that is taken, so its success shows that the removal really freed
    // the name.
    ASSERT_TRUE(store.createNew("blsetup.cfg", "fresh", reason)) << reason;
    EXPECT_EQ(contentsOf("blsetup.cfg"), "fresh");
}

TEST_F(WebFiles, APatchChangesTheFileInPlaceAndTellsItWhole) {
    std::string reason;
    ASSERT_TRUE(store.replaceWith("blsetup.cfg", "COM1\r\n0\r\n", reason)) << reason;
    struct stat before {};
    ASSERT_EQ(::stat("/start/blsetup.cfg", &before), 0);
    installRecorder();
    {
        // The inner block closes the file before its contents and inode are looked at.
        auto file = store.openToPatch("blsetup.cfg", korvald::Patching::Existing);
        ASSERT_NE(file, nullptr);
        // Offset 3 is the digit of "COM1", which becomes "COM4"; the length stays at 9 bytes.
        ASSERT_TRUE(file->write(3, "4"));
        // The file ends at 9, so writing at 12 leaves bytes 9 to 11 to be filled with zeros and
        // makes the file 13 bytes long.
        ASSERT_TRUE(file->write(12, "x"));
    }
    // The zeros are added as a counted string because a literal would end at the first of them.
    const std::string expected = std::string("COM4\r\n0\r\n") + std::string(3, '\0') + "x";
    EXPECT_EQ(contentsOf("/start/blsetup.cfg"), expected);
    struct stat after {};
    ASSERT_EQ(::stat("/start/blsetup.cfg", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // in place, not replaced
    const std::vector<Told> t = told();
    // One record per write, each with the whole file as it stood then; opening an existing file
    // tells nothing.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].bytes, "COM4\r\n0\r\n");
    EXPECT_EQ(t[1].path, "/start/blsetup.cfg");
    EXPECT_EQ(t[1].bytes, expected);
    // Existing never makes a file; New never opens one already there.
    EXPECT_EQ(store.openToPatch("missing.cfg", korvald::Patching::Existing), nullptr);
    EXPECT_EQ(store.openToPatch("blsetup.cfg", korvald::Patching::New), nullptr);
    EXPECT_EQ(told().size(), 2u);
}

TEST_F(WebFiles, ANewPatchedFileGetsTheUsualRights) {
    auto file = store.openToPatch("blsetup.cfg", korvald::Patching::New);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(modeOf("/start/blsetup.cfg"), 0644);
    ASSERT_TRUE(file->write(0, "z"));
    // Read while the file is still open: the telling comes with each step and does not wait for
    // the close. The first record is the opening itself, which made an empty file, and the second
    // is the write.
    const std::vector<Told> t = told();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].bytes, "");
    EXPECT_FALSE(t[0].removed);
    EXPECT_EQ(t[1].bytes, "z");
}

TEST_F(WebFiles, FilesOutsideTheKeptFoldersAreNeverTold) {
    std::string reason;
    ASSERT_TRUE(store.replaceWith("/tmp/x.ksettings", "t", reason)) << reason;
    ASSERT_TRUE(store.createNew("/data/x.ksettings", "d", reason)) << reason;
    store.remove("/tmp/x.ksettings");
    // From here the names are relative, so they are judged by the folder they resolve to and not
    // by how they are written.
    ASSERT_TRUE(korvald::web::webPlaces().enterFolder("/data"));
    ASSERT_TRUE(store.setModified("x.ksettings", 1000000000));
    ASSERT_TRUE(store.replaceWith("x.ksettings", "d2", reason)) << reason;
    EXPECT_EQ(contentsOf("/data/x.ksettings"), "d2");
    EXPECT_TRUE(told().empty());
}

TEST_F(WebFiles, ANewTimeIsToldAsTheFileAgain) {
    const std::string name = backups + "/a.ksettings";
    std::string reason;
    ASSERT_TRUE(store.createNew(name, "b", reason)) << reason;
    ASSERT_TRUE(store.setModified(name, 1700000000000000000));
    // With no such file the call fails, and the count below shows that nothing was told for it.
    EXPECT_FALSE(store.setModified(backups + "/missing", 1));
    const std::vector<Told> t = told();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].path, name);
    EXPECT_EQ(t[1].bytes, "b");
}

TEST_F(WebFiles, TheMissingHookIsNoFault) {
    removeRecorder();
    std::string reason;
    EXPECT_TRUE(store.replaceWith("blsetup.cfg", "quiet", reason)) << reason;
    EXPECT_EQ(contentsOf("/start/blsetup.cfg"), "quiet");
    installRecorder();
}

TEST_F(WebFiles, ThePlaces) {
    korvald::Places& p = korvald::web::webPlaces();
    std::string folder, reason;
    ASSERT_TRUE(p.workingFolder(folder, reason)) << reason;
    EXPECT_EQ(folder, "/start");
    EXPECT_EQ(p.configFolder(), "/config/korvald-setup");
    EXPECT_EQ(p.stateFolder(), "/state/korvald-setup");
    EXPECT_EQ(p.dataFolders(), (std::vector<std::string>{"", "/data"}));
    EXPECT_TRUE(p.enterFolder("/data"));
    ASSERT_TRUE(p.workingFolder(folder, reason)) << reason;
    EXPECT_EQ(folder, "/data");
    // A refused folder must leave the working folder as it was, still /data.
    EXPECT_FALSE(p.enterFolder("/no-such-folder"));
    ASSERT_TRUE(p.workingFolder(folder, reason)) << reason;
    EXPECT_EQ(folder, "/data");
    EXPECT_EQ(korvald::web::fullName("blsetup.cfg"), "/data/blsetup.cfg");
}

// Without the fixture there is no SetUp, so the working folder is set here. The names are worked
// out as text: "a/../b" needs no folder a, and going above the root stays at the root. A file is
// kept only below a kept folder, so neither /start itself nor /startle, which merely begins with
// the same letters, counts.
TEST(WebFileNames, FullNamesAndTheKeptFolders) {
    ASSERT_TRUE(korvald::web::webPlaces().enterFolder("/start"));
    struct Case {
        const char* given;
        const char* full;
        bool kept;
    } cases[] = {
        {"blsetup.cfg", "/start/blsetup.cfg", true},
        {"a/../b", "/start/b", true},
        {"..", "/", false},
        {"../../..", "/", false},
        {"/startle/x", "/startle/x", false},
        {"/start", "/start", false},
        {"/state//korvald-setup/backups/", "/state/korvald-setup/backups", true},
        {"/config/./x", "/config/x", true},
        {"/data/x", "/data/x", false},
        {"/start/../data/x", "/data/x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const std::string full = korvald::web::fullName(c.given);
        EXPECT_EQ(full, c.full);
        // Judged on the full name: "/start/../data/x" begins like a kept path but ends up in
        // /data.
        EXPECT_EQ(korvald::web::keptByPage(full), c.kept);
    }
}

// The desktop's own backup, on this store: made, told, and pruned to the number kept with each
// removal told.
TEST_F(WebFiles, TheSettingsBackupOnThisStore) {
    // The backup code reaches files and folders through the shared platform, so both are pointed
    // at the web versions here and cleared again at the end.
    korvald::platform().files = &store;
    korvald::platform().places = &korvald::web::webPlaces();
    korvald::SettingsFile file;
    file.versionWord = 0x4012;
    file.featureByte = 0x1F;
    file.cells[0x10] = 7;
    std::vector<std::string> made;
    for (std::size_t i = 0; i < korvald::kBackupsKept + 2; ++i) {
        // Every backup gets the same time, so the time alone cannot keep their names apart; each
        // must still be made as a new file.
        const korvald::SettingsBackup b = korvald::writeSettingsBackup(file, 1700000000);
        ASSERT_EQ(b.outcome, korvald::SettingsBackup::Outcome::Made) << b.message;
        made.push_back(b.path);
    }
    EXPECT_EQ(made[0].compare(0, backups.size() + 1, backups + "/"), 0) << made[0];
    EXPECT_EQ(store.regularFilesIn(backups).size(), korvald::kBackupsKept);
    EXPECT_TRUE(store.exists(made.back()));
    // The page's copy, built from what it was told in order, is the folder as it now is.
    std::map<std::string, std::string> page;
    int removals = 0;
    for (const Told& t : told()) {
        // Whatever is told must lie in the backups folder, the slash included, so a neighbour with
        // a longer name would not match.
        ASSERT_EQ(t.path.compare(0, backups.size() + 1, backups + "/"), 0) << t.path;
        if (t.removed) {
            ++removals;
            page.erase(t.path);
        } else {
            page[t.path] = t.bytes;
        }
    }
    std::map<std::string, std::string> folder;
    for (const auto& f : store.regularFilesIn(backups)) {
        folder[backups + "/" + f.name] = contentsOf(backups + "/" + f.name);
    }
    // Compares names and contents both ways: a missed removal would leave an extra entry in the
    // page's copy, and a missed save would leave one short.
    EXPECT_EQ(page, folder);
    // Two more were made than are kept, so exactly two had to go.
    EXPECT_EQ(removals, 2);
    korvald::platform().files = nullptr;
    korvald::platform().places = nullptr;
}

} // namespace
