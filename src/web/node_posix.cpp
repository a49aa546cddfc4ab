// What emscripten's libc leaves out on node's own file system and the file store relies on: hard
// links (a new file that never takes another's place), the process's umask (the rights of a saved
// file) and its user (whether a read-only file may be replaced). Node answers each as the system
// answers a native program.
#include <emscripten.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// 0, or the negated error number of the failed link.
EM_JS(int, nodeLink, (const char* existing, const char* name), {
    try {
        require('fs').linkSync(UTF8ToString(existing), UTF8ToString(name));
        return 0;
    } catch (e) {
        return -(ERRNO_CODES[e.code] || ERRNO_CODES.EIO);
    }
});

EM_JS(int, nodeUmask, (int mask), { return process.umask(mask); });

EM_JS(int, nodeEffectiveUser, (), { return process.geteuid(); });

} // namespace

extern "C" {

int link(const char* existing, const char* name) {
    const int result = nodeLink(existing, name);
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return 0;
}

mode_t umask(mode_t mask) {
    return static_cast<mode_t>(nodeUmask(static_cast<int>(mask)));
}

uid_t geteuid(void) {
    return static_cast<uid_t>(nodeEffectiveUser());
}

} // extern "C"
