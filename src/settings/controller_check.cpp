/*
 * Reads the controller's identity cells in turn into the shared identity record and stops at the
 * first reason not to serve it, storing the version word before judging it and the feature byte
 * only once the word has passed.
 */
#include "settings/controller_check.h"

#include "common/format.h"
#include "controller/cell_map.h"
#include "platform/platform.h"
#include "protocol/setup_protocol.h"
#include "ui/window_templates.h"

namespace korvald {

// Each byte prints as two hex digits, zero-padded: 64, 5 and 31 give "V 40.05-1F".
std::string versionTypText(std::uint8_t versionHigh, std::uint8_t versionLow,
                           std::uint8_t featureByte) {
    return formatText("V %02X", versionHigh) + "." + formatText("%02X", versionLow) + "-" +
           formatText("%02X", featureByte);
}

int identifyController(Win main) {
    ControllerIdentity& identity = controllerIdentity();
    std::uint8_t high = readSetupCell(cells::kVersionHigh);
    std::uint8_t low = readSetupCell(cells::kVersionLow);
    identity.versionWord = versionWord(high, low);
    if (identity.versionWord == kVersionNotSetUp) {
        dialogs().messageBox(kNoWindow, "Available after setup with RC!", "ERROR!",
                             MessageButtons::Ok);
        return 1;
    }
    identity.featureByte = readSetupCell(cells::kFeatureByte);
    dialogs().setText(main, mainids::kVersion, versionTypText(high, low, identity.featureByte));
    // The version text is on screen by now, so a refused format still shows which controller it
    // is. A level equal to kMaxFormatLevel passes.
    if (readSetupCell(cells::kFormatLevel) > kMaxFormatLevel) {
        dialogs().messageBox(kNoWindow, "Please download the latest version of this software!",
                             "ERROR!", MessageButtons::Ok);
        return 1;
    }
    return 0;
}

} // namespace korvald
