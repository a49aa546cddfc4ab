// The desktop program itself in the page's worker: the main window and every window it opens,
// drawn by the page (WebDialogs), on the ports the page holds and the browser's clock.
#include <emscripten.h>

#include <clocale>
#include <string>
#include <vector>

#include "app/program.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "session/session.h"
#include "web/web_dialogs.h"
#include "web/web_files.h"
#include "web/web_port.h"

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
    p.files = &korvald::web::webFileStore();
    p.places = &korvald::web::webPlaces();
    korvald::web::enterStartFolder();
    korvald::platform() = p;
    const int result = korvald::runProgram();
    korvald::closeSerialPort();
    serial.close();
    korvald::platform() = korvald::Platform{};
    return result;
}
