#include "ui/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>

#include "common/format.h"
#include "common/scan.h"
#include "link/line_driver.h"
#include "platform/platform.h"

namespace korvald {

namespace {

constexpr const char* kOpenErrorBox = "open error 'blsetup.cfg'";
constexpr const char* kOpenErrorText = "Open Error 'blsetup.cfg'!";
constexpr const char* kErrorTitle = "Error!";
constexpr const char* kDefaultParallelPort = "0378";
constexpr const char* kDefaultSerialPort = "COM2";
constexpr std::size_t kGearTextLength = 79;
constexpr std::size_t kFieldTextLength = 9;
constexpr int kNumberWidth = 8;

// Closes the descriptor on every way out.
struct File {
    int fd;
    explicit File(int d) : fd(d) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    bool isOpen() const { return fd >= 0; }
};

// For update: read and write at the start, never truncating, never creating, and never through
// a link planted in the file's place, which would have another file rewritten.
int openForUpdate() {
    return ::open(kConfigFileName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
}

// The open-file dialog of the update may have moved the working directory.
void returnToStartDirectory() {
    if (configFile().startDirectory.empty()) {
        return;
    }
    if (::chdir(configFile().startDirectory.c_str()) != 0) {
        // The directory is gone: the file is then looked for where we are.
    }
}

// A text item: up to maxChars characters from offset, ending early at a line end (LF, or CR LF)
// or a NUL byte. nullopt when not a single byte could be read there.
std::optional<std::string> readText(int fd, long offset, std::size_t maxChars) {
    std::string raw(maxChars + 1, '\0'); // one more, to see the LF after a final CR
    ssize_t got;
    do {
        got = ::pread(fd, raw.data(), raw.size(), offset);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        return std::nullopt;
    }
    std::size_t n = static_cast<std::size_t>(got);
    std::string text;
    for (std::size_t i = 0; i < n && text.size() < maxChars; ++i) {
        char c = raw[i];
        if (c == '\n' || c == '\0' || (c == '\r' && i + 1 < n && raw[i + 1] == '\n')) {
            break;
        }
        text += c;
    }
    return text;
}

bool writeAt(int fd, long offset, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               offset + static_cast<long>(done));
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

// "%<width>d" as the stored and entered pole counts are read.
std::optional<int> scanWhole(const std::string& text, int width) {
    std::optional<long long> value = scanInteger(text, width);
    if (!value || *value > INT_MAX || *value < INT_MIN) {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

// The motor items as stored from offset 256: "%2d", two NULs, "%1.2f", one NUL.
std::string motorItems(const MotorGearData& data) {
    std::string bytes = formatText("%2d", static_cast<int>(data.poleCount));
    bytes.append(2, '\0');
    bytes += formatFixed(data.gearRatio, 2);
    bytes += '\0';
    return bytes;
}

// No number, or a negative one (which saving refuses), reads as 2 poles and ratio 1.
MotorGearData readMotorItems(int fd) {
    MotorGearData loaded;
    std::optional<int> poles;
    if (auto text = readText(fd, kPoleCountOffset, 2)) {
        poles = scanWhole(*text, 2);
    }
    loaded.poleCount = poles && *poles > 0 ? *poles : 2;
    std::optional<float> ratio;
    if (auto text = readText(fd, kGearRatioOffset, kGearTextLength)) {
        ratio = scanFloat(*text, kNumberWidth);
    }
    loaded.gearRatio = ratio && *ratio > 0.0f ? *ratio : 1.0f;
    return loaded;
}

void errorBox(const char* text) {
    dialogs().messageBox(kNoWindow, text, kErrorTitle, MessageButtons::Ok);
}

} // namespace

void recordStartDirectory() {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) != nullptr) {
        configFile().startDirectory = buf;
        return;
    }
    configFile().startDirectory.clear();
    std::perror("_getcwd error");
}

std::string loadPortName(PortAccess access) {
    std::string name;
    File file(openForUpdate());
    if (!file.isOpen()) {
        name = access != PortAccess::None ? kDefaultParallelPort : kDefaultSerialPort;
        // Create only when missing: a file that exists but would not open is left alone.
        file.fd = ::open(kConfigFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (!file.isOpen()) {
            return name;
        }
    }
    if (std::optional<std::string> stored = readText(file.fd, kPortNameOffset, kPortNameLength)) {
        name = *stored;
    }
    if (access == PortAccess::None && (name.empty() || name[0] != 'C')) {
        name = kDefaultSerialPort;
    }
    if (!name.empty()) {
        writeAt(file.fd, kPortNameOffset, name);
    }
    return name;
}

std::string peekPortName() {
    std::string name;
    File file(::open(kConfigFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.isOpen()) {
        name = readText(file.fd, kPortNameOffset, kPortNameLength).value_or("");
    }
    return name.empty() || name[0] != 'C' ? kDefaultSerialPort : name;
}

int savePortName(const std::string& name) {
    returnToStartDirectory();
    File file(openForUpdate());
    if (!file.isOpen()) {
        return 1;
    }
    // Only the port item: a longer name must not run into the bytes after it.
    std::string item = name.substr(0, kPortNameLength);
    if (!item.empty() && !writeAt(file.fd, kPortNameOffset, item)) {
        return 1;
    }
    return 0;
}

int recordUpdatePath(const std::string& path) {
    // Even a path that is not recorded leaves the update in the start directory.
    returnToStartDirectory();
    // A longer path would overwrite the motor items at offset 256: keep the file as it is.
    if (path.size() > kMaxUpdatePathLength) {
        return 1;
    }
    File file(openForUpdate());
    if (!file.isOpen()) {
        errorText() = kOpenErrorText;
        return 1;
    }
    std::string item = path;
    item += '\0';
    item.append(kUpdatePathPadding, ' ');
    if (!writeAt(file.fd, kLineEndOffset, "\r\n") || !writeAt(file.fd, kUpdatePathOffset, item)) {
        return 1;
    }
    return 0;
}

MotorGearData loadMotorGear() {
    returnToStartDirectory();
    {
        File file(openForUpdate());
        if (!file.isOpen()) {
            errorBox(kOpenErrorBox);
            return configFile().motorGear;
        }
        configFile().motorGear = readMotorItems(file.fd);
    }
    MotorGearData loaded = configFile().motorGear;

    File file(openForUpdate());
    if (!file.isOpen() || !writeAt(file.fd, kPoleCountOffset, motorItems(loaded))) {
        errorBox(kOpenErrorBox);
    }
    return configFile().motorGear;
}

MotorGearData peekMotorGear() {
    File file(::open(kConfigFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return file.isOpen() ? readMotorItems(file.fd) : MotorGearData{};
}

int saveMotorGear(const std::string& poleText, const std::string& gearText, Win window,
                  int gearFieldId) {
    int poles = scanWhole(poleText.substr(0, kFieldTextLength), kNumberWidth).value_or(0);
    // A negative count would need a third character and run into the separator.
    if (poles <= 0) {
        errorBox("number of poles : not permited!");
        return 1;
    }
    if (poles % 2 != 0) {
        errorBox("number of poles : even!");
        return 1;
    }
    if (poles > 98) {
        errorBox("number of poles: 2 digits max!");
        return 1;
    }
    // Only a count that passed is held: the speed computations divide by it.
    configFile().motorGear.poleCount = poles;

    returnToStartDirectory();
    File file(openForUpdate());
    if (!file.isOpen()) {
        errorBox(kOpenErrorBox);
        return 1;
    }
    std::string poleItem = formatText("%2d", poles);
    poleItem.append(2, '\0');
    bool written = writeAt(file.fd, kPoleCountOffset, poleItem);

    std::string gear = gearText.substr(0, kFieldTextLength);
    std::size_t comma = gear.find(',');
    if (comma != std::string::npos) {
        gear[comma] = '.';
    }
    std::optional<float> ratio = scanFloat(gear, kNumberWidth);
    // A negative ratio would load as no number: it is taken as none here already.
    if (!ratio || !(*ratio > 0.0f)) {
        configFile().motorGear.gearRatio = 1.0f;
        dialogs().setText(window, gearFieldId, formatText("%4d", 1));
    } else {
        configFile().motorGear.gearRatio = *ratio;
    }
    std::string gearItem = formatFixed(configFile().motorGear.gearRatio, 2);
    gearItem += '\0';
    written = written && writeAt(file.fd, kGearRatioOffset, gearItem);
    if (!written) {
        errorBox(kOpenErrorBox);
        return 1;
    }
    return 0;
}

} // namespace korvald
