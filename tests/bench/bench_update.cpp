// A 16 KiB firmware update against the simulated controller on the virtual clock. While the pages
// are programmed (from "updating..." to the beep), the port accesses are set against what the
// page commands cost by the command table and the bit timing, and the protocol time against the
// table's waits. Both ratios must be 1.00: the update adds no port access and no wait of its own.
//
// A millisecond wait ends on a tick of the millisecond counter, so it runs from the tick in which
// it starts: the accesses of a page's records and commands (about 0.66 ms) fall inside the 40 ms
// wait that follows them and add no time of their own.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controller/cell_map.h"
#include "headless/headless_dialogs.h"
#include "link/byte_exchange.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "sim/sim_world.h"
#include "ui/config_file.h"
#include "ui/status_line.h"
#include "ui/window_templates.h"
#include "update/firmware_update.h"
#include "update/update_file.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;

bool ratiosHeld = true;

void checkRatio(double ratio) {
    if (ratio < 0.995 || ratio > 1.005) {
        ratiosHeld = false;
    }
}

// Per byte on the verified serial adapter: one opening delay unit, then per bit the line
// changes, the delay units and the sample.
constexpr long kAccessesPerByte = 5 + 8 * (4 + 5 * 5 + 1);
constexpr long kSamplesPerUnit = 5;
// The page commands of the command table: bytes sent, delay units, millisecond waits.
constexpr long kLoadAccesses = 4 * kAccessesPerByte + 4 * 2 * kSamplesPerUnit;
constexpr long kSelectAccesses = 2 * kAccessesPerByte + 2 * kSamplesPerUnit;
constexpr long kWriteAccesses = 4 * kAccessesPerByte + 4 * 2 * kSamplesPerUnit;
constexpr double kSelectMs = 20;
constexpr double kWriteMs = 40;

constexpr long kRecords = 16 * 1024;
constexpr long kRecordsPerPage = 64;
static_assert((kRecordsPerPage * kLoadAccesses + kSelectAccesses + kWriteAccesses) *
                      static_cast<long>(sim::kAccessNs) <
                  1000000,
              "a page's accesses must fit in one tick for the waits to cover them");

// The dialog host notes the counters when programming starts and when it has ended.
struct PhaseDialogs : HeadlessDialogs {
    explicit PhaseDialogs(sim::SimWorld& w) : world(w) {}
    void setText(Win w, int id, const std::string& text) override {
        if (id == kStatusFieldId && text == "updating..." && !started) {
            started = true;
            accessesAtStart = accesses();
            nsAtStart = world.nowNs();
        }
        HeadlessDialogs::setText(w, id, text);
    }
    void beep() override {
        accessesAtEnd = accesses();
        nsAtEnd = world.nowNs();
        HeadlessDialogs::beep();
    }
    long accesses() const { return world.counters.lineChanges + world.counters.inputSamples; }

    sim::SimWorld& world;
    bool started = false;
    long accessesAtStart = 0, accessesAtEnd = 0;
    uint64_t nsAtStart = 0, nsAtEnd = 0;
};

std::vector<UpdateRecord> firmware() {
    std::vector<UpdateRecord> records;
    for (long a = 0; a < kRecords; ++a) {
        records.push_back({static_cast<uint16_t>(a), static_cast<uint8_t>(a * 13 + a / 256)});
    }
    return records;
}

void writeUpdateFile(const std::string& name, bool encoded) {
    std::vector<UpdateRecord> records = firmware();
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    if (encoded) {
        std::vector<uint8_t> bytes = encodeUpdateFile(records);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    } else {
        for (const UpdateRecord& r : records) {
            out << plainRecordLine(r) << "\r\n";
        }
    }
}

void BM_Update16KiB(benchmark::State& state) {
    const bool encoded = state.range(0) != 0;
    fs::path home = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "korvald-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    fs::current_path(pattern);
    resetSession();
    std::ofstream("blsetup.cfg") << "COM2";
    writeUpdateFile("V4012-4013.upd", encoded);
    const std::string path = (fs::path(pattern) / "V4012-4013.upd").string();

    sim::SimWorld world;
    world.applyPreset("default");
    PhaseDialogs dialogs(world);
    world.install();
    recordStartDirectory(); // the start folder as the installed places give it
    platform().dialogs = &dialogs;
    adapterPort().name = "COM2";
    adapterPort().deviceName = "COM2";
    adapterPort().isSerial = true;

    struct StandIn : WindowLogic {
        void onCommand(Win, int) override {}
    } standIn;
    dialogs.modalLoop = [&dialogs](Win w) {
        statusLine().currentWindow = w;
        FirmwareUpdate(w);
        dialogs.endWindow(w, 1);
    };

    long accesses = 0;
    uint64_t ns = 0;
    long runs = 0;
    bool failed = false;
    for (auto _ : state) {
        dialogs.started = false;
        dialogs.beeps = 0;
        dialogs.boxes.clear();
        dialogs.fileChoices.push_back(path);
        world.controller.flash.assign(sim::kFlashBytes, 0xFF);
        dialogs.runModal(mainWindowTemplate(), kNoWindow, standIn);
        failed = failed || dialogs.beeps != 1 || dialogs.boxes.size() != 1 ||
                 !lineDriver().adapterVerified;
        accesses += dialogs.accessesAtEnd - dialogs.accessesAtStart;
        ns += dialogs.nsAtEnd - dialogs.nsAtStart;
        ++runs;
    }
    std::vector<UpdateRecord> records = firmware();
    for (const UpdateRecord& r : records) {
        failed = failed || world.controller.flash[r.address] != r.data;
    }
    platform() = Platform{};
    fs::current_path(home);
    std::error_code ec;
    fs::remove_all(pattern, ec);
    if (failed) {
        state.SkipWithError("the update did not program the whole firmware");
        ratiosHeld = false;
        return;
    }

    const long pagePrograms = kRecords / kRecordsPerPage;
    const long partAccesses =
        kRecords * kLoadAccesses + pagePrograms * (kSelectAccesses + kWriteAccesses);
    const double mandatedNs = static_cast<double>(pagePrograms) * (kSelectMs + kWriteMs) * 1e6;
    const double accessNs = static_cast<double>(partAccesses) * static_cast<double>(sim::kAccessNs);
    const double accessesPerUpdate = static_cast<double>(accesses) / static_cast<double>(runs);
    const double nsPerUpdate = static_cast<double>(ns) / static_cast<double>(runs);
    const double accessRatio = accessesPerUpdate / static_cast<double>(partAccesses);
    const double timeRatio = nsPerUpdate / mandatedNs;
    state.SetLabel(encoded ? "encoded" : "plain");
    state.counters["accesses_per_record"] = accessesPerUpdate / kRecords;
    state.counters["part_per_record"] = static_cast<double>(partAccesses) / kRecords;
    state.counters["access_ratio"] = accessRatio;
    state.counters["virtual_ms"] = nsPerUpdate / 1e6;
    state.counters["mandated_ms"] = mandatedNs / 1e6;
    state.counters["access_ms"] = accessNs / 1e6;
    state.counters["time_ratio"] = timeRatio;
    checkRatio(accessRatio);
    checkRatio(timeRatio);
}

BENCHMARK(BM_Update16KiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace korvald

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!korvald::ratiosHeld) {
        std::fprintf(stderr, "a ratio is off 1.00: the update adds port accesses or waits\n");
        return 1;
    }
    return 0;
}
