#pragma once
// The main window's template with the settings reactions behind it, on the simulated controller.
#include <functional>
#include <string>
#include <vector>

#include "controller/cell_map.h"
#include "controller/held_values.h"
#include "settings/interlocks.h"
#include "settings/main_read.h"
#include "settings/main_write.h"
#include "sim_fixture.h"
#include "ui/window_templates.h"

namespace korvald {

// The main window's reactions to its settings controls, its lists filled as the program fills
// them.
struct MainSettingsLogic : WindowLogic {
    void onInit(Win w) override {
        for (const char* e : kTimingEntries) {
            korvald::dialogs().addListEntry(w, mainids::kTiming, e);
        }
        for (const char* e : kBrakeEntries) {
            korvald::dialogs().addListEntry(w, mainids::kEmfBrake, e);
        }
    }
    void onCommand(Win w, int id) override { reactToSettingsControl(w, id); }
};

class MainSettingsFixture : public SimFixture {
  protected:
    void SetUp() override {
        SimFixture::SetUp();
        world.controller.onEvent = [this](const sim::SimEvent& e) {
            if (e.kind == sim::SimEvent::CellWrite) {
                writes.push_back(e.a);
            }
        };
    }

    // Opens the main window, runs the body in it, and closes it again.
    void inWindow(const std::function<void()>& body) {
        MainSettingsLogic logic;
        dialogs.modalLoop = [&](Win w) {
            main = w;
            statusLine().currentWindow = w;
            body();
            dialogs.endWindow(w, 1);
        };
        dialogs.runModal(mainWindowTemplate(), kNoWindow, logic);
    }

    void read(SettingsBlock b = SettingsBlock::Active) { readSettingsBlock(main, b); }
    void write(SettingsBlock b = SettingsBlock::Active) { writeSettingsBlock(main, b); }
    // Reads the active set and forgets what the read showed and wrote.
    void readDefault() {
        read();
        ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
        forget();
    }
    void forget() {
        dialogs.boxes.clear();
        writes.clear();
    }

    std::string text(int id) { return dialogs.text(main, id); }
    bool enabled(int id) { return dialogs.isEnabled(main, id); }
    bool checked(int id) { return dialogs.isChecked(main, id); }
    int selection(int id) { return dialogs.listSelection(main, id); }
    void click(int id) { ASSERT_TRUE(dialogs.click(main, id)) << "control " << id; }
    void type(int id, const std::string& t) { dialogs.setText(main, id, t); }
    void setChecked(int id, bool on) { dialogs.setChecked(main, id, on); }
    void select(int id, int index) { dialogs.setListSelection(main, id, index); }
    std::uint8_t cell(int n) { return world.controller.eeprom[static_cast<std::size_t>(n)]; }
    void setCell(int n, int v) {
        world.controller.eeprom[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(v);
    }

    // The one box shown since the last forget.
    void expectBox(const std::string& title, const std::string& message, bool ownedByMain) {
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].title, title);
        EXPECT_EQ(dialogs.boxes[0].text, message);
        EXPECT_EQ(dialogs.boxes[0].owner, ownedByMain ? main : kNoWindow);
    }

    Win main = kNoWindow;
    std::vector<int> writes;
};

} // namespace korvald
