/*
 * Reads a regular file into memory through one descriptor, reports each kind of failure as an
 * outcome, and gives back text only when the whole file was read.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvald {

RegularFileText readRegularFile(const std::string& path, std::size_t limit) {
    RegularFileText out;
    // O_NONBLOCK lets the open of a FIFO without a writer return at once; O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        out.outcome = FileRead::OpenFailed;
        out.error = errno;
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        out.outcome = FileRead::NotRegular;
        return out;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            out.outcome = FileRead::ReadFailed;
            out.error = errno;
            break;
        }
        if (n == 0) {
            break;
        }
        out.text.append(buffer, static_cast<std::size_t>(n));
        // The limit itself still passes: with 5000, a file of 5000 bytes is read and one of 5001
        // is TooLarge.
        if (limit > 0 && out.text.size() > limit) {
            out.outcome = FileRead::TooLarge;
            break;
        }
    }
    ::close(fd);
    if (out.outcome != FileRead::Read) {
        out.text.clear();
    }
    return out;
}

} // namespace korvald
