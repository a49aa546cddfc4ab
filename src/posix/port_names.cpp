/*
 * Turns the serial devices found in sysfs and /dev into a table of COM numbers that is kept in a
 * text file between runs. PortNamer::list drives it: presentPorts gives each device a lasting id,
 * readPortsFile and parsePortAssignments bring back the stored table, assignPortNumbers merges the
 * two, and writePortsFile puts the result back when it is worth a write. The id string is the one
 * link between a stored line and a device, so a change in how it is built makes known devices look
 * new. Parsing, formatting and assigning touch no files and take the time as an argument. A file
 * that could not be read whole is not written again by the same PortNamer, which then works from
 * memory.
 */
#include "posix/port_names.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "posix/path_text.h"
#include "posix/port_diagnosis.h"
#include "posix/posix_file_store.h"
#include "posix/posix_platform.h"
#include "ui/user_config.h"

namespace korvald {

namespace {

// Longest line accepted, in bytes; a longer one is skipped whole, as its start could pass for a
// sound entry.
constexpr std::size_t kMaxLine = 1024;
constexpr std::size_t kMaxId = 512;
// A present device's stamp is written back only when it is this much older: listing the ports
// (every menu, every open) does not rewrite the file each time.
constexpr int64_t kSeenRefreshSeconds = 60;

// Written anew at the top of each save. Comment lines are skipped in parsing, so notes a user adds
// to the file do not outlast the next rewrite.
const char* const kHeader =
    "# The COM numbers of korvald-setup, kept with their devices.\n"
    "# COMn, the device (its /dev/serial/by-id name or its sysfs path), when it was last seen.\n"
    "# Delete a line to free its number.\n";

using pathtext::baseName;
using pathtext::startsWith;

// Ids are single words of printable ASCII in the file; anything else is written as \xNN, as
// udev writes the by-id names.
std::string storable(const std::string& raw) {
    // A space becomes \x20, so an id cannot split into two fields of its line. The backslash is
    // escaped too (\x5c), which keeps two different raw names from ending up as the same stored
    // id.
    std::string out;
    for (unsigned char c : raw) {
        if (c > 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// Accepts an id with one of the two prefixes that presentPorts writes and at least one character
// after it; "by-id:" alone is refused.
bool soundId(const std::string& id) {
    if (id.size() > kMaxId) {
        return false;
    }
    for (const char* prefix : {"by-id:", "sysfs:"}) {
        if (startsWith(id, prefix) && id.size() > std::strlen(prefix)) {
            return true;
        }
    }
    return false;
}

// Splits at runs of blanks and tabs into number, id and an optional stamp. The result is assigned
// at the very end, so a refused line leaves the caller's entry untouched.
bool parseLine(const std::string& line, PortAssignment& a) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t b = line.find_first_not_of(" \t", i);
        if (b == std::string::npos) {
            break;
        }
        std::size_t e = line.find_first_of(" \t", b);
        e = e == std::string::npos ? line.size() : e;
        fields.push_back(line.substr(b, e - b));
        i = e;
    }
    if (fields.size() < 2 || fields.size() > 3) {
        return false;
    }
    int number = portNumberOf(fields[0]);
    if (number == 0) {
        return false;
    }
    if (!soundId(fields[1])) {
        return false;
    }
    // A line without a stamp counts as last seen in 1970, so once its device is absent it is among
    // the first to lose its number.
    int64_t seen = 0;
    if (fields.size() == 3) {
        const std::string& s = fields[2];
        // Eighteen digits cannot overflow.
        if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        seen = std::strtoll(s.c_str(), nullptr, 10);
    }
    a = PortAssignment{number, fields[1], seen};
    return true;
}

// Used when numbers run out: a device that is plugged in must not lose its number to a new one.
bool isPresent(const std::string& id, const std::vector<PresentPort>& present) {
    return std::any_of(present.begin(), present.end(),
                       [&](const PresentPort& p) { return p.id == id; });
}

// The absolute path with symbolic links resolved, or "" when any part of it does not exist;
// callers take "" as unknown.
std::string resolvedPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : "";
}

// Text from sysfs fit for one line of a menu.
std::string printable(const std::string& s) {
    // Drops control bytes and keeps at most 64 bytes, then trims blanks at the end. Text of blanks
    // alone gives "", which callers treat as no product.
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c != 0x7f && out.size() < 64) {
            out += static_cast<char>(c);
        }
    }
    std::size_t end = out.find_last_not_of(' ');
    return end == std::string::npos ? "" : out.substr(0, end + 1);
}

// "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0": the maker and model before the serial number.
std::string productFromById(const std::string& name) {
    // For the name above, cutting after the first dash and before the last "-if" leaves
    // "FTDI_FT232R_USB_UART_A1B2C3"; cutting at the last underscore then gives "FTDI FT232R USB
    // UART".
    std::string s = name;
    std::size_t dash = s.find('-');
    if (dash != std::string::npos) {
        s = s.substr(dash + 1); // the bus
    }
    std::size_t iface = s.rfind("-if");
    if (iface != std::string::npos) {
        s = s.substr(0, iface);
    }
    std::size_t last = s.rfind('_');
    // With a single underscore there is no third part to drop: "Maker_Model" stays whole instead
    // of shrinking to "Maker".
    if (last != std::string::npos && s.find('_') != last) {
        s = s.substr(0, last); // the serial number
    }
    std::replace(s.begin(), s.end(), '_', ' ');
    return printable(s);
}

// The USB device's product name, a few folders above the tty's device.
std::string sysfsProduct(const std::string& deviceDir, const std::string& sysfsRoot) {
    std::string dir = deviceDir;
    // Looks in the device's own folder and at most three above it, and stops at the root of sysfs.
    // The nearest folder with a usable "product" file wins.
    for (int up = 0; up < 4 && !dir.empty() && dir != sysfsRoot && dir != "/"; ++up) {
        std::string product = printable(readFirstLine(dir + "/product"));
        if (!product.empty()) {
            return product;
        }
        dir = dir.substr(0, dir.rfind('/'));
    }
    return "";
}

// The kernel name each /dev/serial/by-id link points to, with the link's name; the first in name
// order where a device has several.
std::map<std::string, std::string> byIdNames(const std::string& devDir) {
    std::map<std::string, std::string> names;
    std::string folder = devDir + "/serial/by-id";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') {
            continue;
        }
        char target[PATH_MAX];
        // readlink adds no terminating NUL, so the length it returns sets the end of the name. The
        // link is read and not opened, which leaves the port itself alone.
        ssize_t n = readlink((folder + "/" + name).c_str(), target, sizeof target - 1);
        if (n <= 0) {
            continue;
        }
        std::string kernel = baseName(std::string(target, static_cast<std::size_t>(n)));
        auto it = names.find(kernel);
        // readdir gives no fixed order. Taking the smallest name yields the same id on each run,
        // and so the same COM number, for a device with several links.
        if (it == names.end() || name < it->second) {
            names[kernel] = name;
        }
    }
    closedir(dir);
    return names;
}

// The folder and, for ~/.config/korvald-setup, the one above it.
bool makeFolder(const std::string& dir) {
    // EEXIST does not prove a folder: a file in this place passes here and is met by finalTarget
    // in writePortsFile, whose lstat then fails with ENOTDIR.
    if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        return true;
    }
    std::size_t slash = dir.rfind('/');
    // Only a missing parent is worth a second try. One level is made and no more, so a missing
    // grandparent still ends in failure, with errno left for the caller's message.
    if (errno != ENOENT || slash == std::string::npos || slash == 0) {
        return false;
    }
    std::string parent = dir.substr(0, slash);
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

std::vector<PortAssignment> parsePortAssignments(const std::string& text) {
    std::vector<PortAssignment> table;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        // Copies at most one byte over the limit, so a huge line costs no huge string; whether it
        // was too long is judged from the real length on the next line.
        std::string line = text.substr(at, std::min(end - at, kMaxLine + 1));
        bool whole = end - at <= kMaxLine;
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // NUL and other control bytes make the whole line doubtful.
        bool clean = std::none_of(line.begin(), line.end(), [](char c) {
            auto u = static_cast<unsigned char>(c);
            return (u < 0x20 && u != '\t') || u >= 0x7f;
        });
        PortAssignment a;
        if (!whole || !clean || line.empty() || line[0] == '#' || !parseLine(line, a)) {
            continue;
        }
        // The first line in file order wins, so this check has to run before the sort by number.
        bool taken = std::any_of(table.begin(), table.end(), [&](const PortAssignment& t) {
            return t.number == a.number || t.id == a.id;
        });
        if (!taken) {
            table.push_back(a);
        }
    }
    std::sort(table.begin(), table.end(),
              [](const PortAssignment& x, const PortAssignment& y) { return x.number < y.number; });
    return table;
}

// Each entry becomes a line such as "COM1 by-id:usb-X 1767600000", which parseLine takes apart
// again.
std::string formatPortAssignments(const std::vector<PortAssignment>& table) {
    std::string text = kHeader;
    for (const auto& a : table) {
        text +=
            "COM" + std::to_string(a.number) + " " + a.id + " " + std::to_string(a.lastSeen) + "\n";
    }
    return text;
}

AssignedPorts assignPortNumbers(std::vector<PortAssignment> stored,
                                const std::vector<PresentPort>& present, int64_t now) {
    AssignedPorts out;
    out.table = std::move(stored);
    // Points into the caller's list, which stays unchanged here, rather than into the table, whose
    // entries move as it grows.
    std::vector<const PresentPort*> fresh;
    for (const auto& p : present) {
        auto it = std::find_if(out.table.begin(), out.table.end(),
                               [&](const PortAssignment& a) { return a.id == p.id; });
        if (it == out.table.end()) {
            fresh.push_back(&p);
            continue;
        }
        // A stamp 59 seconds old asks for no write, one 60 seconds old does. A stamp as far in the
        // future counts as well, so a clock that was set back gets the file corrected.
        int64_t age = now - it->lastSeen;
        if (age >= kSeenRefreshSeconds || age <= -kSeenRefreshSeconds) {
            out.changed = true;
        }
        it->lastSeen = now;
    }
    // A new machine numbers its own UARTs first, the others in the order they were listed.
    std::stable_partition(fresh.begin(), fresh.end(),
                          [](const PresentPort* p) { return p->native; });
    for (const PresentPort* p : fresh) {
        int number = 0;
        // With COM1 and COM3 in the table a new device gets COM2. Numbers of absent devices count
        // as held, which is what keeps them reserved.
        for (int n = 1; n <= kPortNumbers && number == 0; ++n) {
            bool held = std::any_of(out.table.begin(), out.table.end(),
                                    [&](const PortAssignment& a) { return a.number == n; });
            number = held ? 0 : n;
        }
        if (number != 0) {
            out.table.push_back(PortAssignment{number, p->id, now});
            out.changed = true;
            continue;
        }
        // All taken: the absent device seen longest ago gives up its number.
        auto oldest = out.table.end();
        // Entries given out earlier in this loop belong to present devices, so they are passed
        // over too. Equal stamps go to the lower number, which keeps the choice independent of the
        // table's order.
        for (auto it = out.table.begin(); it != out.table.end(); ++it) {
            if (!isPresent(it->id, present) &&
                (oldest == out.table.end() || it->lastSeen < oldest->lastSeen ||
                 (it->lastSeen == oldest->lastSeen && it->number < oldest->number))) {
                oldest = it;
            }
        }
        // Each number belongs to a device that is plugged in, so this one is reported without a
        // number and the table stays as it is.
        if (oldest == out.table.end()) {
            out.unnamed.push_back(*p);
            continue;
        }
        *oldest = PortAssignment{oldest->number, p->id, now};
        out.changed = true;
    }
    // New entries were appended at the end: COM2 added after COM3 has to move before it for the
    // file and the callers.
    std::sort(out.table.begin(), out.table.end(),
              [](const PortAssignment& x, const PortAssignment& y) { return x.number < y.number; });
    return out;
}

std::vector<PresentPort> presentPorts(const std::string& sysfsTty, const std::string& devDir) {
    std::vector<PresentPort> ports;
    auto byId = byIdNames(devDir);
    // Two folders above the tty class is the root of sysfs, "/sys" by default. It bounds the
    // product search and is cut off the ids below.
    std::string sysfsRoot = resolvedPath(sysfsTty + "/../..");
    for (const std::string& device : listSerialDevices(sysfsTty, devDir)) {
        PresentPort p;
        std::string kernel = baseName(device);
        p.device = device;
        p.native = startsWith(kernel, "ttyS");
        std::string deviceDir = resolvedPath(sysfsTty + "/" + kernel + "/device");
        p.product = deviceDir.empty() ? "" : sysfsProduct(deviceDir, sysfsRoot);
        auto link = byId.find(kernel);
        if (link != byId.end()) {
            // A by-id name does not contain the USB socket, so an adapter found this way can keep
            // its number when it is moved to another one.
            p.id = "by-id:" + storable(link->second);
            if (p.product.empty()) {
                p.product = productFromById(link->second);
            }
        } else {
            // The tty's own sysfs entry: the device above it can be shared (the legacy ttyS ports
            // all hang below serial8250).
            std::string path = resolvedPath(sysfsTty + "/" + kernel);
            if (path.empty()) {
                path = sysfsTty + "/" + kernel;
            } else if (!sysfsRoot.empty() && sysfsRoot != "/" &&
                       startsWith(path, sysfsRoot.c_str())) {
                // "/sys/devices/pnp0/00:04/tty/ttyS0" is kept as "/devices/pnp0/00:04/tty/ttyS0",
                // so the id does not depend on where sysfs is mounted.
                path = path.substr(sysfsRoot.size());
            }
            p.id = "sysfs:" + storable(path);
        }
        ports.push_back(std::move(p));
    }
    return ports;
}

// An empty problem covers both a file read whole and a missing one, and in both cases list may
// write. Any other outcome sets problem, which bars the rewrite.
PortsFileText readPortsFile(const std::string& path) {
    PortsFileText file;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // A link to a file not yet there is as good as no file: a save writes that file. A file
        // in a folder's place is the write's to report.
        if (errno != ENOENT && errno != ENOTDIR) {
            file.problem = std::strerror(errno);
        }
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.problem = "not a regular file";
        return file;
    }
    // Swapped for a FIFO since the stat: O_NONBLOCK still returns at once, and fstat tells.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        file.problem = std::strerror(errno);
        return file;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        file.problem = "not a regular file";
        return file;
    }
    std::string& text = file.text;
    char buf[4096];
    // Reads on until the text is over the limit, not merely at it. Sixteen full buffers make
    // exactly 64 KiB; one more read then tells a file that ends there from a larger one.
    while (text.size() <= kMaxPortsFile) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            file.problem = std::strerror(errno);
        }
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (text.size() > kMaxPortsFile) {
        text.resize(kMaxPortsFile);
        // The cut can fall inside a line, and a shortened id or stamp could still parse as sound,
        // so the text ends at its last full line.
        text.resize(text.rfind('\n') + 1); // npos + 1: nothing
        file.problem =
            "larger than " + std::to_string(kMaxPortsFile / 1024) + " KiB; only its start is used";
    }
    return file;
}

// The order carries the guarantee: the new file is written and synced before the rename, so a
// reader finds the old table or the whole new one, not a half. Failures before the rename leave
// the old file in place.
bool writePortsFile(const std::string& dir, const std::string& text, std::string& error) {
    if (dir.empty()) {
        error = "no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)";
        return false;
    }
    if (!makeFolder(dir)) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    const std::string path = dir + "/ports";
    // The temporary file must be in the folder of the link's target, not of the link: rename does
    // not work across file systems, and renaming over the link would replace the link.
    const std::string target = finalTarget(path);
    if (target.empty()) {
        error = path + ": " + std::strerror(errno) + " (left as it is)";
        return false;
    }
    mode_t mode = 0644;
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = target + ": not a regular file (left as it is)";
            return false;
        }
        mode = st.st_mode & 0777; // the user's own choice of rights stays
    }
    const std::size_t slash = target.rfind('/');
    const std::string folderPath = slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = target.substr(slash + 1);
    // Creation, rename and cleanup all go through this descriptor, so they act on the same folder
    // even if its path is renamed meanwhile.
    int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        error = folderPath + ": " + std::strerror(errno);
        return false;
    }
    std::string temp;
    int fd = -1;
    // A name left behind by an earlier process with the same PID gives EEXIST and the next number
    // is tried; any other error would come back each time, so it ends the loop.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = ".ports." + std::to_string(getpid()) + "." + std::to_string(attempt);
        // O_EXCL: a link someone put under this name is never followed.
        fd = openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        error = folderPath + ": " + std::strerror(errno);
        ::close(folder);
        return false;
    }
    // The file starts as 0600 and gets its final rights through fchmod, which, unlike the mode
    // given at creation, is not narrowed by the umask.
    int saved = fchmod(fd, mode) == 0 ? 0 : errno;
    if (saved == 0) {
        saved = writeAllSynced(fd, text);
    }
    bool ok = saved == 0;
    // The close stands first in the condition so that it runs even after a failed write; otherwise
    // the descriptor would leak.
    ok = ::close(fd) == 0 && ok;
    if (ok && renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
        saved = errno;
        ok = false;
    }
    if (!ok) {
        unlinkat(folder, temp.c_str(), 0);
        // When only the close failed, saved is still 0, and EIO stands in so that the message does
        // not report success.
        error = target + ": " + std::strerror(saved != 0 ? saved : EIO);
    } else {
        fsync(folder); // the rename itself
    }
    ::close(folder);
    return ok;
}

int portNumberOf(const std::string& portName) {
    // Exactly four characters, case included: "COM8" gives 8, while "COM0", "COM9", "COM10" and
    // "com1" give 0. The check reads a single digit, so kPortNumbers cannot go above 9 without a
    // change here.
    if (portName.size() != 4 || !startsWith(portName, "COM") || portName[3] < '1' ||
        portName[3] > static_cast<char>('0' + kPortNumbers)) {
        return 0;
    }
    return portName[3] - '0';
}

// A free number still gives an entry, with an empty id, so a result that is not null does not mean
// a device is there. The pointer leads into this listing and is valid as long as the listing is.
const PortListing::Number* PortListing::find(const std::string& portName) const {
    int n = portNumberOf(portName);
    return n == 0 ? nullptr : &numbers[n - 1];
}

std::string describeDevice(const std::string& device, const std::string& product, bool native) {
    if (device.empty()) {
        return "";
    }
    // A native port without a product reads "serial port (ttyS0)"; another device without one is
    // shown by its kernel name alone.
    std::string what = !product.empty() ? product : (native ? "serial port" : "");
    std::string kernel = baseName(device);
    return what.empty() ? kernel : what + " (" + kernel + ")";
}

PortListing PortNamer::list(int64_t now) {
    std::vector<PresentPort> present = presentPorts(sysfsTty_, devDir_);
    std::string dir = userConfigDir();
    std::vector<PortAssignment> stored;
    std::string error;
    // Once set, unsaved_ stays set for the life of this object, and the file is not read again.
    // Until then each listing reads it afresh, so a line the user deletes takes effect at the next
    // one.
    if (unsaved_) {
        stored = memory_;
    } else if (!dir.empty()) {
        PortsFileText file = readPortsFile(dir + "/ports");
        stored = parsePortAssignments(file.text);
        if (!file.problem.empty()) {
            // Rewritten, the lines not read would be lost: the file stays the user's to mend.
            unsaved_ = true;
            error = dir + "/ports: " + file.problem + " (left as it is)";
        }
    }
    AssignedPorts assigned = assignPortNumbers(std::move(stored), present, now);
    // Copied, not moved: the table is still needed for the write and the listing below. It has to
    // be current at each call, because a failed write makes the next listing start from it.
    memory_ = assigned.table;
    if (assigned.changed && !unsaved_) {
        // Also reached with an empty dir, which writePortsFile refuses with its own reason, so a
        // missing configuration folder leads to the same warning and the same use of memory.
        unsaved_ = !writePortsFile(dir, formatPortAssignments(assigned.table), error);
    }
    if (unsaved_ && !error.empty() && !warned_) {
        warned_ = true;
        std::fprintf(stderr,
                     "warning: the COM numbers cannot be kept: %s; they hold until the "
                     "program ends\n",
                     error.c_str());
    }
    PortListing listing;
    for (const auto& a : assigned.table) {
        // The index is in range because parsing and assigning both yield numbers from 1 to
        // kPortNumbers. For an absent device the id is set and the device stays empty, which tells
        // it from a free number.
        PortListing::Number& n = listing.numbers[a.number - 1];
        n.id = a.id;
        for (const auto& p : present) {
            if (p.id == a.id) {
                n.device = p.device;
                n.product = p.product;
                n.native = p.native;
            }
        }
    }
    listing.unnamed = std::move(assigned.unnamed);
    return listing;
}

} // namespace korvald
