// The whole firmware update against a simulated controller that fails somewhere on the way, with
// the records and the fault taken from the input. Whatever happens, the update may only end in
// its success (the beep and "OK") when every record's byte is in the controller's flash.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "headless/headless_dialogs.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "session/session.h"
#include "sim/sim_world.h"
#include "ui/config_file.h"
#include "ui/status_line.h"
#include "ui/window_templates.h"
#include "update/firmware_update.h"
#include "update/update_file.h"

using namespace korvald;

namespace {

std::string workDirectory() {
    static std::string dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "korvald-fuzz-update-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return pattern;
    }();
    return dir;
}

struct StandIn : WindowLogic {
    void onCommand(Win, int) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    if (::chdir(workDirectory().c_str()) != 0) {
        std::abort();
    }
    resetSession();
    std::ofstream("blsetup.cfg") << "COM2";

    sim::SimWorld world;
    world.applyPreset("default");
    world.install();
    recordStartDirectory(); // the start folder as the installed places give it
    HeadlessDialogs dialogs;
    platform().dialogs = &dialogs;
    adapterPort().name = adapterPort().deviceName = "COM2";
    adapterPort().isSerial = true;

    const unsigned n = data[1] | data[2] << 8;
    switch (data[0] % 4) {
    case 1:
        world.controller.faults.dropAfter = static_cast<long>(n % 4000);
        break;
    case 2:
        world.controller.faults.pageByte = static_cast<int>(n % 200) + 1;
        break;
    case 3:
        world.controller.faults.pageWrite = static_cast<int>(n % 256);
        break;
    default:
        break;
    }

    // Three bytes a record, a few dozen at most so that a run stays short.
    std::map<uint16_t, uint8_t> expected;
    std::string text;
    for (size_t i = 3; i + 3 <= size && i < 3 + 3 * 40; i += 3) {
        UpdateRecord r{static_cast<uint16_t>((data[i] | data[i + 1] << 8) & 0x3FFF), data[i + 2]};
        text += plainRecordLine(r) + "\r\n";
        expected[r.address] = r.data;
    }
    std::ofstream("V4012-4013.upd", std::ios::binary | std::ios::trunc) << text;

    StandIn standIn;
    dialogs.fileChoices.push_back(workDirectory() + "/V4012-4013.upd");
    dialogs.modalLoop = [&](Win w) {
        statusLine().currentWindow = w;
        FirmwareUpdate(w);
        dialogs.endWindow(w, 1);
    };
    dialogs.runModal(mainWindowTemplate(), kNoWindow, standIn);

    if (dialogs.beeps > 0) {
        for (const auto& [address, value] : expected) {
            if (world.controller.flash[address] != value) {
                std::abort(); // "OK" for a byte the controller does not hold
            }
        }
    }
    closeSerialPort();
    platform() = Platform{};
    resetSession();
    return 0;
}
