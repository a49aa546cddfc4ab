// Feeds arbitrary texts to the number scanners at every field width: the whole-number scanner
// must agree with the C library's strtoll over the same field (saturating where it does), and
// the field readers of the windows built on it must neither overflow nor crash.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "../common/scan_reference.h"
#include "common/scan.h"
#include "governor/field_numbers.h"
#include "settings/main_entries.h"

using namespace korvald;

namespace {

using korvald::testutil::scanReference;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte chooses the width (0: no limit) and the base; the rest is the text.
    const int width = data[0] & 0x3F;
    const int base = (data[0] & 0x40) != 0 ? 16 : 10;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    if (scanInteger(text, width, base) != scanReference(text, width, base)) {
        std::abort();
    }
    std::optional<float> f = scanFloat(text, width);
    if (f && !(*f == *f)) {
        std::abort(); // NaN is no number
    }
    const std::size_t chars = static_cast<std::size_t>(data[0] >> 2);
    scanDecimalField(text, chars, width);
    scanHexField(text, chars, width);
    wholeEntry(text, width == 0 ? 1 : width);
    decimalEntry(text);
    return 0;
}
