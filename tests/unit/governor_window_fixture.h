#pragma once
// The simulated controller and the headless host, plus what the governor and flight-log windows
// need around them: a start directory holding "blsetup.cfg", the identity the main window's read
// would have left, and a record of the cells the controller stored.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/format.h"
#include "controller/cell_map.h"
#include "controller/held_values.h"
#include "sim_fixture.h"
#include "ui/config_file.h"

namespace korvald {

class GovernorWindowFixture : public SimFixture {
  protected:
    void SetUp() override {
        SimFixture::SetUp();
        namespace fs = std::filesystem;
        previousDir_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "korvald-governor-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
        recordStartDirectory();
        setMotorData(2, "1.00");
        world.applyPreset("default");
        identify(0x4012, 0x1F, 16);
        world.controller.onEvent = [this](const sim::SimEvent& e) {
            if (e.kind == sim::SimEvent::CellWrite) {
                writes.push_back(e.a);
            }
        };
    }

    void TearDown() override {
        std::filesystem::current_path(previousDir_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        SimFixture::TearDown();
    }

    // What the main window's read leaves behind for the smaller windows.
    void identify(std::uint16_t version, std::uint8_t features, std::uint8_t clock) {
        controllerIdentity().versionWord = version;
        controllerIdentity().featureByte = features;
        controllerIdentity().clockMHz = clock;
        world.controller.eeprom[cells::kVersionHigh] = highByte(version);
        world.controller.eeprom[cells::kVersionLow] = lowByte(version);
        world.controller.eeprom[cells::kFeatureByte] = features;
        world.controller.eeprom[cells::kClock] = clock;
    }

    // "blsetup.cfg" with the port name and the motor items as the program stores them.
    void setMotorData(int poles, const std::string& ratio) {
        std::string bytes = "COM2";
        bytes.resize(kPoleCountOffset, '\0');
        bytes += formatText("%2d", poles);
        bytes.append(2, '\0');
        bytes += ratio;
        bytes += '\0';
        std::ofstream(kConfigFileName, std::ios::binary) << bytes;
    }

    std::string configBytes() const {
        std::ifstream in(kConfigFileName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Opens a window through `open`, lets `steps` act on it while it is up, and closes it with
    // its OK command when the steps have not ended it.
    void run(void (*open)(Win), const std::function<void()>& steps) {
        dialogs.modalLoop = [&](Win w) {
            win = w;
            steps();
            if (HeadlessDialogs::Window* shown = dialogs.window(w); shown && !shown->ended) {
                dialogs.command(w, 1);
            }
        };
        open(kNoWindow);
        dialogs.modalLoop = nullptr;
    }

    std::string text(int id) { return dialogs.text(win, id); }
    bool enabled(int id) { return dialogs.isEnabled(win, id); }
    void click(int id) { ASSERT_TRUE(dialogs.click(win, id)) << "control " << id; }
    void type(int id, const std::string& t) { ASSERT_TRUE(dialogs.type(win, id, t)); }
    std::uint8_t& cell(int n) { return world.controller.eeprom[static_cast<std::size_t>(n)]; }
    void setCells(int first, std::initializer_list<int> values) {
        for (int v : values) {
            cell(first++) = static_cast<std::uint8_t>(v);
        }
    }

    Win win = kNoWindow;
    std::vector<int> writes;

  private:
    std::filesystem::path previousDir_;
    std::filesystem::path dir_;
};

} // namespace korvald
