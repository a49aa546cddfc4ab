#include "ui/config_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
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

// For update: read and write at the start, never truncating, never creating, and never through
// a link planted in the file's place, which would have another file rewritten.
std::unique_ptr<OpenFile> openForUpdate() {
    return fileStore().openToPatch(kConfigFileName, Patching::Existing);
}

// The open-file dialog of the update may have moved the working directory.
void returnToStartDirectory() {
    if (configFile().startDirectory.empty()) {
        return;
    }
    if (!places().enterFolder(configFile().startDirectory)) {
        // The directory is gone: the file is then looked for where we are.
    }
}

// A text item: up to maxChars characters from offset, ending early at a line end (LF, or CR LF)
// or a NUL byte. nullopt when not a single byte could be read there.
std::optional<std::string> readText(OpenFile& file, long offset, std::size_t maxChars) {
    std::string raw; // one byte more than wanted, to see the LF after a final CR
    int error = 0;
    if (!file.read(static_cast<std::uint64_t>(offset), maxChars + 1, raw, error) || raw.empty()) {
        return std::nullopt;
    }
    const std::size_t n = raw.size();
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

bool writeAt(OpenFile& file, long offset, const std::string& bytes) {
    return file.write(static_cast<std::uint64_t>(offset), bytes);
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
MotorGearData readMotorItems(OpenFile& file) {
    MotorGearData loaded;
    std::optional<int> poles;
    if (auto text = readText(file, kPoleCountOffset, 2)) {
        poles = scanWhole(*text, 2);
    }
    loaded.poleCount = poles && *poles > 0 ? *poles : 2;
    std::optional<float> ratio;
    if (auto text = readText(file, kGearRatioOffset, kGearTextLength)) {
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
    std::string folder, reason;
    if (places().workingFolder(folder, reason)) {
        configFile().startDirectory = folder;
        return;
    }
    configFile().startDirectory.clear();
    std::fprintf(stderr, "_getcwd error: %s\n", reason.c_str());
}

std::string loadPortName(PortAccess access) {
    std::string name;
    std::unique_ptr<OpenFile> file = openForUpdate();
    if (file == nullptr) {
        name = access != PortAccess::None ? kDefaultParallelPort : kDefaultSerialPort;
        // Create only when missing: a file that exists but would not open is left alone.
        file = fileStore().openToPatch(kConfigFileName, Patching::New);
        if (file == nullptr) {
            return name;
        }
    }
    if (std::optional<std::string> stored = readText(*file, kPortNameOffset, kPortNameLength)) {
        name = *stored;
    }
    if (access == PortAccess::None && (name.empty() || name[0] != 'C')) {
        name = kDefaultSerialPort;
    }
    if (!name.empty()) {
        writeAt(*file, kPortNameOffset, name);
    }
    return name;
}

std::string peekPortName() {
    std::string name;
    OpenedFile opened = fileStore().openToRead(kConfigFileName, Links::Refuse);
    if (opened.file != nullptr) {
        name = readText(*opened.file, kPortNameOffset, kPortNameLength).value_or("");
    }
    return name.empty() || name[0] != 'C' ? kDefaultSerialPort : name;
}

int savePortName(const std::string& name) {
    returnToStartDirectory();
    std::unique_ptr<OpenFile> file = openForUpdate();
    if (file == nullptr) {
        return 1;
    }
    // Only the port item: a longer name must not run into the bytes after it.
    std::string item = name.substr(0, kPortNameLength);
    if (!item.empty() && !writeAt(*file, kPortNameOffset, item)) {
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
    std::unique_ptr<OpenFile> file = openForUpdate();
    if (file == nullptr) {
        errorText() = kOpenErrorText;
        return 1;
    }
    std::string item = path;
    item += '\0';
    item.append(kUpdatePathPadding, ' ');
    if (!writeAt(*file, kLineEndOffset, "\r\n") || !writeAt(*file, kUpdatePathOffset, item)) {
        return 1;
    }
    return 0;
}

MotorGearData loadMotorGear() {
    returnToStartDirectory();
    {
        std::unique_ptr<OpenFile> file = openForUpdate();
        if (file == nullptr) {
            errorBox(kOpenErrorBox);
            return configFile().motorGear;
        }
        configFile().motorGear = readMotorItems(*file);
    }
    MotorGearData loaded = configFile().motorGear;

    std::unique_ptr<OpenFile> file = openForUpdate();
    if (file == nullptr || !writeAt(*file, kPoleCountOffset, motorItems(loaded))) {
        errorBox(kOpenErrorBox);
    }
    return configFile().motorGear;
}

MotorGearData peekMotorGear() {
    OpenedFile opened = fileStore().openToRead(kConfigFileName, Links::Refuse);
    return opened.file != nullptr ? readMotorItems(*opened.file) : MotorGearData{};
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
    std::unique_ptr<OpenFile> file = openForUpdate();
    if (file == nullptr) {
        errorBox(kOpenErrorBox);
        return 1;
    }
    std::string poleItem = formatText("%2d", poles);
    poleItem.append(2, '\0');
    bool written = writeAt(*file, kPoleCountOffset, poleItem);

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
    written = written && writeAt(*file, kGearRatioOffset, gearItem);
    if (!written) {
        errorBox(kOpenErrorBox);
        return 1;
    }
    return 0;
}

} // namespace korvald
