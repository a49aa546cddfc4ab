#include "posix/posix_file_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "common/data_paths.h"

namespace korvald {

namespace {

// A descriptor of ours, closed with the object.
class PosixOpenFile : public OpenFile {
  public:
    explicit PosixOpenFile(int fd) : fd_(fd) {}
    PosixOpenFile(const PosixOpenFile&) = delete;
    PosixOpenFile& operator=(const PosixOpenFile&) = delete;
    ~PosixOpenFile() override { ::close(fd_); }

    bool read(std::uint64_t offset, std::size_t count, std::string& bytes, int& error) override {
        bytes.assign(count, '\0');
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got =
                ::pread(fd_, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                error = errno;
                bytes.clear();
                return false;
            }
            if (got == 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
        return true;
    }

    bool write(std::uint64_t offset, const std::string& bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                         static_cast<off_t>(offset + done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(put);
        }
        return true;
    }

  private:
    int fd_;
};

// Why an existing file must not be replaced; empty when it may be.
std::string refusalToReplace(const std::string& target, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        return std::strerror(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    // Root may write anything: for root, the file's own write bits say whether it is meant to be
    // kept.
    const bool writable =
        ::geteuid() == 0
            ? (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0
            : ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
    if (!writable) {
        return "read-only file; make it writable to save over it, or choose another name";
    }
    // A new file renamed over one of several names would leave the others with the old text;
    // writing into the shared file in place could leave it half written.
    if (st.st_nlink > 1) {
        return "the file has " + std::to_string(st.st_nlink) +
               " names (hard links) that a save would separate; choose another name";
    }
    return "";
}

// The mkostemp pattern of a temporary file in path's folder. A short name, so that a target
// name of the longest length still has a temporary beside it.
constexpr const char* kTemporaryStart = ".ks-";
constexpr std::size_t kTemporaryRandom = 6; // the XXXXXX that mkostemp fills

std::string temporaryBeside(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
           kTemporaryStart + std::string(kTemporaryRandom, 'X');
}

// A name temporaryBeside's pattern gives: its start, then letters and digits as mkostemp
// chooses them.
bool temporaryName(const std::string& name) {
    const std::size_t start = std::strlen(kTemporaryStart);
    return name.size() == start + kTemporaryRandom &&
           name.compare(0, start, kTemporaryStart) == 0 &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                  start) == std::string::npos;
}

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

// The file a save replaces: the path itself, or the file its chain of symbolic links ends at, so
// that the link stays a link. Empty with errno set when the chain cannot be followed.
std::string finalTarget(const std::string& path) {
    constexpr int kMostLinks = 40; // as the kernel's own limit
    std::string target = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) {
            // A link to a file not yet there writes that file.
            return errno == ENOENT ? target : std::string();
        }
        if (!S_ISLNK(st.st_mode)) {
            return target;
        }
        if (hops == kMostLinks) {
            errno = ELOOP;
            return {};
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length <= 0) {
            errno = length == 0 ? ENOENT : errno;
            return {};
        }
        if (static_cast<std::size_t>(length) >= link.size()) {
            errno = ENAMETOOLONG; // the link changed while it was read
            return {};
        }
        link.resize(static_cast<std::size_t>(length));
        const std::size_t slash = target.find_last_of('/');
        target = link.front() == '/' || slash == std::string::npos
                     ? link
                     : target.substr(0, slash + 1) + link;
    }
}

bool PosixFileStore::createNew(const std::string& path, const std::string& text,
                               std::string& reason) {
    std::string temporary = temporaryBeside(path);
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    int error = writeAllSynced(fd, text);
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    // A link, unlike a rename, never takes the place of a file that is already there.
    if (error == 0 && ::link(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    ::unlink(temporary.c_str());
    if (error != 0) {
        reason = std::strerror(error);
        return false;
    }
    return true;
}

bool PosixFileStore::replaceWith(const std::string& path, const std::string& text,
                                 std::string& reason) {
    const std::string target = finalTarget(path);
    if (target.empty()) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) {
        reason = std::strerror(errno);
        return false;
    }
    if (exists) {
        reason = refusalToReplace(target, existing);
        if (!reason.empty()) {
            return false;
        }
    }
    std::string temporary = temporaryBeside(target);
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        reason = std::strerror(error);
        return false;
    };
    if (exists) {
        // The owner only where the system lets us give it; the rights always, after the owner,
        // as a change of owner clears the set-id bits.
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0) {
            // Neither is ours to give: the file becomes the saver's, as a new one would.
        }
        if (::fchmod(fd, existing.st_mode & 07777) != 0) {
            return fail(errno);
        }
    } else {
        // mkstemp makes the file private; a new saved file gets the usual rights.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd, 0666 & ~mask) != 0) {
            return fail(errno);
        }
    }
    if (const int error = writeAllSynced(fd, text); error != 0) {
        return fail(error);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        reason = std::strerror(error);
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        reason = std::strerror(error);
        return false;
    }
    return true;
}

bool PosixFileStore::makeFolders(const std::string& path, std::string& reason) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') {
            continue;
        }
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) == 0) {
            continue;
        }
        if (errno != EEXIST) {
            reason = part + ": " + std::strerror(errno);
            return false;
        }
        // A file in the way is named as itself, not as the folder that cannot go under it.
        struct stat st {};
        if (::stat(part.c_str(), &st) != 0) {
            reason = part + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            reason = part + ": not a folder";
            return false;
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        reason = path + ": not a folder";
        return false;
    }
    return true;
}

bool PosixFileStore::exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<FileStore::FileInFolder> PosixFileStore::regularFilesIn(const std::string& folder) {
    std::vector<FileInFolder> found;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return found;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string file = e->d_name;
        struct stat st {};
        if (::lstat((folder + "/" + file).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            found.push_back({file, nanoseconds(st.st_mtim)});
        }
    }
    ::closedir(dir);
    return found;
}

bool PosixFileStore::setModified(const std::string& path, std::int64_t modifiedNs) {
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(modifiedNs / 1000000000);
    times[1].tv_nsec = static_cast<long>(modifiedNs % 1000000000);
    if (times[1].tv_nsec < 0) {
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000;
    }
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

void PosixFileStore::removeLeftoverTemporaries(const std::string& folder, std::int64_t olderThanS) {
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string file = e->d_name;
        if (!temporaryName(file)) {
            continue;
        }
        const std::string path = folder + "/" + file;
        struct stat st {};
        // A save still under way (ours or another run's) has touched its file just now; a clock
        // set back makes a file look newer, never older, so it stays.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            now.tv_sec - st.st_mtim.tv_sec > olderThanS) {
            ::unlink(path.c_str());
        }
    }
    ::closedir(dir);
}

void PosixFileStore::remove(const std::string& path) {
    ::unlink(path.c_str());
}

OpenedFile PosixFileStore::openToRead(const std::string& path, Links links) {
    OpenedFile out;
    auto refused = [&out](FileRead outcome, int error) {
        out.outcome = outcome;
        out.error = error;
        out.reason = error != 0 ? std::strerror(error) : "";
        return std::move(out);
    };
    const bool follow = links == Links::Follow;
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        return refused(FileRead::OpenFailed, errno);
    }
    if (S_ISLNK(st.st_mode)) {
        return refused(FileRead::Link, 0);
    }
    if (S_ISDIR(st.st_mode)) {
        return refused(FileRead::Folder, 0);
    }
    if (!S_ISREG(st.st_mode)) {
        return refused(FileRead::NotRegular, 0);
    }
    // The name may have been given to something else since it was looked at: the open itself
    // cannot wait, and what it opened is looked at again.
    const int fd = ::open(path.c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        return refused(FileRead::OpenFailed, errno);
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refused(FileRead::Changed, 0);
    }
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.file = std::make_unique<PosixOpenFile>(fd);
    return out;
}

std::unique_ptr<OpenFile> PosixFileStore::openToPatch(const std::string& path, Patching how) {
    const int fd =
        how == Patching::Existing
            ? ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)
            : ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<PosixOpenFile>(fd);
}

std::unique_ptr<OpenFile> PosixFileStore::createUnique(const std::string& folder,
                                                       const std::string& prefix,
                                                       const std::string& suffix, std::string& path,
                                                       std::string& reason) {
    std::string name = folder;
    if (!name.empty() && name.back() != '/') {
        name += '/';
    }
    name += prefix + "XXXXXX" + suffix;
    // mkostemps opens the name with O_EXCL (a link already there fails it) and rights 0600.
    const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    path = name;
    return std::make_unique<PosixOpenFile>(fd);
}

int writeAllSynced(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return put < 0 ? errno : EIO;
        }
        done += static_cast<std::size_t>(put);
    }
    return ::fsync(fd) != 0 ? errno : 0;
}

PosixFileStore& posixFileStore() {
    static PosixFileStore store;
    return store;
}

bool PosixPlaces::workingFolder(std::string& folder, std::string& reason) {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    folder = buffer;
    return true;
}

bool PosixPlaces::enterFolder(const std::string& folder) {
    return ::chdir(folder.c_str()) == 0;
}

std::string PosixPlaces::configFolder() {
    return userFolder("XDG_CONFIG_HOME", ".config");
}

std::string PosixPlaces::stateFolder() {
    return userFolder("XDG_STATE_HOME", ".local/state");
}

std::vector<std::string> PosixPlaces::dataFolders() {
    std::vector<std::string> folders = {""};
    const std::string installed = installedDataDir(executablePath());
    if (!installed.empty()) {
        folders.push_back(installed);
    }
    return folders;
}

std::string userFolder(const char* variable, const char* underHome) {
    const char* set = std::getenv(variable);
    if (set != nullptr && set[0] == '/') {
        return std::string(set) + "/" + kDataFolder;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/" + underHome + "/" + kDataFolder;
    }
    return "";
}

std::string executablePath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        // A full buffer may hold a cut path: try again with more room.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

PosixPlaces& posixPlaces() {
    static PosixPlaces places;
    return places;
}

} // namespace korvald
