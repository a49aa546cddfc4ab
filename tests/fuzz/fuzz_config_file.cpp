// Feeds arbitrary bytes to the configuration-file loaders as "blsetup.cfg".
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "headless/headless_dialogs.h"
#include "platform/platform.h"
#include "posix/posix_file_store.h"
#include "ui/config_file.h"

namespace {

using namespace korvald;

HeadlessDialogs host;
std::string workDirectory;
std::string callerDirectory; // libFuzzer writes its corpus and artifacts relative to it

void removeWorkDirectory() {
    ::unlink((workDirectory + "/" + kConfigFileName).c_str());
    ::rmdir(workDirectory.c_str());
}

// One temporary directory for the whole run, the start directory of every input.
bool prepare() {
    char here[4096];
    char pattern[] = "/tmp/korvald-fuzz-XXXXXX";
    if (::getcwd(here, sizeof here) == nullptr || ::mkdtemp(pattern) == nullptr) {
        std::abort();
    }
    callerDirectory = here;
    workDirectory = pattern;
    std::atexit(removeWorkDirectory);
    platform().dialogs = &host;
    platform().files = &posixFileStore();
    platform().places = &posixPlaces();
    return true;
}

// A fresh file each time: rewriting a truncated one makes ext4 flush it on every close.
void writeFile(const std::string& bytes) {
    ::unlink(kConfigFileName);
    int fd = ::open(kConfigFileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::abort();
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            std::abort();
        }
        done += static_cast<std::size_t>(put);
    }
    ::close(fd);
}

// The first input byte chooses the layout and the port access. With bit 0 set, the input after
// its first four bytes lands at the motor items (offset 256), which short inputs would never reach.
std::string fileFromInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    constexpr std::size_t port = kPortNameLength;
    if ((data[0] & 1) != 0 && bytes.size() > port) {
        bytes.insert(port, std::string(static_cast<std::size_t>(kPoleCountOffset) - port, '\0'));
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = prepare();
    (void)ready;
    if (size == 0) {
        return 0;
    }
    if (::chdir(workDirectory.c_str()) != 0) {
        std::abort();
    }
    resetSession();
    recordStartDirectory();
    host.boxes.clear(); // the host keeps every box; a long run would pile them up

    writeFile(fileFromInput(data, size));
    std::string name = loadPortName((data[0] & 2) != 0 ? PortAccess::Driver : PortAccess::None);
    if (name.size() > 4) {
        std::abort();
    }
    MotorGearData first = loadMotorGear();
    // What the first load wrote back must load again to a usable value.
    MotorGearData second = loadMotorGear();
    if (first.poleCount == 0 || second.poleCount == 0 || second.gearRatio == 0.0f ||
        second.gearRatio != second.gearRatio) {
        std::abort();
    }
    if (::chdir(callerDirectory.c_str()) != 0) {
        std::abort();
    }
    return 0;
}
