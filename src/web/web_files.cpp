#include "web/web_files.h"

#include <emscripten.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "posix/posix_file_store.h"

namespace {

EM_JS(void, tellPage, (const char* path, const char* bytes, int size, int removed), {
    if (typeof Module['korvaldPersist'] != 'function') {
        return;
    }
    Module['korvaldPersist'](UTF8ToString(path),
                             removed ? null : HEAPU8.slice(bytes, bytes + size));
});

// emscripten's in-memory rename leaves the file it replaced in the table names are looked up
// in, behind the new one: once the new one is removed the old one, contents and all, has the
// name again. Only nodes that no longer are their folder's entry of that name are dropped.
EM_JS(void, forgetReplaced, (const char* path), {
    try {
        var name = UTF8ToString(path);
        var parent = FS.lookupPath(name, {parent : true}).node;
        var base = PATH.basename(name);
        var node = FS.nameTable[FS.hashName(parent.id, base)];
        while (node) {
            var next = node.name_next;
            if (node.parent == parent && node.name == base && parent.contents[base] != node) {
                FS.hashRemoveNode(node);
            }
            node = next;
        }
    } catch (e) {
        // No such folder: nothing can be left in it.
    }
});

// The text of a symbolic link as it was made (emscripten's readlink gives it resolved against
// the link's folder, longer than the size lstat gives, which finalTarget takes for a link that
// changed under it); the length, or the negated error number.
EM_JS(int, linkText, (const char* path, char* buffer, int size), {
    try {
        var node = FS.lookupPath(UTF8ToString(path), {follow : false}).node;
        if (!FS.isLink(node.mode)) {
            return -ERRNO_CODES.EINVAL;
        }
        var text = node.node_ops.readlink(node);
        var length = Math.min(size, lengthBytesUTF8(text));
        var after = HEAP8[buffer + length];
        stringToUTF8(text, buffer, size + 1);
        HEAP8[buffer + length] = after;
        return length;
    } catch (e) {
        return -(e.errno || ERRNO_CODES.EIO);
    }
});

void persist(const std::string& full, const std::string& bytes) {
    if (korvald::web::keptByPage(full)) {
        tellPage(full.c_str(), bytes.data(), static_cast<int>(bytes.size()), 0);
    }
}

void persistRemoved(const std::string& full) {
    if (korvald::web::keptByPage(full)) {
        tellPage(full.c_str(), nullptr, 0, 1);
    }
}

// The whole of an open file, read from its start.
bool wholeOf(korvald::OpenFile& file, std::string& bytes) {
    constexpr std::size_t kChunk = 65536;
    bytes.clear();
    for (;;) {
        std::string chunk;
        int error = 0;
        if (!file.read(bytes.size(), kChunk, chunk, error)) {
            return false;
        }
        bytes += chunk;
        if (chunk.size() < kChunk) {
            return true;
        }
    }
}

// A patched file: each write that lands tells the page the file's whole new contents, as each
// one reaches the disk on a desktop.
class PatchedFile : public korvald::OpenFile {
  public:
    PatchedFile(std::unique_ptr<korvald::OpenFile> file, std::string full)
        : file_(std::move(file)), full_(std::move(full)) {}

    bool read(std::uint64_t offset, std::size_t count, std::string& bytes, int& error) override {
        return file_->read(offset, count, bytes, error);
    }

    bool write(std::uint64_t offset, const std::string& bytes) override {
        if (!file_->write(offset, bytes)) {
            return false;
        }
        std::string whole;
        if (wholeOf(*file_, whole)) {
            persist(full_, whole);
        }
        return true;
    }

  private:
    std::unique_ptr<korvald::OpenFile> file_;
    std::string full_;
};

class WebFileStore : public korvald::PosixFileStore {
  public:
    bool replaceWith(const std::string& path, const std::string& text,
                     std::string& reason) override {
        if (!PosixFileStore::replaceWith(path, text, reason)) {
            return false;
        }
        // The save went to the end of the link chain; that name holds the text now.
        const std::string target = korvald::finalTarget(path);
        forgetReplaced((target.empty() ? path : target).c_str());
        persist(korvald::web::fullName(target.empty() ? path : target), text);
        return true;
    }

    bool createNew(const std::string& path, const std::string& text, std::string& reason) override {
        if (!PosixFileStore::createNew(path, text, reason)) {
            return false;
        }
        persist(korvald::web::fullName(path), text);
        return true;
    }

    bool setModified(const std::string& path, std::int64_t modifiedNs) override {
        if (!PosixFileStore::setModified(path, modifiedNs)) {
            return false;
        }
        // The page keeps no time of our choosing, only when it last wrote: writing the file again
        // keeps the order the times give (the newest backup last).
        const korvald::FileText now = readWhole(path, 0, korvald::Links::Refuse);
        if (now.outcome == korvald::FileRead::Read) {
            persist(korvald::web::fullName(path), now.text);
        }
        return true;
    }

    void remove(const std::string& path) override {
        const std::string full = korvald::web::fullName(path);
        if (unique_.erase(full) > 0) {
            PosixFileStore::remove(path);
            forgetReplaced(path.c_str());
            return;
        }
        const bool was = exists(path);
        PosixFileStore::remove(path);
        forgetReplaced(path.c_str());
        if (was && !exists(path)) {
            persistRemoved(full);
        }
    }

    std::unique_ptr<korvald::OpenFile> openToPatch(const std::string& path,
                                                   korvald::Patching how) override {
        std::unique_ptr<korvald::OpenFile> file = PosixFileStore::openToPatch(path, how);
        if (file == nullptr) {
            return nullptr;
        }
        const std::string full = korvald::web::fullName(path);
        if (how == korvald::Patching::New) {
            // emscripten's open leaves the umask out; a desktop's never does.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::chmod(path.c_str(), 0666 & ~mask);
            persist(full, "");
        }
        return std::make_unique<PatchedFile>(std::move(file), full);
    }

    std::unique_ptr<korvald::OpenFile> createUnique(const std::string& folder,
                                                    const std::string& prefix,
                                                    const std::string& suffix, std::string& path,
                                                    std::string& reason) override {
        std::unique_ptr<korvald::OpenFile> file =
            PosixFileStore::createUnique(folder, prefix, suffix, path, reason);
        if (file != nullptr) {
            unique_.insert(korvald::web::fullName(path));
        }
        return file;
    }

  private:
    // Our temporaries by their full names: the page never hears of them, nor of their removal.
    std::set<std::string> unique_;
};

class WebPlaces : public korvald::PosixPlaces {
  public:
    std::string configFolder() override { return korvald::web::kConfigFolder; }
    std::string stateFolder() override { return korvald::web::kStateFolder; }
    std::vector<std::string> dataFolders() override { return {"", korvald::web::kDataFolder}; }
};

} // namespace

// Hard links, which emscripten's in-memory file system refuses (EMLINK), stood in for by a new
// name made exclusively and given the file's bytes and rights. PosixFileStore::createNew links
// its synced temporary to the new name and removes the temporary, so the result is the same: a
// new file that never takes the place of one already there.
extern "C" int link(const char* existing, const char* name) {
    const int from = ::open(existing, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (from < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISREG(st.st_mode) ? errno : EPERM;
        ::close(from);
        errno = error;
        return -1;
    }
    const int to = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (to < 0) {
        const int error = errno;
        ::close(from);
        errno = error;
        return -1;
    }
    std::vector<char> buffer(65536);
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        std::string chunk(buffer.data(), static_cast<std::size_t>(got));
        if (const int e = korvald::writeAllSynced(to, chunk); e != 0) {
            error = e;
            break;
        }
    }
    if (error == 0 && ::fchmod(to, st.st_mode & 07777) != 0) {
        error = errno;
    }
    ::close(from);
    if (::close(to) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        // The name was made here, so it is ours to take back.
        ::unlink(name);
        errno = error;
        return -1;
    }
    return 0;
}

extern "C" ssize_t readlink(const char* path, char* buffer, size_t size) {
    if (size == 0) {
        errno = EINVAL;
        return -1;
    }
    const int length = linkText(path, buffer, static_cast<int>(size > INT_MAX ? INT_MAX : size));
    if (length < 0) {
        errno = -length;
        return -1;
    }
    return length;
}

namespace korvald::web {

FileStore& webFileStore() {
    static WebFileStore* store = [] {
        // A user's usual mask: saved files 0644, as on a desktop; emscripten starts at 0777,
        // which would make every saved file unreadable and unwritable.
        ::umask(022);
        return new WebFileStore;
    }();
    return *store;
}

Places& webPlaces() {
    static WebPlaces places;
    return places;
}

bool enterStartFolder() {
    // A fresh core starts in "/"; the page's files were written below /start before the run.
    if (::mkdir(kStartFolder, 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return ::chdir(kStartFolder) == 0;
}

std::string fullName(const std::string& path) {
    std::string joined = path;
    if (path.empty() || path.front() != '/') {
        char buffer[PATH_MAX];
        if (::getcwd(buffer, sizeof buffer) == nullptr) {
            return "";
        }
        joined = std::string(buffer) + "/" + path;
    }
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= joined.size()) {
        std::size_t slash = joined.find('/', at);
        if (slash == std::string::npos) {
            slash = joined.size();
        }
        const std::string part = joined.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string full;
    for (const std::string& p : parts) {
        full += "/" + p;
    }
    return full.empty() ? "/" : full;
}

bool keptByPage(const std::string& full) {
    for (const char* root : {"/start/", "/config/", "/state/"}) {
        if (full.compare(0, std::char_traits<char>::length(root), root) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace korvald::web
