#pragma once
// The seam to the file system: whole files written so that a failure or a crash never leaves half
// a file, files read without ever waiting on them, and the few files patched in place, so that
// nothing below the front ends makes a system call of its own. A relative name is taken from the
// working folder (platform/places.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvald {

// A file the store holds open, closed when dropped. Offsets count from the file's start.
struct OpenFile {
    virtual ~OpenFile() = default;
    // Up to `count` bytes from `offset` into `bytes`, fewer only where the file ends (none past
    // its end); false with the system's error number.
    virtual bool read(std::uint64_t offset, std::size_t count, std::string& bytes, int& error) = 0;
    // All of `bytes` written at `offset` (a gap before them reads as zeros) and nothing else
    // changed; false when not all of them were.
    virtual bool write(std::uint64_t offset, const std::string& bytes) = 0;
};

// What looking at a file to read it found.
enum class FileRead {
    Read,       // opened (and, for a whole read, read)
    OpenFailed, // the system's error
    Link,       // a symbolic link where links are refused
    Folder,
    NotRegular, // a FIFO, a device or a socket: never opened
    Changed,    // what was opened was no longer the regular file looked at
    ReadFailed, // the system's error
    TooLarge,   // longer than the limit
};

// A regular file opened to be read.
struct OpenedFile {
    FileRead outcome = FileRead::Read;
    int error = 0;                  // the system's error number of OpenFailed
    std::string reason;             // and its words ("no file store installed" where there is none)
    std::uint64_t size = 0;         // the file's size when it was opened
    std::unique_ptr<OpenFile> file; // set only when Read
};

// A whole file read.
struct FileText {
    FileRead outcome = FileRead::Read;
    int error = 0;          // the system's error number of OpenFailed and ReadFailed
    std::string reason;     // and its words
    std::uint64_t size = 0; // the file's size when it was opened
    std::string text;       // the bytes, only when Read
};

enum class Links { Follow, Refuse };

// How a file to be patched in place is opened.
enum class Patching {
    Existing, // only a file already there: never created
    New,      // an empty file, made only when nothing has the name (0666 less the umask)
};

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

    // An existing regular file opened to be read, never waiting on it: a FIFO would block for
    // good, a device would be read without end and opening some acts on them, so the name is
    // looked at first and anything else is never opened; what was opened is looked at again.
    // With Links::Refuse a symbolic link in the file's place is not followed (FileRead::Link).
    virtual OpenedFile openToRead(const std::string& path, Links links) = 0;

    // A file opened to be read and patched in place, never truncated and never through a
    // symbolic link planted in its place (which would have another file rewritten); none when it
    // cannot be opened (or made) so.
    virtual std::unique_ptr<OpenFile> openToPatch(const std::string& path, Patching how) = 0;

    // A new empty file in the folder under a name nothing had (prefix, six letters or digits,
    // suffix), created exclusively so that no file already there (a link among them) is ever
    // opened, readable by the user alone, open to be written; its name in `path`. None with the
    // system's reason.
    virtual std::unique_ptr<OpenFile> createUnique(const std::string& folder,
                                                   const std::string& prefix,
                                                   const std::string& suffix, std::string& path,
                                                   std::string& reason) = 0;

    // The whole file read as openToRead opens it; a limit above 0 refuses a longer file once it
    // is passed.
    FileText readWhole(const std::string& path, std::size_t limit = 0, Links links = Links::Follow);
};

// The installed file store; where none is, one that refuses everything with "no file store
// installed", so that a program without one fails where it touches a file and nowhere else.
FileStore& fileStore();

} // namespace korvald
