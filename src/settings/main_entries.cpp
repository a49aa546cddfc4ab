/*
 * Turns field text into optional numbers through the scan helpers; only decimalEntryOrZero makes a
 * missing one 0.
 */
#include "settings/main_entries.h"

#include "common/scan.h"

namespace korvald {

std::optional<float> decimalEntry(const std::string& text) {
    std::string s = text;
    std::size_t comma = s.find(',');
    if (comma != std::string::npos) {
        // "7,5" becomes "7.5"; in "1,2,3" the second comma ends the number at 1.2.
        s[comma] = '.';
    }
    return scanFloat(s);
}

float decimalEntryOrZero(const std::string& text) {
    return decimalEntry(text).value_or(0.0f);
}

std::optional<int> wholeEntry(const std::string& text, int maxChars) {
    std::optional<long long> value = scanInteger(text, maxChars);
    if (!value) {
        return std::nullopt;
    }
    // Nine characters at most fit an int: 999999999 does, 9999999999 would not.
    return static_cast<int>(*value);
}

} // namespace korvald
