#pragma once
// Whole files read by name without ever waiting on them.
#include <cstddef>
#include <string>

namespace korvald {

enum class FileRead { Read, OpenFailed, NotRegular, ReadFailed, TooLarge };

struct RegularFileText {
    FileRead outcome = FileRead::Read;
    int error = 0; // errno of OpenFailed and ReadFailed
    std::string text;
};

// Opened without waiting, then looked at: a FIFO or a device chosen by mistake would never end,
// a folder holds no text. A limit above 0 refuses a longer file once it is passed.
RegularFileText readRegularFile(const std::string& path, std::size_t limit = 0);

} // namespace korvald
