#pragma once
// A stand-in main window with one of the smaller windows opened over it, as the main window's
// menu opens them after a valid read. The test acts on the smaller window as the user.
#include <functional>
#include <vector>

#include "controller/cell_map.h"
#include "sim_fixture.h"
#include "ui/window_templates.h"

namespace korvald {

class OwnedWindowFixture : public SimFixture {
  protected:
    void SetUp() override {
        SimFixture::SetUp();
        controllerIdentity().versionWord = 0x4012; // the main window has read
        world.controller.onEvent = [this](const sim::SimEvent& e) {
            if (e.kind == sim::SimEvent::CellWrite) {
                writtenCells.push_back(e.a);
            }
        };
    }

    // Opens the main window, then `route` over it; `user` acts on the smaller window while it is
    // open, `afterClose` looks at the main window once the smaller one has gone.
    void open(void (*route)(Win), const std::function<void(Win)>& user,
              const std::function<void()>& afterClose = {}) {
        struct StandIn : WindowLogic {
            void onCommand(Win, int) override {}
        } standIn;
        mainWin = kNoWindow;
        dialogs.modalLoop = [&](Win w) {
            if (mainWin != kNoWindow) {
                user(w);
                return;
            }
            mainWin = w;
            statusLine().currentWindow = w;
            route(w);
            if (afterClose) {
                afterClose();
            }
            dialogs.endWindow(w, 1);
        };
        dialogs.runModal(mainWindowTemplate(), kNoWindow, standIn);
        dialogs.modalLoop = nullptr;
    }

    std::string mainText(int id) { return dialogs.text(mainWin, id); }
    bool ended(Win w) {
        HeadlessDialogs::Window* win = dialogs.window(w);
        return win == nullptr || win->ended;
    }
    void expectBoxes(const std::vector<std::pair<std::string, std::string>>& titleAndText) {
        ASSERT_EQ(dialogs.boxes.size(), titleAndText.size());
        for (std::size_t i = 0; i < titleAndText.size(); ++i) {
            EXPECT_EQ(dialogs.boxes[i].title, titleAndText[i].first) << i;
            EXPECT_EQ(dialogs.boxes[i].text, titleAndText[i].second) << i;
            EXPECT_EQ(dialogs.boxes[i].owner, kNoWindow) << i;
        }
    }

    Win mainWin = kNoWindow;
    std::vector<int> writtenCells;
};

} // namespace korvald
