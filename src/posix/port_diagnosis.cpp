#include "posix/port_diagnosis.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "posix/path_text.h"

namespace korvald {

namespace {

using pathtext::baseName;

std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

bool alive(pid_t pid) {
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

std::string describe(pid_t pid) {
    std::string name = readFirstLine("/proc/" + std::to_string(pid) + "/comm");
    return "PID " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

std::string groupOf(const std::string& device) {
    struct stat st {};
    if (stat(device.c_str(), &st) != 0) {
        return "";
    }
    group* g = getgrgid(st.st_gid);
    return g != nullptr ? g->gr_name : std::to_string(st.st_gid);
}

// /dev/tty (5:0) is no device of its own: it stands for the terminal of whoever opens it.
bool isControllingTerminalNode(const std::string& device) {
    struct stat st {};
    return stat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 5 &&
           minor(st.st_rdev) == 0;
}

// Whether this process has a controlling terminal, found without opening one: the tty field of
// /proc/self/stat (after the command's name, which may hold blanks and parentheses).
bool haveControllingTerminal() {
    const std::string line = readFirstLine("/proc/self/stat");
    const std::size_t name = line.rfind(')');
    if (name == std::string::npos) {
        return true; // unknown: the general words fit either way
    }
    char state = 0;
    int ppid = 0;
    int group = 0;
    int session = 0;
    int tty = 0;
    return std::sscanf(line.c_str() + name + 1, " %c %d %d %d %d", &state, &ppid, &group, &session,
                       &tty) != 5 ||
           tty != 0;
}

// What /dev/tty is, said where it cannot be the adapter's port.
std::string controllingTerminalDetail() {
    return haveControllingTerminal()
               ? "it is the terminal this program runs in"
               : "it stands for the program's controlling terminal, and this program has none";
}

} // namespace

std::string PortDiagnosis::reason() const {
    switch (state) {
    case PortState::Ok:
        return device + ": ok";
    case PortState::Missing:
        return device + ": missing";
    case PortState::NotSerialPort:
        return device + ": not a serial port" + (detail.empty() ? "" : " (" + detail + ")");
    case PortState::PermissionDenied:
        return device + ": permission denied" + (detail.empty() ? "" : "; " + detail);
    case PortState::InUse:
        if (!notALockFile.empty()) {
            return device + ": in use (not a lock file: " + notALockFile + ")";
        }
        return device + ": in use" + (detail.empty() ? "" : " by " + detail);
    case PortState::Lost:
        return device + ": port lost";
    case PortState::Other:
        break;
    }
    return device + ": " + detail;
}

std::string PortDiagnosis::summary() const {
    switch (state) {
    case PortState::Ok:
        return "ok";
    case PortState::Missing:
        return "missing";
    case PortState::NotSerialPort:
        return "not a serial port" + (detail.empty() ? "" : " (" + detail + ")");
    case PortState::PermissionDenied:
        return "permission denied" + (detail.empty() ? "" : " (" + detail + ")");
    case PortState::InUse:
        if (!notALockFile.empty()) {
            return "in use (not a lock file)";
        }
        return "in use" + (detail.empty() ? "" : " (" + detail + ")");
    case PortState::Lost:
        return "lost";
    case PortState::Other:
        break;
    }
    return detail;
}

std::string lockFileName(const std::string& device) {
    return "LCK.." + baseName(resolved(device));
}

std::string readFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

namespace {

// What is in a lock file's place. Anyone may put a FIFO or a device node in the lock folder: an
// open of it could block for good or touch a device, so only a regular file is ever opened.
struct LockEntry {
    bool present = false;
    bool lockFile = false;
    pid_t pid = 0; // 0 when unreadable
};

LockEntry lockEntry(const std::string& path) {
    LockEntry e;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return e;
    }
    e.present = true;
    if (!S_ISREG(st.st_mode)) {
        return e;
    }
    e.lockFile = true;
    // Swapped for a FIFO since the lstat: O_NONBLOCK still returns at once, and fstat tells.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        e.lockFile = errno != ELOOP;
        return e;
    }
    char buf[32] = {};
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        n = read(fd, buf, sizeof buf - 1);
    } else {
        e.lockFile = false;
    }
    ::close(fd);
    if (n == static_cast<ssize_t>(sizeof(int))) {
        // The old binary form.
        int pid = 0;
        std::memcpy(&pid, buf, sizeof pid);
        e.pid = pid;
    } else if (n > 0) {
        e.pid = static_cast<pid_t>(std::strtol(buf, nullptr, 10));
    }
    return e;
}

// In use through the port's lock file: by a live process other than this one, or by something
// that is no lock file; Ok otherwise.
PortDiagnosis lockFileState(const std::string& device, const std::string& lockDir) {
    PortDiagnosis d;
    d.device = device;
    std::string path = lockDir + "/" + lockFileName(device);
    LockEntry e = lockEntry(path);
    if (e.present && !e.lockFile) {
        d.state = PortState::InUse;
        d.notALockFile = path;
    } else if (e.pid != getpid() && alive(e.pid)) {
        d.state = PortState::InUse;
        d.detail = describe(e.pid);
    }
    return d;
}

// The live process, other than this one, named in the port's lock file; "" when none.
std::string lockHolder(const std::string& device, const std::string& lockDir) {
    return lockFileState(device, lockDir).detail;
}

} // namespace

pid_t lockFilePid(const std::string& path) {
    return lockEntry(path).pid;
}

std::string portHolder(const std::string& device, const std::string& lockDir) {
    std::string holder = lockHolder(device, lockDir);
    if (!holder.empty()) {
        return holder;
    }
    const std::string target = resolved(device);
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return "";
    }
    std::string found;
    while (dirent* p = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(p->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == getpid()) {
            continue;
        }
        std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (fds == nullptr) {
            continue;
        }
        while (dirent* f = readdir(fds)) {
            char link[PATH_MAX];
            ssize_t n = readlink((fdDir + "/" + f->d_name).c_str(), link, sizeof link - 1);
            if (n > 0 && target == std::string(link, static_cast<std::size_t>(n))) {
                found = describe(static_cast<pid_t>(pid));
                break;
            }
        }
        closedir(fds);
        if (!found.empty()) {
            break;
        }
    }
    closedir(proc);
    return found;
}

PortDiagnosis diagnoseOpenError(const std::string& device, int error, const std::string& lockDir) {
    PortDiagnosis d;
    d.device = device;
    // Without a controlling terminal its open fails as a missing device would (ENXIO).
    if ((error == ENXIO || error == ENOTTY) && isControllingTerminalNode(device)) {
        d.state = PortState::NotSerialPort;
        d.detail = controllingTerminalDetail();
        return d;
    }
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        d.state = PortState::Missing;
        break;
    case ENOTTY:
        d.state = PortState::NotSerialPort;
        break;
    case EACCES:
    case EPERM: {
        d.state = PortState::PermissionDenied;
        std::string group = groupOf(device);
        if (!group.empty()) {
            d.detail = "join the group \"" + group + "\": sudo adduser $USER " + group +
                       ", then log in again";
        }
        break;
    }
    case EBUSY:
    case EWOULDBLOCK:
        d.state = PortState::InUse;
        d.detail = portHolder(device, lockDir);
        break;
    case EIO:
        d.state = PortState::Lost;
        break;
    default:
        d.state = PortState::Other;
        d.detail = std::strerror(error);
        break;
    }
    return d;
}

PortDiagnosis diagnosePort(const std::string& device, const std::string& lockDir,
                           const std::string& sysfsTty) {
    PortDiagnosis d;
    d.device = device;
    struct stat st {};
    if (stat(device.c_str(), &st) != 0) {
        return diagnoseOpenError(device, errno, lockDir);
    }
    if (!S_ISCHR(st.st_mode)) {
        d.state = PortState::NotSerialPort;
        return d;
    }
    if (isControllingTerminalNode(device)) {
        return diagnoseOpenError(device, ENOTTY, lockDir);
    }
    // Serial ports are the ttys with a device behind them; consoles, /dev/tty and pseudo-terminals
    // have none. Without sysfs (some containers) the node has to do.
    struct stat sys {};
    if (stat(sysfsTty.c_str(), &sys) == 0) {
        std::string entry = sysfsTty + "/" + baseName(resolved(device));
        if (stat((entry + "/device").c_str(), &sys) != 0) {
            d.state = PortState::NotSerialPort;
            return d;
        }
        // A ttyS placeholder without a UART fails every open.
        if (readFirstLine(entry + "/type") == "0") {
            d.state = PortState::Missing;
            return d;
        }
    }
    if (access(device.c_str(), R_OK | W_OK) != 0) {
        return diagnoseOpenError(device, errno, lockDir);
    }
    PortDiagnosis locked = lockFileState(device, lockDir);
    if (locked.state != PortState::Ok) {
        return locked;
    }
    std::string holder = portHolder(device, lockDir);
    if (!holder.empty()) {
        d.state = PortState::InUse;
        d.detail = holder;
    }
    return d;
}

bool takeLockFile(const std::string& device, const std::string& lockDir, std::string& lockPath,
                  PortDiagnosis& refusal) {
    lockPath = lockDir + "/" + lockFileName(device);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd =
            ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            char text[16];
            int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
            bool written = write(fd, text, static_cast<std::size_t>(n)) == n;
            ::close(fd);
            if (!written) {
                unlink(lockPath.c_str());
                lockPath.clear();
            }
            return true;
        }
        if (errno != EEXIST) {
            // No lock folder we may write to: the kernel's locks still hold.
            lockPath.clear();
            return true;
        }
        LockEntry e = lockEntry(lockPath);
        if (e.present && !e.lockFile) {
            refusal = PortDiagnosis{PortState::InUse, device, "", lockPath};
            lockPath.clear();
            return false;
        }
        if (alive(e.pid)) {
            refusal = PortDiagnosis{PortState::InUse, device, describe(e.pid), ""};
            lockPath.clear();
            return false;
        }
        unlink(lockPath.c_str()); // stale: its process is gone
    }
    lockPath.clear();
    return true;
}

std::string ttyDriver(const std::string& device, const std::string& sysfsTty) {
    char buf[PATH_MAX];
    std::string link = sysfsTty + "/" + baseName(resolved(device)) + "/device/driver";
    if (realpath(link.c_str(), buf) == nullptr) {
        return "";
    }
    return baseName(buf);
}

int latencyTimerMs(const std::string& device, const std::string& usbSerial) {
    std::string text =
        readFirstLine(usbSerial + "/" + baseName(resolved(device)) + "/latency_timer");
    return text.empty() ? -1 : std::atoi(text.c_str());
}

} // namespace korvald
