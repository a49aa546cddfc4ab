// The core in the page's worker: korvald-script's runner with the headless host, on the port the
// page holds and the browser's clock. Called by web/core-worker.js with korvald-script's
// arguments, one a line; "--ports" lists the ports instead, as the Port menu would name them.
#include <emscripten.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "headless/headless_dialogs.h"
#include "platform/platform.h"
#include "script/script_runner.h"
#include "session/session.h"
#include "web/web_files.h"
#include "web/web_port.h"

namespace {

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
    runner.installPorts = [&serial, &ticks] {
        korvald::platform().serial = &serial;
        korvald::platform().ticks = &ticks;
        korvald::platform().files = &korvald::web::webFileStore();
        korvald::platform().places = &korvald::web::webPlaces();
    };
    int status = runner.runCommandLine(args);
    // A run that ends with the port open gives it back to the page.
    serial.close();
    std::cout.flush();
    std::cerr.flush();
    return status;
}
