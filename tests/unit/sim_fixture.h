#pragma once
// A simulated adapter and controller on COM2 with the headless dialog host installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless/headless_dialogs.h"
#include "link/byte_exchange.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "sim/sim_world.h"
#include "ui/status_line.h"

namespace korvald {

class SimFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        resetSession();
        world.install();
        platform().dialogs = &dialogs;
        selectSerial("COM2");
    }
    void TearDown() override { platform() = Platform{}; }

    void selectSerial(const std::string& name) {
        adapterPort().name = name;
        adapterPort().deviceName = name;
        adapterPort().isSerial = true;
    }
    void selectParallel(const std::string& name, uint16_t base) {
        adapterPort().name = name;
        adapterPort().isSerial = false;
        adapterPort().baseAddress = base;
    }

    // The boxes shown so far as "title|text", oldest first.
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> out;
        for (const auto& b : dialogs.boxes) {
            out.push_back(b.title + "|" + b.text);
        }
        return out;
    }

    sim::SimWorld world;
    HeadlessDialogs dialogs;
};

} // namespace korvald
