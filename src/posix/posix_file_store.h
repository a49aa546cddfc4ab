#pragma once
// The file system and the places of a POSIX system. Safe saves: a temporary file beside the
// target, synced, then renamed over it (or linked, for a file that must be new). Reads that look
// before they open; patches in place through a descriptor that never follows a link. The places
// from the working directory, the XDG variables and the program's own path.
#include "platform/file_store.h"
#include "platform/places.h"

namespace korvald {

class PosixFileStore : public FileStore {
  public:
    bool replaceWith(const std::string& path, const std::string& text,
                     std::string& reason) override;
    bool createNew(const std::string& path, const std::string& text, std::string& reason) override;
    bool makeFolders(const std::string& path, std::string& reason) override;
    bool exists(const std::string& path) override;
    std::vector<FileInFolder> regularFilesIn(const std::string& folder) override;
    bool setModified(const std::string& path, std::int64_t modifiedNs) override;
    void removeLeftoverTemporaries(const std::string& folder, std::int64_t olderThanS) override;
    void remove(const std::string& path) override;
    OpenedFile openToRead(const std::string& path, Links links) override;
    std::unique_ptr<OpenFile> openToPatch(const std::string& path, Patching how) override;
    std::unique_ptr<OpenFile> createUnique(const std::string& folder, const std::string& prefix,
                                           const std::string& suffix, std::string& path,
                                           std::string& reason) override;
};

// The file a save of path replaces: path itself, or the file its chain of symbolic links ends at
// (a link to a file not yet there: that file), so that a link stays a link. Empty with errno set
// when the chain cannot be followed.
std::string finalTarget(const std::string& path);

// The whole text written to fd and on the disk; 0, or the system's error.
int writeAllSynced(int fd, const std::string& text);

// The one the front ends install; it holds no state.
PosixFileStore& posixFileStore();

class PosixPlaces : public Places {
  public:
    bool workingFolder(std::string& folder, std::string& reason) override;
    bool enterFolder(const std::string& folder) override;
    // ("XDG_CONFIG_HOME", ".config") and ("XDG_STATE_HOME", ".local/state") of userFolder.
    std::string configFolder() override;
    std::string stateFolder() override;
    // The working folder, then the data folder of the installation the program belongs to
    // (installedDataDir of its own path), so that an install under any prefix, or an unpacked
    // package, works without configuration.
    std::vector<std::string> dataFolders() override;
};

// The program's folder among the user's own: $<variable>/korvald-setup when that is an absolute
// path (a relative one is to be ignored), else $HOME/<underHome>/korvald-setup; empty when
// neither names a folder.
std::string userFolder(const char* variable, const char* underHome);

// The running program's own path (from /proc/self/exe); empty when the system does not say.
std::string executablePath();

// The one the front ends install; it holds no state of its own (the working directory and the
// environment are the process's).
PosixPlaces& posixPlaces();

} // namespace korvald
