#include "settings/settings_backup.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "common/format.h"
#include "controller/cell_map.h"
#include "controller/identity.h"
#include "platform/platform.h"
#include "protocol/setup_protocol.h"
#include "settings/settings_reader.h"

namespace korvald {

namespace {

// "type4-4012-1F": the controller type, its firmware version and feature byte. The controller
// has no serial number; this is as near to naming it as its cells allow.
std::string controllerName(const SettingsFile& f) {
    return formatText("type%d-", typeDigit(f.versionWord)) + formatText("%04X-", f.versionWord) +
           formatText("%02X", f.featureByte);
}

// A backup of ours: "<name>-YYYYMMDD-HHMMSS" with an optional "-N", then the ending. `number` is
// N (1 without it), which orders backups that share a time.
bool ourBackup(const std::string& file, const std::string& name, int& number) {
    const std::string ending = kSettingsFileEnding;
    const std::size_t stamp = name.size() + 1;
    if (file.size() < stamp + 15 + ending.size() || file.compare(0, name.size(), name) != 0 ||
        file[name.size()] != '-' ||
        file.compare(file.size() - ending.size(), ending.size(), ending) != 0) {
        return false;
    }
    const std::string rest = file.substr(stamp, file.size() - stamp - ending.size());
    auto digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (rest.size() < 15 || rest[8] != '-' || !digits(rest.substr(0, 8)) ||
        !digits(rest.substr(9, 6))) {
        return false;
    }
    number = 1;
    if (rest.size() > 15) {
        const std::string suffix = rest.substr(16);
        if (rest[15] != '-' || !digits(suffix) || suffix.size() > 6) {
            return false;
        }
        number = std::atoi(suffix.c_str());
    }
    return true;
}

struct Backup {
    std::int64_t madeNs; // its modification time: the order backups were made
    int number;
    std::string file;
    bool operator<(const Backup& o) const {
        return madeNs != o.madeNs   ? madeNs < o.madeNs
               : number != o.number ? number < o.number
                                    : file < o.file;
    }
};

std::vector<Backup> backupsOf(FileStore& files, const std::string& folder,
                              const std::string& name) {
    std::vector<Backup> found;
    for (const FileStore::FileInFolder& f : files.regularFilesIn(folder)) {
        int number = 0;
        if (ourBackup(f.name, name, number)) {
            found.push_back({f.modifiedNs, number, f.name});
        }
    }
    return found;
}

// The names carry the local time, which a clock or a time zone set back makes run backwards:
// the order backups were made is kept in their modification times instead, each new one later
// than every other, even when the clock now says otherwise (by a whole second, which file
// systems of coarse times still tell apart).
void markNewest(FileStore& files, const std::string& folder, std::vector<Backup>& found,
                const std::string& made) {
    std::int64_t newest = 0;
    Backup* own = nullptr;
    bool others = false;
    for (Backup& b : found) {
        if (b.file == made) {
            own = &b;
        } else if (!others || b.madeNs > newest) {
            newest = b.madeNs;
            others = true;
        }
    }
    if (own != nullptr && others && own->madeNs <= newest &&
        files.setModified(folder + "/" + made, newest + 1000000000)) {
        own->madeNs = newest + 1000000000;
    }
}

// Only the newest kBackupsKept of this controller stay, in the order they were made, and never
// the one just made goes; nothing but our own regular files is touched.
void pruneBackups(FileStore& files, const std::string& folder, std::vector<Backup> found,
                  const std::string& made) {
    if (found.size() <= kBackupsKept) {
        return;
    }
    std::sort(found.begin(), found.end());
    std::size_t excess = found.size() - kBackupsKept;
    for (std::size_t i = 0; i < found.size() && excess > 0; ++i) {
        if (found[i].file != made) {
            files.remove(folder + "/" + found[i].file);
            --excess;
        }
    }
}

// Temporaries of a save killed half way are removed once nothing can still be writing them.
constexpr std::int64_t kLeftoverAgeS = 3600;

constexpr const char* kFixFolder =
    "Make the backup folder writable (or set XDG_STATE_HOME to a writable folder) and try again.";
constexpr const char* kFixWait = "Wait a second and try again.";
constexpr const char* kFixLink =
    "Check the adapter, its cable and the controller's power, then try again.";

SettingsBackup failed(const std::string& why, const char* fix = kFixFolder) {
    SettingsBackup b;
    b.outcome = SettingsBackup::Outcome::Failed;
    b.message = "No backup of the controller's settings could be made (" + why +
                "); nothing was written to the controller. " + fix;
    return b;
}

} // namespace

std::string backupFolder() {
    const std::string state = places().stateFolder();
    return state.empty() ? "" : state + "/backups";
}

SettingsBackup writeSettingsBackup(const SettingsFile& file, std::time_t now) {
    const std::string folder = backupFolder();
    if (folder.empty()) {
        return failed(platform().places == nullptr
                          ? "no places installed"
                          : "neither XDG_STATE_HOME nor HOME names a folder");
    }
    FileStore* files = platform().files;
    if (files == nullptr) {
        return failed("no file store installed");
    }
    std::string reason;
    if (!files->makeFolders(folder, reason)) {
        return failed(reason);
    }
    files->removeLeftoverTemporaries(folder, kLeftoverAgeS);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) {
        return failed("the time cannot be told");
    }
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string name = controllerName(file);
    const std::string text = settingsFileText(file);
    for (int n = 1; n < 1000; ++n) {
        const std::string path = folder + "/" + name + "-" + stamp +
                                 (n == 1 ? std::string() : "-" + std::to_string(n)) +
                                 kSettingsFileEnding;
        if (files->exists(path)) {
            continue; // never over another backup
        }
        if (files->createNew(path, text, reason)) {
            const std::string made = path.substr(folder.size() + 1);
            std::vector<Backup> found = backupsOf(*files, folder, name);
            markNewest(*files, folder, found, made);
            pruneBackups(*files, folder, std::move(found), made);
            SettingsBackup b;
            b.outcome = SettingsBackup::Outcome::Made;
            b.path = path;
            return b;
        }
        if (!files->exists(path)) {
            return failed(folder + ": " + reason);
        }
    }
    return failed(folder + ": too many backups of this second", kFixWait);
}

SettingsBackup backupBeforeUpdate(std::time_t now) {
    SavedSettings saved = readUserSettings();
    if (!saved.result.ok()) {
        // A controller that stopped answering reads as blank cells, which may look like a
        // refusal: only one that still answers is taken at its word.
        const bool refused = saved.result.failure == LinkFailure::Refused;
        const LinkResult answering = refused ? readHeld() : saved.result;
        if (!answering.ok()) {
            return failed("its settings cannot be read: " + answering.text, kFixLink);
        }
        // Never set up (no marker, or the version cells blank): its cells hold no settings of
        // the user's, and an update may be the way to bring it back.
        const bool notSetUp = refused && saved.result.text == refusalText(RefusalKind::NotSetUp);
        if (notSetUp) {
            SettingsBackup b;
            b.outcome = SettingsBackup::Outcome::NothingToSave;
            b.message = "no backup: the controller was never set up, it holds no settings to save";
            return b;
        }
        return failed("its settings cannot be read: " + saved.result.text, kFixLink);
    }
    return writeSettingsBackup(saved.file, now);
}

std::string restoreLine(const std::string& backupPath) {
    return "restore with: korvald-cli load " + backupPath;
}

std::string backupLine(const std::string& backupPath) {
    return "backup of the settings: " + backupPath;
}

} // namespace korvald
