// Every window's Read with the controller gone part-way: values read over a lost link are made up,
// so no window may show them as read, offer them for writing, or beep its success.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "controller/cell_map.h"
#include "controller/held_values.h"
#include "governor/log_window.h"
#include "governor/rpm_window.h"
#include "governor_window_fixture.h"
#include "settings/lock_window.h"
#include "settings/main_read.h"
#include "settings/tolerance_window.h"
#include "test_main_fixture.h"
#include "ui/status_line.h"
#include "ui/window_templates.h"

namespace korvald {
namespace {

// Where the link goes: after half of a whole read's byte exchanges, or a few before its end
// (inside the last cell's read; 1: only the closing probe misses its answer).
struct Cut {
    bool half;
    long beforeEnd;
};
constexpr Cut kHalf{true, 0};
constexpr Cut back(long n) {
    return {false, n};
}

class LinkLostReadTest : public GovernorWindowFixture {
  public:
    // Opens the main window and, unless route is empty, route's window over it; user acts on the
    // window opened last.
    void inWindow(void (*route)(Win), const std::function<void(Win)>& user) {
        MainSettingsLogic logic;
        mainWin = kNoWindow;
        dialogs.modalLoop = [&](Win w) {
            if (mainWin != kNoWindow) {
                user(w);
                return;
            }
            mainWin = w;
            statusLine().currentWindow = w;
            if (route != nullptr) {
                route(w);
            } else {
                user(w);
            }
            dialogs.endWindow(w, 1);
        };
        dialogs.runModal(mainWindowTemplate(), kNoWindow, logic);
        dialogs.modalLoop = nullptr;
    }

    void setAll(const std::vector<std::pair<int, int>>& cells) {
        for (auto [c, v] : cells) {
            cell(c) = static_cast<std::uint8_t>(v);
        }
    }

    Win mainWin = kNoWindow;
};

struct LostRead {
    const char* what;
    void (*route)(Win);  // the window over the main window; nullptr: the main window itself
    int readId;          // its Read button
    SettingsBlock block; // what the main window reads
    std::uint16_t version;
    std::vector<std::pair<int, int>> shown;   // cells the good read shows
    std::vector<std::pair<int, int>> changed; // cells changed before the read that loses the link
    std::vector<Cut> cuts;
    bool rejectsTheController; // the held version word is rejected afterwards
    int beepsWhenWhole;        // a read that ends early on what it found does not beep
    std::function<void(HeadlessDialogs&, Win main, Win w)> showsNothingMadeUp;
};

// The main window reads the row's block, or the active set for the good read before it, which
// leaves it with values to write.
void read(HeadlessDialogs& d, const LostRead& row, Win w, bool good = false) {
    if (row.route == nullptr) {
        readSettingsBlock(w, good ? SettingsBlock::Active : row.block);
    } else {
        d.click(w, row.readId);
    }
}

void mainWindowHoldsNoValues(HeadlessDialogs& d, Win, Win w) {
    EXPECT_EQ(d.text(w, kStatusFieldId), " ");
    EXPECT_FALSE(d.isEnabled(w, kStatusFieldId));
    EXPECT_FALSE(d.isEnabled(w, mainids::kWrite));
}

void logWindowOffersNothingToWrite(HeadlessDialogs& d, Win, Win w) {
    for (int id : {logids::kReset, logids::kSave, logids::kWrite}) {
        EXPECT_FALSE(d.isEnabled(w, id)) << id;
    }
}

std::vector<LostRead> rows() {
    using C = std::vector<std::pair<int, int>>;
    std::vector<LostRead> out = {
        {"main window, active set",
         nullptr,
         0,
         SettingsBlock::Active,
         0x4012,
         {},
         {},
         {kHalf, back(5), back(1)},
         true,
         1,
         mainWindowHoldsNoValues},
        {"main window, model memory 1",
         nullptr,
         0,
         SettingsBlock::Memory1,
         0x4012,
         {},
         {},
         {kHalf, back(5), back(1)},
         true,
         1,
         mainWindowHoldsNoValues},
        {"Lock Functions",
         runLockFunctionsWindow,
         lockids::kRead,
         SettingsBlock::Active,
         0x4012,
         C{{cells::kLockBits, 0x02}},
         C{{cells::kLockBits, 0x01}},
         {back(3), back(1)},
         true,
         1,
         [](HeadlessDialogs& d, Win main, Win w) {
             EXPECT_TRUE(d.isChecked(w, lockids::kLockRcSetup));
             EXPECT_TRUE(d.isChecked(w, lockids::kLockTestprogram));
             EXPECT_EQ(heldLockByte(), 0x02);
             EXPECT_EQ(d.text(main, mainids::kStatus), " ");
         }},
        {"signal tolerance",
         runSignalToleranceWindow,
         toleranceids::kRead,
         SettingsBlock::Active,
         0x4012,
         C{{cells::kSignalTolerance, 2}},
         C{{cells::kSignalTolerance, 3}},
         {back(3), back(1)},
         true,
         1,
         [](HeadlessDialogs& d, Win, Win w) {
             EXPECT_TRUE(d.isChecked(w, toleranceids::kMedium));
             EXPECT_FALSE(d.isChecked(w, toleranceids::kHigh));
             EXPECT_EQ(d.text(w, toleranceids::kStatus), " ");
             EXPECT_FALSE(d.isEnabled(w, toleranceids::kStatus));
         }},
        // The low cell's answer lost, the high one's too, or only that of the closing probe.
        {"RPM control",
         runRpmControlWindow,
         rpmids::kRead,
         SettingsBlock::Active,
         0x4012,
         C{{cells::kGovernorHigh, 0x0C}, {cells::kGovernorLow, 0xAF}},
         C{},
         {back(3), back(6), back(1)},
         false,
         1,
         [](HeadlessDialogs& d, Win, Win w) {
             for (int id :
                  {rpmids::kFreqHz, rpmids::kFreqRpm, rpmids::kMotorRpm, rpmids::kDesiredRotor}) {
                 EXPECT_EQ(d.text(w, id), "  ") << id;
             }
         }},
    };
    // Each firmware reads the flight log its own way.
    for (std::uint16_t version : {0x4002, 0x2005, 0x3012}) {
        out.push_back({"Log File",
                       runLogFileWindow,
                       logids::kRead,
                       SettingsBlock::Active,
                       version,
                       {},
                       {},
                       {kHalf, back(4), back(1)},
                       false,
                       version == 0x3012 ? 0 : 1, // firmware 3 ends after the counters
                       logWindowOffersNothingToWrite});
    }
    return out;
}

TEST_F(LinkLostReadTest, NoWindowShowsWhatALostLinkMadeUp) {
    for (const LostRead& row : rows()) {
        SCOPED_TRACE(testing::Message() << row.what << ", version " << std::hex << row.version);
        world.controller.resetFaults();
        dialogs.boxes.clear();
        world.applyPreset("default");
        identify(row.version, 0x1F, 16);
        inWindow(row.route, [&](Win w) {
            read(dialogs, row, w); // brings the controller into its setup mode
            const long before = world.controller.bytesExchanged();
            read(dialogs, row, w);
            const long whole = world.controller.bytesExchanged() - before;
            ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
            std::vector<Cut> cuts = row.cuts;
            cuts.push_back(back(0)); // every answer given: the read is whole
            for (const Cut& cut : cuts) {
                const long answered = cut.half ? whole / 2 : whole - cut.beforeEnd;
                SCOPED_TRACE(testing::Message() << std::dec << answered << " of " << whole);
                world.controller.resetFaults();
                dialogs.boxes.clear();
                setAll(row.shown);
                read(dialogs, row, w, true);
                ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
                if (row.route == nullptr) {
                    ASSERT_TRUE(dialogs.isEnabled(w, mainids::kWrite));
                }
                const int beeps = dialogs.beeps;
                setAll(row.changed);
                world.controller.faults.dropAfter = answered;
                read(dialogs, row, w);
                if (answered == whole) {
                    EXPECT_TRUE(dialogs.boxes.empty());
                    EXPECT_EQ(dialogs.beeps, beeps + row.beepsWhenWhole);
                    EXPECT_NE(controllerIdentity().versionWord, kVersionRejected);
                    continue;
                }
                EXPECT_EQ(boxTexts(), std::vector<std::string>{"ERROR!|no connection!"});
                EXPECT_EQ(dialogs.beeps, beeps);
                if (row.rejectsTheController) {
                    EXPECT_EQ(controllerIdentity().versionWord, kVersionRejected);
                }
                row.showsNothingMadeUp(dialogs, mainWin, w);
            }
        });
    }
    EXPECT_TRUE(writes.empty());
}

} // namespace
} // namespace korvald
