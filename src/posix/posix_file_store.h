#pragma once
// The file system of a POSIX system. Safe saves: a temporary file beside the target, synced, then
// renamed over it (or linked, for a file that must be new). Reads that look before they open;
// patches in place through a descriptor that never follows a link.
#include "platform/file_store.h"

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

} // namespace korvald
