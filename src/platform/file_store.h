#pragma once
// Whole files written so that a failure or a crash never leaves half a file: the seam to the file
// system for saves, so that the features make no system calls of their own.
#include <cstdint>
#include <string>
#include <vector>

namespace korvald {

struct FileStore {
    virtual ~FileStore() = default;

    // The whole text written to a temporary file beside the file, then renamed to it; a failure
    // leaves no file of either name and gives the reason. A symbolic link is followed and stays;
    // the replaced file keeps its rights (and its owner where the system lets us). Refused: a
    // folder (the system's reason), anything else that is not a regular file ("not a regular
    // file"), a file the user may not write ("read-only file; ..."), a file of several names
    // (hard links), which a replacement would separate.
    virtual bool replaceWith(const std::string& path, const std::string& text,
                             std::string& reason) = 0;

    // A new file of the text, written as replaceWith writes (beside it, synced), readable by the
    // user alone; false with the reason, also when a file of that name is already there, which
    // stays as it is.
    virtual bool createNew(const std::string& path, const std::string& text,
                           std::string& reason) = 0;

    // Each missing folder of the path made, private to the user; false with the reason
    // ("PART: " and the system's, or "PART: not a folder" for the part that is something else).
    virtual bool makeFolders(const std::string& path, std::string& reason) = 0;

    // Whether anything has that name, a symbolic link (even a dangling one) included.
    virtual bool exists(const std::string& path) = 0;

    struct FileInFolder {
        std::string name;
        std::int64_t modifiedNs = 0; // the file's modification time, ns since the epoch
    };
    // The regular files in the folder, links not followed, in no order; none when it cannot be
    // read.
    virtual std::vector<FileInFolder> regularFilesIn(const std::string& folder) = 0;

    // The file's modification time set; false when it cannot be.
    virtual bool setModified(const std::string& path, std::int64_t modifiedNs) = 0;

    // The temporary files our saves leave behind when they are killed half way (our naming
    // only, regular files of ours, last changed more than `olderThanS` seconds ago) removed from
    // the folder; anything else stays.
    virtual void removeLeftoverTemporaries(const std::string& folder, std::int64_t olderThanS) = 0;

    // The name removed; a failure leaves it, unsaid.
    virtual void remove(const std::string& path) = 0;
};

} // namespace korvald
