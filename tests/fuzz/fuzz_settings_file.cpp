// Feeds arbitrary bytes to the settings-file reader as a file's text, and as a controller's
// identity and cells to the writer: a file the reader takes is exactly the one its cells make
// (line ends aside), what the writer makes reads back to the same cells, and an error quotes no
// line raw or whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "controller/cell_map.h"
#include "settings/settings_format.h"
#include "settings/settings_reader.h"

namespace {

using namespace korvald;

// The text as the reader sees it: a CR that ends a line is no part of it.
std::string withoutLineEndCr(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out += text[i];
    }
    return out;
}

void checkReading(const std::string& text) {
    ParsedSettingsFile parsed = parseSettingsFile(text);
    if (!parsed.error.empty()) {
        // An echoed line is cut short; what would not print is escaped.
        if (parsed.error.size() > 1024) {
            std::abort();
        }
        for (char c : parsed.error) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                std::abort();
            }
        }
        return;
    }
    if (parsed.file.fromLabels) {
        // Label lines alone make cells whose whole file reads back.
        if (!parseSettingsFile(settingsFileText(parsed.file)).error.empty()) {
            std::abort();
        }
        return;
    }
    // The RPM limit's number may stand under the key older files gave it.
    std::string given = withoutLineEndCr(text);
    const std::string before = std::string("\n") + kRpmLimitValueOldLabel + " = ";
    const std::string now = std::string("\n") + kRpmLimitValueLabel + " = ";
    for (std::size_t at = given.find(before); at != std::string::npos;
         at = given.find(before, at + now.size())) {
        given.replace(at, before.size(), now);
    }
    if (settingsFileText(parsed.file) != given) {
        std::abort();
    }
}

// Bytes 0 to 4: version high and low, features, clock (bit 0: 8 MHz), format level; the rest
// the cells in userSettingsCells order, repeated as far as needed.
void checkWriting(const std::uint8_t* data, std::size_t size) {
    if (size < 6) {
        return;
    }
    SettingsFile f;
    f.versionWord = versionWord(data[0], data[1]);
    f.featureByte = data[2];
    f.clockMHz = (data[3] & 1) != 0 ? 8 : 16;
    f.formatLevel = data[4];
    const std::uint8_t* cellBytes = data + 5;
    const std::size_t cellCount = size - 5;
    std::size_t i = 0;
    for (int c : userSettingsCells(hasModelMemories(f.versionWord))) {
        f.cells[c] = cellBytes[i++ % cellCount];
    }
    const std::string text = settingsFileText(f);
    ParsedSettingsFile back = parseSettingsFile(text);
    if (!back.error.empty() || back.file.versionWord != f.versionWord ||
        back.file.featureByte != f.featureByte || back.file.clockMHz != f.clockMHz ||
        back.file.formatLevel != f.formatLevel || back.file.cells != f.cells) {
        std::abort();
    }
    // The same file with Windows line ends reads the same.
    std::string crlf;
    for (char c : text) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    if (parseSettingsFile(crlf).file.cells != f.cells) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkReading(std::string(reinterpret_cast<const char*>(data), size));
    checkWriting(data, size);
    return 0;
}
