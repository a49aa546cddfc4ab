// The core in the page's worker: korvald-script's runner with the headless host, on the port the
// page holds and the browser's clock. Called by web/core-worker.js with korvald-script's
// arguments, one a line; "--ports" lists the ports instead, as the Port menu would name them.
#include <emscripten.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "headless/headless_dialogs.h"
#include "platform/platform.h"
#include "posix/posix_file_store.h"
#include "script/script_runner.h"
#include "session/session.h"
#include "web/web_port.h"

namespace {

// The worker's files live in memory, where a hard link (the desktop's way to put a new file in
// place without taking another's) is refused; one thread alone sees them, so an exclusive create
// is as safe there.
class WebFileStore : public korvald::PosixFileStore {
  public:
    bool createNew(const std::string& path, const std::string& text, std::string& reason) override {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            reason = std::strerror(errno);
            return false;
        }
        int error = korvald::writeAllSynced(fd, text);
        if (::close(fd) != 0 && error == 0) {
            error = errno;
        }
        if (error != 0) {
            ::unlink(path.c_str());
            reason = std::strerror(error);
            return false;
        }
        return true;
    }
};

int listPorts(korvald::web::WebSerialLines& serial) {
    std::vector<korvald::web::WebPortInfo> ports = serial.ports();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::string name = "COM" + std::to_string(i + 1);
        std::cout << name << " " << serial.driverOf(name) << " " << serial.describePort(name)
                  << "\n";
    }
    std::cout.flush();
    return 0;
}

} // namespace

extern "C" EMSCRIPTEN_KEEPALIVE int korvaldWebRun(const char* argumentLines) {
    std::vector<std::string> args;
    std::istringstream in(argumentLines);
    for (std::string a; std::getline(in, a);) {
        args.push_back(a);
    }
    korvald::web::WebSerialLines serial;
    korvald::web::WebTicks ticks;
    if (args.size() == 1 && args[0] == "--ports") {
        return listPorts(serial);
    }
    korvald::HeadlessDialogs dialogs;
    korvald::ScriptRunner runner(dialogs, std::cout, std::cerr);
    runner.program = korvald::runProgram;
    runner.resetProgram = korvald::resetSession;
    WebFileStore files;
    runner.installPorts = [&serial, &ticks, &files] {
        korvald::platform().serial = &serial;
        korvald::platform().ticks = &ticks;
        korvald::platform().files = &files;
    };
    int status = runner.runCommandLine(args);
    // A run that ends with the port open gives it back to the page.
    serial.close();
    std::cout.flush();
    std::cerr.flush();
    return status;
}
