// The desktop program itself in the page's worker: the main window and every window it opens,
// drawn by the page (WebDialogs), on the ports the page holds and the browser's clock.
#include <emscripten.h>

#include <clocale>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/program.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "posix/posix_file_store.h"
#include "session/session.h"
#include "web/web_dialogs.h"
#include "web/web_port.h"

namespace {

// To be replaced by korvald::web::webFileStore()/webPlaces() (src/web/web_files.h) when they
// land: emscripten's in-memory file system with the page's folders, lost when the page goes.
struct InterimWebPlaces : korvald::Places {
    bool workingFolder(std::string& folder, std::string& reason) override {
        char buffer[512];
        if (getcwd(buffer, sizeof buffer) == nullptr) {
            reason = "no working folder";
            return false;
        }
        folder = buffer;
        return true;
    }
    bool enterFolder(const std::string& folder) override { return chdir(folder.c_str()) == 0; }
    std::string configFolder() override { return "/config"; }
    std::string stateFolder() override { return "/state"; }
    std::vector<std::string> dataFolders() override { return {"", "/data"}; }
};

korvald::FileStore& interimFileStore() {
    return korvald::posixFileStore();
}

korvald::Places& interimPlaces() {
    static InterimWebPlaces places;
    for (const char* folder : {"/start", "/config", "/state", "/data"}) {
        mkdir(folder, 0755);
    }
    chdir("/start");
    return places;
}

} // namespace

extern "C" EMSCRIPTEN_KEEPALIVE int korvaldWebProgram() {
    // Numbers in fields and files always use a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    korvald::resetSession();
    korvald::web::WebSerialLines serial;
    korvald::web::WebTicks ticks;
    korvald::web::WebDialogs dialogs;
    korvald::Platform p;
    p.serial = &serial;
    p.ticks = &ticks;
    p.dialogs = &dialogs;
    p.busy = &dialogs;
    p.files = &interimFileStore();
    p.places = &interimPlaces();
    korvald::platform() = p;
    const int result = korvald::runProgram();
    korvald::closeSerialPort();
    serial.close();
    korvald::platform() = korvald::Platform{};
    return result;
}
