#pragma once
// What "%<width>lld" / "%<width>llx" takes: the field after the blanks, cut to its width, read by
// strtoll, which saturates on overflow. The scanners are held against it.
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace korvald::testutil {

inline bool isScanBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline std::optional<long long> scanReference(const std::string& text, int width, int base) {
    std::size_t start = 0;
    while (start < text.size() && isScanBlank(text[start])) {
        ++start;
    }
    std::string field = text.substr(start);
    if (width > 0) {
        field = field.substr(0, static_cast<std::size_t>(width));
    }
    // strtoll stops at a NUL; the scanner at the first character that is no digit, NUL included.
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(field.c_str(), &end, base);
    if (end == field.c_str()) {
        return std::nullopt;
    }
    return value;
}

} // namespace korvald::testutil
