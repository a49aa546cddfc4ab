// The update procedure against the simulated controller, from a stand-in main window: the order
// of its steps, the blinking status, what stops it before the controller is touched, files that
// vanish or change while it runs, and what it leaves of "temp.tmp".
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "common/format.h"
#include "controller/cell_map.h"
#include "platform/sleep_inhibitor.h"
#include "sim_fixture.h"
#include "test_files.h"
#include "ui/config_file.h"
#include "ui/window_templates.h"
#include "update/firmware_update.h"
#include "update/update_estimate.h"
#include "update/update_file.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMsNs = 1000000;

std::vector<UpdateRecord> recordsAt(const std::vector<uint16_t>& addresses) {
    std::vector<UpdateRecord> records;
    for (uint16_t a : addresses) {
        records.push_back({a, static_cast<uint8_t>(a * 7 + 1)});
    }
    return records;
}

std::string plainText(const std::vector<UpdateRecord>& records) {
    std::string text;
    for (const UpdateRecord& r : records) {
        text += plainRecordLine(r) + "\r\n";
    }
    return text;
}

using testutil::readFile;
using testutil::writeFile;

// A name the user may have given a file of their own; the update once took it for its own.
constexpr char kUsersTempFile[] = "temp.tmp";

bool noTempFileOfOurs(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(kTempFilePrefix, 0) == 0) {
            return false;
        }
    }
    return true;
}

class FirmwareUpdateTest : public SimFixture {
  protected:
    void SetUp() override {
        SimFixture::SetUp();
        world.applyPreset("default");
        world.controller.eeprom[cells::kLockBits] = 0x06;
        home_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "korvald-update-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        start_ = pattern;
        fs::current_path(start_);
        recordStartDirectory();
        writeFile("blsetup.cfg", std::string("COM2"));
        dialogs.transcript = [this](const std::string& line) {
            note(line);
            if (onLine) {
                onLine(line);
            }
        };
        world.controller.onEvent = [this](const sim::SimEvent& e) {
            switch (e.kind) {
            case sim::SimEvent::Restart:
                ++restarts;
                break;
            case sim::SimEvent::CellRead:
                break;
            case sim::SimEvent::CellWrite:
                note("cell " + std::to_string(e.a) + "=" + std::to_string(e.b));
                break;
            case sim::SimEvent::PageSelect:
                note("select " + std::to_string(e.a));
                break;
            case sim::SimEvent::PageWrite:
                note("write " + std::to_string(e.a) + (e.ok ? " ok" : " wrong"));
                break;
            }
            if (onEvent) {
                onEvent(e);
            }
        };
    }

    void TearDown() override {
        fs::current_path(home_);
        std::error_code ec;
        fs::remove_all(start_, ec);
        resetSession();
        SimFixture::TearDown();
    }

    void note(const std::string& line) {
        log.push_back(line);
        times.push_back(world.nowNs());
    }

    // Runs "Open Update File" from a stand-in main window, the dialog answering with `choice`.
    void update(std::optional<std::string> choice) {
        struct StandIn : WindowLogic {
            void onInit(Win w) override { korvald::dialogs().setEnabled(w, kStatusFieldId, false); }
            void onCommand(Win, int) override {}
        } standIn;
        dialogs.fileChoices.push_back(std::move(choice));
        dialogs.modalLoop = [this](Win w) {
            mainWin = w;
            statusLine().currentWindow = w;
            FirmwareUpdate(w);
            statusText = dialogs.text(w, kStatusFieldId);
            statusEnabled = dialogs.isEnabled(w, kStatusFieldId);
            dialogs.endWindow(w, 1);
        };
        dialogs.runModal(mainWindowTemplate(), kNoWindow, standIn);
        dialogs.modalLoop = nullptr;
    }

    std::string path(const std::string& name) const { return (start_ / name).string(); }

    // Status changes, boxes, the beep and the controller's page and cell events, in order.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const std::string& line : log) {
            if (line.rfind("status ", 0) == 0) {
                out.push_back(line.substr(line.find(" text=") + 1));
            } else if (line.rfind("box ", 0) == 0) {
                out.push_back(line.substr(0, line.find(" owner=")));
            } else if (line.rfind("window ", 0) != 0 && line.rfind("file-dialog", 0) != 0) {
                out.push_back(line);
            }
        }
        return out;
    }

    bool programmedAnything() const {
        for (const std::string& line : log) {
            if (line.rfind("select ", 0) == 0 || line.rfind("write ", 0) == 0) {
                return true;
            }
        }
        return false;
    }

    fs::path home_;
    fs::path start_;
    std::vector<std::string> log;
    std::vector<uint64_t> times;
    std::function<void(const std::string&)> onLine;
    std::function<void(const sim::SimEvent&)> onEvent;
    int restarts = 0;
    Win mainWin = kNoWindow;
    std::string statusText;
    bool statusEnabled = true;
};

// Each class has its cost a page, in the order the adapter benchmark gives them; the ports the
// update refuses have none.
TEST(UpdateEstimate, EachPortClassHasItsPageCost) {
    auto timing = [](PortClass portClass, const char* driver, bool batch = false) {
        PortTiming t;
        t.portClass = portClass;
        t.driver = driver;
        t.batch = batch;
        return t;
    };
    const struct {
        PortTiming timing;
        const char* fullUpdate; // 256 pages
    } cases[] = {
        {timing(PortClass::Native, "serial8250"), "20 s"},
        {timing(PortClass::UsbFresh, "ftdi_sio", true), "58 s"},
        {timing(PortClass::UsbFresh, "ftdi_sio"), "40 min 33 s"},
        {timing(PortClass::UsbFresh, "cp210x"), "59 min 51 s"},
        {timing(PortClass::UsbCached, "pl2303"), "44 min 52 s"},
        {timing(PortClass::UsbCached, "ch341"), "65 min 31 s"},
        {timing(PortClass::UsbCached, "other_usb"), "65 min 31 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(portClassName(c.timing));
        std::optional<double> seconds = updateSecondsOn(c.timing, kPageCount);
        ASSERT_TRUE(seconds.has_value());
        EXPECT_EQ(minutesAndSeconds(*seconds), c.fullUpdate);
        EXPECT_LT(*updateSecondsOn(c.timing, 2), *seconds);
    }
    EXPECT_FALSE(updateSecondsOn(timing(PortClass::Parallel, ""), 2).has_value());
    EXPECT_FALSE(updateSecondsOn(timing(PortClass::CdcAcm, "cdc_acm"), 2).has_value());
}

TEST(UpdateEstimate, TheQuestionsLinesForAControllerNotSetUp) {
    UpdateFacts facts;
    facts.controllerVersion = kVersionNotSetUp;
    facts.fileName = "update.upd";
    facts.pages = 256;
    facts.portClass = "parallel";
    EXPECT_EQ(updateQuestionDetail(facts, ""),
              "Controller firmware: not known (setup not made)\n"
              "Update file: update.upd, for no version\n"
              "Pages: 256\n"
              "Estimated time: not known on this port (parallel)\n"
              "Do not unplug the adapter or close the program until it says OK");
}

TEST_F(FirmwareUpdateTest, RunsItsStepsInOrderAndReturnsToTheStartDirectory) {
    fs::create_directory(start_ / "firmware");
    auto records = recordsAt({0x00, 0x01, 0x3F, 0x40, 0x41});
    writeFile(start_ / "firmware" / "V4012-4013.upd", plainText(records));
    controllerIdentity().versionWord = 0x4012; // the settings were read
    dialogs.choiceEntersFolder = true;         // as the system's dialog does

    update(path("firmware/V4012-4013.upd"));

    const std::vector<std::string> expected = {
        "text=\"V4012-4013.upd\"",
        "text=\"\"", // the first probe's blank
        "text=\"connecting....\"",
        "text=\"\"",
        "text=\"connected\"",
        "box title=\"Warning!\" text=\"Start update?\"",
        "text=\"updating...\"",
        "select 0",
        "write 0 ok",
        "select 1",
        "write 1 ok",
        "beep",
        "text=\"OK\"",
        "cell 13=7",
    };
    EXPECT_EQ(steps(), expected);
    for (const UpdateRecord& r : records) {
        EXPECT_EQ(world.controller.flash[r.address], r.data) << r.address;
    }
    EXPECT_EQ(world.controller.flash[0x02], 0xFF);

    // "OK" stays a second before the lock byte is touched.
    std::size_t ok = 0, cell = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        ok = log[i].find("text=\"OK\"") != std::string::npos ? i : ok;
        cell = log[i] == "cell 13=7" ? i : cell;
    }
    EXPECT_GE(times[cell] - times[ok], 1000 * kMsNs);

    EXPECT_EQ(statusText, "OK");
    EXPECT_FALSE(statusEnabled);
    EXPECT_EQ(dialogs.beeps, 1);
    EXPECT_EQ(controllerIdentity().versionWord, 0xFFFF);
    EXPECT_EQ(firmwareUpdateState().updatePath, path("firmware/V4012-4013.upd"));
    EXPECT_EQ(fs::current_path(), start_);
    std::string config = readFile("blsetup.cfg");
    EXPECT_EQ(config.substr(kUpdatePathOffset, path("firmware/V4012-4013.upd").size() + 1),
              path("firmware/V4012-4013.upd") + '\0');
    EXPECT_TRUE(noTempFileOfOurs(start_));
    EXPECT_TRUE(noTempFileOfOurs(start_ / "firmware"));
}

// A lost link reads as 0, the correct reply for page 0: a controller gone before the last page
// of a one-page file is written, or right after its reply, ends the update with the transfer's
// failure, not with "OK", and the lock byte stays as it was.
TEST_F(FirmwareUpdateTest, LinkLostAroundTheLastPageIsNoSuccess) {
    const auto records = recordsAt({0x00, 0x01, 0x3F});
    const long loaded = 4 * static_cast<long>(records.size()); // four exchanges a byte
    const struct {
        const char* what;
        long answeredAfterSelect;
        bool programmed;
    } cases[] = {
        {"before the page write", loaded, false},
        {"after the page write's reply", loaded + 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        world.controller.resetFaults();
        std::fill(world.controller.flash.begin(), world.controller.flash.end(), 0xFF);
        world.controller.eeprom[cells::kLockBits] = 0x06;
        log.clear();
        dialogs.boxes.clear();
        dialogs.beeps = 0;
        writeFile("V4012-4013.upd", plainText(records));
        onEvent = [&](const sim::SimEvent& e) {
            if (e.kind == sim::SimEvent::PageSelect) {
                world.controller.faults.dropAfter = c.answeredAfterSelect;
            }
        };
        update(path("V4012-4013.upd"));
        onEvent = nullptr;

        EXPECT_EQ(boxTexts(),
                  (std::vector<std::string>{"Warning!|Start update?", "|Read/write error!"}));
        EXPECT_EQ(dialogs.beeps, 0);
        EXPECT_EQ(statusText, " ");
        EXPECT_FALSE(statusEnabled);
        EXPECT_EQ(world.controller.eeprom[cells::kLockBits], 0x06);
        EXPECT_EQ(std::count(log.begin(), log.end(), "write 0 ok"), c.programmed ? 1 : 0);
        EXPECT_EQ(world.controller.flash[0x01] == records[1].data, c.programmed);
        EXPECT_TRUE(noTempFileOfOurs(start_));
    }
}

TEST_F(FirmwareUpdateTest, StatusBlinksAtMostOnceASecond) {
    // Forty pages of one record each: about 60 ms apiece, 2.4 s in all.
    std::vector<uint16_t> addresses;
    for (uint16_t page = 0; page < 40; ++page) {
        addresses.push_back(static_cast<uint16_t>(page * 64));
    }
    writeFile("V4012-4013.upd", plainText(recordsAt(addresses)));

    update(path("V4012-4013.upd"));

    std::vector<std::pair<std::string, uint64_t>> changes;
    bool programming = false;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind("status ", 0) != 0) {
            continue;
        }
        std::string text = log[i].substr(log[i].find(" text=") + 1);
        programming = programming || text == "text=\"updating...\"";
        if (programming && text != "text=\"OK\"") {
            changes.emplace_back(text, times[i]);
        }
    }
    ASSERT_GE(changes.size(), 3u);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // The blank is fifteen spaces, which the transcript drops.
        EXPECT_EQ(changes[i].first, i % 2 == 0 ? "text=\"updating...\"" : "text=\"\"") << i;
        if (i > 0) {
            uint64_t gap = changes[i].second - changes[i - 1].second;
            EXPECT_GT(gap, 1000 * kMsNs) << i;
            EXPECT_LT(gap, 1100 * kMsNs) << i; // the next record after the second is up
        }
    }
    EXPECT_EQ(statusText, "OK");
}

TEST_F(FirmwareUpdateTest, RefusesBeforeTheControllerIsTouched) {
    writeFile("V4012-4013.upd", plainText(recordsAt({0})));
    writeFile("V4012-4013.bin", plainText(recordsAt({0})));
    writeFile("V4012-4013.upd.old", plainText(recordsAt({0})));
    fs::create_directory(start_ / "old.upd");
    writeFile(start_ / "old.upd" / "V4012-4013.upd", plainText(recordsAt({0})));
    fs::create_directory(start_ / "V4012-4014.upd");
    const std::string notUpdate = std::string("ERROR!|") + kNotAnUpdateFileText;
    struct Case {
        const char* what;
        bool parallel;
        std::optional<std::string> choice;
        std::string box;
    };
    const Case cases[] = {
        {"parallel adapter", true, path("V4012-4013.upd"), "ERROR!|  PORT ?"},
        {"dialog cancelled", false, std::nullopt, ""},
        {"empty name", false, std::string(), ""},
        {"no .upd", false, path("V4012-4013.bin"), notUpdate},
        {"text after .upd", false, path("V4012-4013.upd.old"), notUpdate},
        {".upd in a folder", false, path("old.upd/V4012-4013.upd"), notUpdate},
        {"missing file", false, path("V4012-4015.upd"), "|open error!"},
        {"a folder", false, path("V4012-4014.upd"), "|open error!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.boxes.clear();
        dialogs.fileChoices.clear();
        log.clear();
        if (c.parallel) {
            selectParallel("0378", 0x378);
        } else {
            selectSerial("COM2");
        }
        update(c.choice);
        std::vector<std::string> expectedBoxes;
        if (!c.box.empty()) {
            expectedBoxes.push_back(c.box);
        }
        EXPECT_EQ(boxTexts(), expectedBoxes);
        for (const auto& b : dialogs.boxes) {
            EXPECT_EQ(b.owner, kNoWindow);
        }
        EXPECT_EQ(world.controller.bytesExchanged(), 0);
        EXPECT_EQ(restarts, 0);
        // Without a serial adapter not even the dialog is shown.
        EXPECT_EQ(dialogs.fileChoices.size(), c.parallel ? 1u : 0u);
        EXPECT_EQ(statusText, c.parallel ? "" : " ");
        EXPECT_EQ(controllerIdentity().versionWord, kVersionNothingRead);
    }
}

// The file goes away between the steps that open it; each opening has its own message.
TEST_F(FirmwareUpdateTest, FileGoneBeforeItIsOpenedAgain) {
    auto records = recordsAt({0, 0x40});
    struct Case {
        const char* what;
        bool encoded;
        bool atStartQuestion; // else at the first restart, before the probe
        const char* box;
    };
    const Case cases[] = {
        {"probe", false, false, "|file error 1 !"},
        {"plain, for programming", false, true, "|file error 2 !"},
        {"encoded, for programming", true, true, "|file error 3 !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.boxes.clear();
        log.clear();
        if (c.encoded) {
            writeFile("V4012-4013.upd", encodeUpdateFile(records));
        } else {
            writeFile("V4012-4013.upd", plainText(records));
        }
        if (c.atStartQuestion) {
            onLine = [](const std::string& line) {
                if (line.find("text=\"Start update?\"") != std::string::npos) {
                    std::remove("V4012-4013.upd");
                }
            };
            onEvent = nullptr;
        } else {
            onLine = nullptr;
            onEvent = [](const sim::SimEvent& e) {
                if (e.kind == sim::SimEvent::Restart) {
                    std::remove("V4012-4013.upd");
                }
            };
        }
        update(path("V4012-4013.upd"));
        std::vector<std::string> expected;
        if (c.atStartQuestion) {
            expected.push_back("Warning!|Start update?");
        }
        expected.push_back(c.box);
        EXPECT_EQ(boxTexts(), expected);
        EXPECT_FALSE(programmedAnything());
        EXPECT_EQ(statusText, " ");
        EXPECT_FALSE(statusEnabled);
        EXPECT_EQ(world.controller.eeprom[cells::kLockBits], 0x06);
    }
}

// The records were checked, but a line turns bad while the pages are being programmed: the
// update stops there with the message of the fault, leaving the pages programmed so far.
TEST_F(FirmwareUpdateTest, LineChangedDuringProgrammingStopsThere) {
    // Enough records that the file is read in several pieces; the bad line comes last.
    std::vector<uint16_t> addresses;
    for (uint16_t a = 0; a < 1000; ++a) {
        addresses.push_back(a);
    }
    const std::string text = plainText(recordsAt(addresses));
    const long lastLine = static_cast<long>(text.size()) - 11;
    struct Case {
        const char* line;
        const char* box;
        Win owner; // 1: the main window
    };
    const Case cases[] = {
        {"03E7 00AA", "|file error 5 !", kNoWindow},
        {"03E7:00aa", "Error|file error 6!", 1},
        {"43E7:00AA", "|file error 7 !", kNoWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        dialogs.boxes.clear();
        log.clear();
        world.controller.flash.assign(sim::kFlashBytes, 0xFF);
        writeFile("V4012-4013.upd", text);
        onEvent = [&c, lastLine](const sim::SimEvent& e) {
            if (e.kind == sim::SimEvent::PageSelect && e.a == 0) {
                std::FILE* f = std::fopen("V4012-4013.upd", "r+b");
                ASSERT_NE(f, nullptr);
                std::fseek(f, lastLine, SEEK_SET);
                std::fwrite(c.line, 1, 9, f);
                std::fclose(f);
            }
        };
        update(path("V4012-4013.upd"));
        ASSERT_EQ(boxTexts(), (std::vector<std::string>{"Warning!|Start update?", c.box}));
        EXPECT_EQ(dialogs.boxes[1].owner, c.owner == kNoWindow ? kNoWindow : mainWin);
        // Pages 0 to 14 were programmed when their successors began; page 15 never is.
        EXPECT_EQ(world.controller.flash[0x3BF], static_cast<uint8_t>(0x3BF * 7 + 1));
        EXPECT_EQ(world.controller.flash[0x3C0], 0xFF);
        EXPECT_EQ(statusText.find_first_not_of(' '), std::string::npos);
        EXPECT_FALSE(statusEnabled);
        EXPECT_EQ(world.controller.eeprom[cells::kLockBits], 0x06);
        EXPECT_EQ(controllerIdentity().versionWord, 0x4012);
    }
}

// A file of the user's named "temp.tmp" was emptied and deleted by every update; now it keeps
// its bytes whether the start is cancelled, the update stops on a wrong echo or runs to its end,
// plain or encoded, and no file of ours stays behind.
TEST_F(FirmwareUpdateTest, TheUsersTempFileKeepsItsBytes) {
    auto records = recordsAt({0, 1});
    const std::string users = "the user's own notes\n";
    struct Case {
        const char* what;
        bool encoded;
        bool cancel;
        bool wrongEcho = false;
    };
    const Case cases[] = {
        {"encoded, cancelled", true, true},      {"plain, cancelled", false, true},
        {"encoded, stopped", true, false, true}, {"encoded, done", true, false},
        {"plain, done", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.boxes.clear();
        log.clear();
        writeFile(kUsersTempFile, users);
        const std::vector<uint8_t> encoded = encodeUpdateFile(records);
        writeFile("V4012-4013.upd",
                  c.encoded ? std::string(encoded.begin(), encoded.end()) : plainText(records));
        if (c.cancel) {
            dialogs.answers.push_back(kAnswerCancel);
        }
        world.controller.resetFaults();
        world.controller.faults.pageByte = c.wrongEcho ? 2 : 0;
        update(path("V4012-4013.upd"));
        std::vector<std::string> expected = {"Warning!|Start update?"};
        if (c.wrongEcho) {
            expected.push_back("|Read/write error!");
        }
        EXPECT_EQ(boxTexts(), expected);
        EXPECT_EQ(programmedAnything(), !c.cancel);
        EXPECT_EQ(statusText, c.cancel || c.wrongEcho ? " " : "OK");
        EXPECT_EQ(readFile(kUsersTempFile), users);
        EXPECT_TRUE(noTempFileOfOurs(start_));
    }
}

// Our temporary file cannot be made (here: the working folder was deleted under the program):
// the box keeps its text and says where and why below it, and nothing is sent.
TEST_F(FirmwareUpdateTest, TempFileThatCannotBeCreatedStopsWithTheStatusKept) {
    writeFile("V4012-4013.upd", encodeUpdateFile(recordsAt({0, 1})));
    fs::create_directory(start_ / "gone");
    fs::current_path(start_ / "gone");
    recordStartDirectory();
    fs::remove(start_ / "gone");

    update(path("V4012-4013.upd"));

    EXPECT_EQ(boxTexts(), std::vector<std::string>{"ERROR!|Cannot open temp-file"});
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].detail,
              "The update's temporary file cannot be made in the working folder: No such file or "
              "directory.\nNothing was written to the controller. Make that folder writable, or "
              "start the program from a folder you may write to.");
    EXPECT_FALSE(programmedAnything());
    EXPECT_EQ(statusText, "connected");
    EXPECT_TRUE(statusEnabled);
}

// The machine must not suspend while pages are sent: the hold starts once the update is confirmed
// and ends when it is over, whether it succeeded or failed; a cancelled start holds nothing.
TEST_F(FirmwareUpdateTest, HoldsOffSuspendForTheLengthOfTheUpdate) {
    struct Recording : SleepInhibitor {
        std::function<void(const std::string&)> note;
        bool hold(const std::string& why) override {
            note("hold " + why);
            return true;
        }
        void release() override { note("release"); }
    } inhibitor;
    inhibitor.note = [this](const std::string& line) { note(line); };
    installSleepInhibitor(&inhibitor);
    writeFile("V4012-4013.upd", plainText(recordsAt({0x00, 0x40})));
    const std::string start = "box title=\"Warning!\" text=\"Start update?\"";
    struct Case {
        const char* what;
        int answer;
        int failingPage;
        std::vector<std::string> around; // the steps from the question on, as far as they go
    };
    const Case cases[] = {
        {"done",
         kAnswerOk,
         -1,
         {start, "hold firmware update", "text=\"updating...\"", "select 0", "write 0 ok",
          "select 1", "write 1 ok", "beep", "text=\"OK\"", "cell 13=7", "release"}},
        {"a page fails",
         kAnswerOk,
         1,
         {start, "hold firmware update", "text=\"updating...\"", "select 0", "write 0 ok",
          "select 1", "write 1 wrong", "box title=\"\" text=\"Read/write error!\"", "text=\"\"",
          "release"}},
        {"cancelled", kAnswerCancel, -1, {start, "text=\"\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        world.controller.resetFaults();
        world.controller.faults.pageWrite = c.failingPage;
        controllerIdentity().versionWord = 0x4012;
        dialogs.answers.push_back(c.answer);
        update(path("V4012-4013.upd"));
        std::vector<std::string> all = steps();
        auto from = std::find(all.begin(), all.end(), start);
        ASSERT_NE(from, all.end());
        EXPECT_EQ(std::vector<std::string>(from, all.end()), c.around);
    }
    installSleepInhibitor(nullptr);
}

} // namespace
} // namespace korvald

namespace korvald {
namespace {

// The adapter pulled out while pages are programmed: the update stops with its own failure, and
// neither "OK" nor a later page follows.
TEST_F(FirmwareUpdateTest, PortLostDuringProgrammingFailsWithItsText) {
    std::vector<uint16_t> addresses;
    for (uint16_t a = 0; a < 600; ++a) {
        addresses.push_back(a);
    }
    writeFile("V4012-4013.upd", plainText(recordsAt(addresses)));
    world.controller.flash.assign(sim::kFlashBytes, 0xFF);
    onEvent = [this](const sim::SimEvent& e) {
        if (e.kind == sim::SimEvent::PageWrite && e.a == 0) {
            world.serialCallsBeforeLoss = 5000;
        }
    };
    update(path("V4012-4013.upd"));
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{"Warning!|Start update?", "|Read/write error!"}));

    for (const std::string& step : steps()) {
        EXPECT_EQ(step.find("\"OK\""), std::string::npos) << step;
        EXPECT_NE(step, "write 1 ok");
        EXPECT_NE(step, "write 2 ok");
    }
    EXPECT_TRUE(portLost());
    EXPECT_FALSE(lineDriver().serialOpen);
}

} // namespace
} // namespace korvald
