// Backups before a change, and settings files of label lines alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "app/program.h"
#include "headless/headless_dialogs.h"
#include "script/script_runner.h"
#include "settings/settings_backup.h"
#include "settings/settings_file.h"
#include "settings/settings_reader.h"
#include "sim_fixture.h"
#include "test_files.h"
#include "update_by_file.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::writeFile;

// Nothing a test runs may write into the home of the person running it.
class PrivateStateHome : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "korvald-state-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        ::setenv("XDG_STATE_HOME", folder_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(folder_); }

  private:
    std::string folder_;
};
const auto* const kStateHome = ::testing::AddGlobalTestEnvironment(new PrivateStateHome);

class BackupTest : public SimFixture {
  protected:
    void SetUp() override {
        SimFixture::SetUp();
        std::string pattern = (fs::temp_directory_path() / "korvald-backup-XXXXXX").string();
        state = ::mkdtemp(pattern.data());
        kept = std::getenv("XDG_STATE_HOME");
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("XDG_STATE_HOME", kept.c_str(), 1);
        fs::remove_all(state);
        SimFixture::TearDown();
    }
    fs::path folder() const { return state / "korvald-setup" / "backups"; }
    std::vector<std::string> backups() const {
        std::vector<std::string> out;
        if (fs::exists(folder())) {
            for (const auto& e : fs::directory_iterator(folder())) {
                out.push_back(e.path().filename().string());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string saved() {
        SavedSettings s = readUserSettings();
        EXPECT_TRUE(s.result.ok()) << s.result.text;
        return settingsFileText(s.file);
    }
    fs::path state;
    std::string kept;
};

// 2026-12-17 08:15:00 in the test's local time.
std::time_t aMorning() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 17;
    t.tm_hour = 8;
    t.tm_min = 15;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST_F(BackupTest, ALoadsBackupHoldsTheSettingsBeforeItAndRestoresThem) {
    const std::string before = saved();
    const auto eepromBefore = world.controller.eeprom;
    std::string changed = readFile(std::string(KORVALD_TEST_DATA) + "/settings/changed.ksettings");
    ParsedSettingsFile file = parseSettingsFile(changed);
    ASSERT_EQ(file.error, "");
    LoadPlan plan = planSettingsLoad(file.file);
    ASSERT_TRUE(plan.result.ok()) << plan.result.text;
    SettingsBackup b = writeSettingsBackup(plan.current, aMorning());
    ASSERT_EQ(b.outcome, SettingsBackup::Outcome::Made) << b.message;
    EXPECT_EQ(b.path, (folder() / "type4-4012-1F-20261217-081500.ksettings").string());
    EXPECT_EQ(readFile(b.path), before);
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(applySettingsLoad(plan).ok());
    ASSERT_NE(world.controller.eeprom, eepromBefore);
    // The backup, loaded, undoes the load.
    LoadPlan back = planSettingsLoad(parseSettingsFile(readFile(b.path)).file);
    ASSERT_TRUE(back.result.ok()) << back.result.text;
    ASSERT_TRUE(applySettingsLoad(back).ok());
    EXPECT_EQ(world.controller.eeprom, eepromBefore);
}

TEST_F(BackupTest, ABackupNeverReplacesAnotherAndOnlyTheNewestFiftyOfOursStay) {
    SavedSettings s = readUserSettings();
    ASSERT_TRUE(s.result.ok());
    const std::time_t t = aMorning();
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(writeSettingsBackup(s.file, t).path);
    }
    EXPECT_EQ(paths[0], (folder() / "type4-4012-1F-20261217-081500.ksettings").string());
    EXPECT_EQ(paths[1], (folder() / "type4-4012-1F-20261217-081500-2.ksettings").string());
    EXPECT_EQ(paths[2], (folder() / "type4-4012-1F-20261217-081500-3.ksettings").string());
    // Files not of our naming, and another controller's backups, are never removed.
    writeFile(folder() / "notes.txt", std::string("mine"));
    writeFile(folder() / "type4-4012-1F-older.ksettings", std::string("mine"));
    SettingsFile other = s.file;
    other.featureByte = 0x1E;
    writeSettingsBackup(other, t - 86400);
    for (int i = 1; i <= 55; ++i) {
        writeSettingsBackup(s.file, t + 60 * i);
    }
    std::vector<std::string> left = backups();
    EXPECT_EQ(
        std::count_if(left.begin(), left.end(),
                      [](const std::string& n) { return n.rfind("type4-4012-1F-2", 0) == 0; }),
        50);
    auto has = [&](const std::string& n) {
        return std::find(left.begin(), left.end(), n) != left.end();
    };
    EXPECT_FALSE(has("type4-4012-1F-20261217-081500-3.ksettings")); // the oldest went first
    EXPECT_FALSE(has("type4-4012-1F-20261217-082000.ksettings"));
    EXPECT_TRUE(has("type4-4012-1F-20261217-082100.ksettings"));
    EXPECT_TRUE(has("type4-4012-1F-20261217-091000.ksettings"));
    EXPECT_TRUE(has("notes.txt"));
    EXPECT_TRUE(has("type4-4012-1F-older.ksettings"));
    EXPECT_TRUE(has("type4-4012-1E-20261216-081500.ksettings"));
}

// The folder's place taken by a file stops root as well as anyone.
void blockFolder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder.parent_path());
    writeFile(folder, std::string());
}

TEST_F(BackupTest, AFolderThatCannotBeWrittenRefusesTheBackup) {
    blockFolder(folder());
    SavedSettings s = readUserSettings();
    SettingsBackup b = writeSettingsBackup(s.file, aMorning());
    EXPECT_EQ(b.outcome, SettingsBackup::Outcome::Failed);
    EXPECT_NE(b.message.find("nothing was written to the controller"), std::string::npos)
        << b.message;
    EXPECT_TRUE(fs::is_regular_file(folder()));
}

// Backups made while the local time ran backwards: a time zone moved west, a clock set back.
// The one just made stays, and the ones removed are those made first.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* tz = std::getenv("TZ")) {
            kept_ = tz;
            had_ = true;
        }
        set(zone);
    }
    ~ScopedTimeZone() {
        if (had_) {
            ::setenv("TZ", kept_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    void set(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

  private:
    std::string kept_;
    bool had_ = false;
};

TEST_F(BackupTest, TheBackupJustMadeIsNeverRemovedWhenTheLocalTimeRunsBackwards) {
    SavedSettings s = readUserSettings();
    ASSERT_TRUE(s.result.ok());
    const std::time_t t = aMorning();
    struct Case {
        const char* name;
        const char* zoneBefore;
        const char* zoneAfter;
        std::time_t before; // the clock while the first backups were made
        std::time_t after;  // the clock after it was set
        int earlierMs;      // the first backups' files as made this long before the later ones
    };
    const Case cases[] = {
        {"a time zone moved west", "Etc/GMT-14", "UTC", t, t + 60, 0},
        {"a clock set back a day", "UTC", "UTC", t + 86400, t, 0},
        // Their files then say they are newer than any made after.
        {"a clock set back a day, files and all", "UTC", "UTC", t + 86400, t, -86400 * 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        ScopedTimeZone zone(c.zoneBefore);
        std::vector<std::string> first;
        for (int i = 0; i < static_cast<int>(kBackupsKept); ++i) {
            SettingsBackup b = writeSettingsBackup(s.file, c.before + i);
            ASSERT_EQ(b.outcome, SettingsBackup::Outcome::Made) << b.message;
            first.push_back(b.path);
            const auto made = fs::file_time_type::clock::now() -
                              std::chrono::milliseconds(c.earlierMs + 1000 * (50 - i));
            fs::last_write_time(b.path, made);
        }
        zone.set(c.zoneAfter);
        std::vector<std::string> later;
        for (int i = 0; i < 3; ++i) {
            SettingsBackup b = writeSettingsBackup(s.file, c.after + i);
            ASSERT_EQ(b.outcome, SettingsBackup::Outcome::Made) << b.message;
            later.push_back(b.path);
        }
        EXPECT_EQ(backups().size(), kBackupsKept);
        for (const std::string& p : later) {
            EXPECT_TRUE(fs::exists(p)) << p << " was removed";
        }
        for (std::size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(fs::exists(first[i]), i >= later.size()) << first[i];
        }
    }
}

// The temporaries a save killed half way leaves: ours go once they are an hour old; anything
// else of a like name stays.
TEST_F(BackupTest, LeftoverTemporariesOfOursGoWhenTheNextBackupIsMade) {
    SavedSettings s = readUserSettings();
    ASSERT_TRUE(s.result.ok());
    fs::create_directories(folder());
    const auto hoursAgo = [](int hours) {
        return fs::file_time_type::clock::now() - std::chrono::hours(hours);
    };
    struct Case {
        const char* name;
        const char* kind; // "file", "folder" or "link"
        int ageHours;
        bool stays;
    };
    const Case cases[] = {
        {".ks-a1B2c3", "file", 2, false},  // ours, left behind
        {".ks-ZZZZZZ", "file", 30, false}, // ours, long ago
        {".ks-q9W8e7", "file", 0, true},   // ours, perhaps still being written
        {".ks-a1B2c", "file", 2, true},    // not our naming: too short
        {".ks-a1B2c3d", "file", 2, true},  // too long
        {".ks-a1B.c3", "file", 2, true},   // not a letter or digit
        {"x.ks-a1B2c3", "file", 2, true},  // another start
        {".ks-d1r000", "folder", 2, true}, // not a file
        {".ks-l1nk00", "link", 2, true},   // not a file
    };
    for (const Case& c : cases) {
        const fs::path p = folder() / c.name;
        if (std::string(c.kind) == "folder") {
            fs::create_directory(p);
        } else if (std::string(c.kind) == "link") {
            writeFile(state / "target", std::string("mine"));
            fs::create_symlink(state / "target", p);
            continue; // a link's own time cannot be set here; it is no file in any case
        } else {
            writeFile(p, std::string("half a save"));
        }
        fs::last_write_time(p, hoursAgo(c.ageHours));
    }
    SettingsBackup b = writeSettingsBackup(s.file, aMorning());
    ASSERT_EQ(b.outcome, SettingsBackup::Outcome::Made) << b.message;
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(fs::symlink_status(folder() / c.name)), c.stays) << c.name;
    }
    EXPECT_TRUE(fs::exists(state / "target"));
}

// A refused backup says where the fault is and what to do about it.
TEST_F(BackupTest, ARefusedBackupNamesWhatIsInTheWayAndWhatToDo) {
    SavedSettings s = readUserSettings();
    ASSERT_TRUE(s.result.ok());
    const std::time_t t = aMorning();
    // The state folder a file: that file is named, not the folder that cannot go under it.
    const fs::path file = state / "a-file";
    writeFile(file, std::string("mine"));
    ::setenv("XDG_STATE_HOME", file.c_str(), 1);
    SettingsBackup b = writeSettingsBackup(s.file, t);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    EXPECT_EQ(b.outcome, SettingsBackup::Outcome::Failed);
    EXPECT_NE(b.message.find("(" + file.string() + ": not a folder)"), std::string::npos)
        << b.message;
    EXPECT_EQ(readFile(file), "mine");

    // Every name of one second taken: waiting, not the folder's rights, helps.
    fs::create_directories(folder());
    writeFile(folder() / "type4-4012-1F-20261217-081500.ksettings", std::string("taken"));
    for (int n = 2; n < 1000; ++n) {
        writeFile(folder() / ("type4-4012-1F-20261217-081500-" + std::to_string(n) + ".ksettings"),
                  std::string("taken"));
    }
    b = writeSettingsBackup(s.file, t);
    EXPECT_EQ(b.outcome, SettingsBackup::Outcome::Failed);
    EXPECT_NE(b.message.find("too many backups of this second); nothing was written to the "
                             "controller. Wait a second and try again."),
              std::string::npos)
        << b.message;
    EXPECT_EQ(b.message.find("writable"), std::string::npos) << b.message;
    b = writeSettingsBackup(s.file, t + 1);
    EXPECT_EQ(b.outcome, SettingsBackup::Outcome::Made) << b.message;
}

// The update: a copy before the question, named under it; refused without one, and then the
// controller's program memory is as it was; a controller never set up has nothing to copy.
class BackedUpUpdate : public UpdateByFile {
  public:
    using UpdateByFile::UpdateByFile;
    bool askWithDetail(const std::string& text, const std::string& detail) override {
        questions.push_back(text + "|" + detail);
        return true;
    }
    UpdateBackup backupSettings() override {
        SettingsBackup made = backupBeforeUpdate(aMorning());
        UpdateBackup b;
        b.refused = made.outcome == SettingsBackup::Outcome::Failed;
        b.note =
            made.outcome == SettingsBackup::Outcome::Made ? backupLine(made.path) : made.message;
        return b;
    }
    std::vector<std::string> questions;
};

TEST_F(BackupTest, AnUpdateIsBackedUpFirstAndRefusedWithoutABackup) {
    const fs::path file = state / "V4012-4013.upd";
    fs::copy_file(std::string(KORVALD_TEST_DATA) + "/upd/two_pages.upd", file);
    const std::string before = saved();
    struct Case {
        const char* name;
        const char* preset;
        bool writable;
        const char* question; // what the question's detail holds; "" when refused
        bool programmed;
    };
    const Case cases[] = {
        {"set up", "default", true, "backup of the settings: ", true},
        {"never set up", "blank", true, "no backup: the controller was never set up", true},
        {"folder not writable", "default", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.applyPreset(c.preset);
        std::fill(world.controller.flash.begin(), world.controller.flash.end(), 0xFF);
        fs::remove_all(folder());
        fs::create_directories(folder());
        if (!c.writable) {
            blockFolder(folder());
        }
        BackedUpUpdate view(file.string());
        bool done = runFirmwareUpdate(view);
        EXPECT_EQ(done, c.programmed);
        EXPECT_EQ(world.controller.flash[0] != 0xFF, c.programmed);
        if (c.question[0] == '\0') {
            EXPECT_TRUE(view.questions.empty());
            ASSERT_EQ(view.boxes.size(), 1u);
            EXPECT_NE(view.boxes[0].find("No backup"), std::string::npos) << view.boxes[0];
            continue;
        }
        ASSERT_EQ(view.questions.size(), 1u);
        EXPECT_NE(view.questions[0].find(std::string("Start update?|") + c.question),
                  std::string::npos)
            << view.questions[0];
        if (std::string(c.preset) == "default") {
            std::vector<std::string> made = backups();
            ASSERT_EQ(made.size(), 1u);
            EXPECT_NE(view.questions[0].find((folder() / made[0]).string()), std::string::npos);
            EXPECT_EQ(readFile(folder() / made[0]), before);
        } else {
            EXPECT_TRUE(backups().empty());
        }
        fs::remove_all(folder());
    }
}

// The window's load: the backup named under the question, removed when the question is
// cancelled, and the failure's box says how to restore it.
TEST_F(BackupTest, TheWindowsLoadNamesTheBackupAndHowToRestoreIt) {
    sim::SimWorld w;
    HeadlessDialogs dlg;
    std::ostringstream out, err;
    ScriptRunner runner(w, dlg, out, err);
    runner.program = runProgram;
    runner.resetProgram = [] { resetSession(); };
    const std::string script = "file \"changed.ksettings\" copy changed.ksettings\n"
                               "start\n"
                               "click \"Read\"\n"
                               "answer cancel\n"
                               "choose-file \"changed.ksettings\"\n"
                               "menu \"Load Settings...\"\n"
                               "sim fault cell 14\n"
                               "choose-file \"changed.ksettings\"\n"
                               "menu \"Load Settings...\"\n";
    ASSERT_EQ(runner.run(script, "t.script", std::string(KORVALD_TEST_DATA) + "/settings"), 0)
        << err.str();
    ASSERT_EQ(dlg.boxes.size(), 3u);
    EXPECT_EQ(dlg.boxes[0].title, "Warning!");
    EXPECT_EQ(dlg.boxes[0].detail.rfind("backup of the settings: " + folder().string(), 0), 0u)
        << dlg.boxes[0].detail;
    EXPECT_EQ(dlg.boxes[2].text, "writing error!");
    std::vector<std::string> made = backups();
    ASSERT_EQ(made.size(), 1u) << "the cancelled load's backup stays";
    const std::string path = (folder() / made[0]).string();
    EXPECT_EQ(dlg.boxes[1].detail, "backup of the settings: " + path);
    EXPECT_EQ(dlg.boxes[2].detail, "restore with: korvald-cli load " + path);
}

// Label lines alone: read as the window's Write reads its fields, checked by its checks.
class LabelFileTest : public BackupTest {
  protected:
    // The saved file of the controller without its cells.
    std::string labelsOnly() {
        std::string text = saved();
        std::size_t cells = text.find("[cells]\n");
        return text.substr(0, cells) + "end\n";
    }
    static std::string replaced(std::string text, const std::string& from, const std::string& to) {
        std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    }
};

TEST_F(LabelFileTest, LabelLinesAloneLoadThroughTheWritesChecks) {
    const std::string good = labelsOnly();
    const std::string full = saved();
    struct Case {
        const char* name;
        std::string text;
        const char* error;   // the parse's fault; "" when it parses
        const char* refusal; // the plan's refusal; "" when it stands
        int cell;            // a cell the load writes, and its value
        int value;
    };
    const Case cases[] = {
        // 1.90 ms becomes 3799 counts (0x0ED7) as the window's Write converts its field, where
        // the default controller holds 3800.
        {"the controller's own", good, "", "", 8, 0xD7},
        {"a changed value",
         replaced(good, "control speed (1 - 50) = 20", "control speed (1 - 50) = 30"), "", "", 14,
         30},
        {"a number written short", replaced(good, "full speed = 1.90", "full speed = 2"), "", "", 8,
         0xA0},
        {"the old RPM key", replaced(good, "RPM limit (at 2 pole mot.) value = ", "0.000 rpm = "),
         "", "", 8, 0xD7},
        {"a missing value",
         replaced(good, "control speed (1 - 50) = 20", "control speed (1 - 50) = "),
         "\"control speed (1 - 50)\" has no value", "", -1, 0},
        {"a missing line", replaced(good, "EMF brake = medium\n", ""),
         "[active set] has no \"EMF brake = ...\" line", "", -1, 0},
        {"out of range",
         replaced(good, "control speed (1 - 50) = 20", "control speed (1 - 50) = 300"),
         "Softanlauf 1 - 50!", "", -1, 0},
        {"a pulse width out of range", replaced(good, "full speed = 1.90", "full speed = 2.50"),
         "full speed 1.8 - 2.3 !", "", -1, 0},
        {"not a list entry", replaced(good, "EMF brake = medium", "EMF brake = strong"),
         "wanted one of off, hard, medium, soft", "", -1, 0},
        // The Write's question for a choice it does not have, and the choices it has.
        {"no low-voltage mode",
         replaced(good, "Low Voltage Protection = ", "Low Voltage Protection = sometimes "),
         "line 22: Low Voltage? \"Low Voltage Protection\": wanted one of ignore, reduce power, "
         "switch off",
         "", -1, 0},
        {"no frequency", replaced(good, "Frequency = ", "Frequency = 9"),
         "line 15: Frequency? \"Frequency\": wanted 7,8 kHz or 15,6 kHz", "", -1, 0},
        {"a line the values do not show",
         replaced(good, "overtemp. protect. = on", "overtemp. protect. = on\nfixed voltage = 6.0"),
         "is no setting of [active set]", "", -1, 0},
        {"labels and cells that disagree",
         replaced(full, "control speed (1 - 50) = 20", "control speed (1 - 50) = 30"),
         "does not agree with the cells", "", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.applyPreset("default");
        const auto before = world.controller.eeprom;
        ParsedSettingsFile p = parseSettingsFile(c.text);
        if (c.error[0] != '\0') {
            EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
            continue;
        }
        ASSERT_EQ(p.error, "");
        LoadPlan plan = planSettingsLoad(p.file);
        ASSERT_TRUE(plan.result.ok()) << plan.result.text;
        ASSERT_TRUE(applySettingsLoad(plan).ok());
        if (c.cell < 0) {
            EXPECT_TRUE(plan.writes.empty()) << plan.differences.front();
            EXPECT_EQ(world.controller.eeprom, before);
        } else {
            EXPECT_EQ(world.controller.eeprom[static_cast<std::size_t>(c.cell)], c.value);
        }
    }
}

TEST_F(LabelFileTest, AFileSavedWithTheOldKeyStillLoads) {
    std::string old =
        readFile(std::string(KORVALD_TEST_DATA) + "/settings/changed-old-keys.ksettings");
    ASSERT_NE(old.find("\n0.000 rpm = 78\n"), std::string::npos);
    ParsedSettingsFile p = parseSettingsFile(old);
    ASSERT_EQ(p.error, "");
    ParsedSettingsFile now =
        parseSettingsFile(readFile(std::string(KORVALD_TEST_DATA) + "/settings/changed.ksettings"));
    ASSERT_EQ(now.error, "");
    EXPECT_EQ(p.file.cells, now.file.cells);
    // A wrong number under the old key is still wrong.
    EXPECT_NE(parseSettingsFile(replaced(old, "0.000 rpm = 78", "0.000 rpm = 77")).error, "");
}

} // namespace
} // namespace korvald
