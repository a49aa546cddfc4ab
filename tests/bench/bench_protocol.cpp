// Port accesses and protocol time of the setup commands against the simulated controller, next
// to what the command table and the bit timing prescribe. Both ratios must be 1.00: the tool adds
// no port access and no wait of its own.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "headless/headless_dialogs.h"
#include "link/adapter_lines.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "protocol/setup_protocol.h"
#include "sim/sim_world.h"
#include "ui/link_report.h"

namespace korvald {
namespace {

bool ratiosHeld = true;

void checkRatio(double ratio) {
    if (ratio < 0.995 || ratio > 1.005) {
        ratiosHeld = false;
    }
}

// Per byte: one opening delay unit, then per bit the line changes, the delay units and the sample.
constexpr long kSerialVerifiedAccessesPerByte = 5 + 8 * (4 + 5 * 5 + 1); // 41 units
constexpr long kParallelAccessesPerByte = 5 + 8 * (3 + 3 * 5 + 1);       // 25 units

struct Command {
    const char* name;
    int bytes;
    long extraSamples; // short waits of the command table, five samples per unit
    uint64_t waitMs;   // millisecond waits of the command table
    void (*run)(int i);
};

const Command kCommands[] = {
    {"read cell", 3, 0, 15, [](int i) { readSetupCell(static_cast<uint8_t>(i & 63)); }},
    {"write cell", 4, 0, 40, [](int i) { writeSetupCell(static_cast<uint8_t>(i & 63), 7); }},
    {"load page byte", 4, 4 * 10, 0,
     [](int i) { loadPageByte(static_cast<uint8_t>(i & 63), static_cast<uint8_t>(i)); }},
};

void runCommand(benchmark::State& state, bool serial) {
    const Command& cmd = kCommands[state.range(0)];
    sim::SimWorld world;
    HeadlessDialogs dialogs;
    resetSession();
    world.install();
    platform().dialogs = &dialogs;
    adapterPort().name = "COM2";
    adapterPort().deviceName = "COM2";
    adapterPort().isSerial = true;
    if (!checkSetupMode().ok()) {
        state.SkipWithError("controller not ready");
        return;
    }
    if (!serial) {
        // The parallel adapter cannot restart the controller; it is already in setup mode here
        // and is switched over to the parallel wiring with its reset released.
        world.parallelDriver = true;
        world.plugInto("0378");
        adapterPort().name = "0378";
        adapterPort().isSerial = false;
        parallelAdapterLines().setReset(true);
    }
    if (cmd.extraSamples > 0) {
        selectPage(0);
    }
    long perByte = serial ? kSerialVerifiedAccessesPerByte : kParallelAccessesPerByte;
    long accesses = 0;
    uint64_t ns = 0;
    long runs = 0;
    int i = 0;
    for (auto _ : state) {
        long before = world.counters.lineChanges + world.counters.inputSamples;
        uint64_t t0 = world.nowNs();
        cmd.run(i++);
        ns += world.nowNs() - t0;
        accesses += world.counters.lineChanges + world.counters.inputSamples - before;
        ++runs;
    }
    if (!dialogs.boxes.empty()) {
        state.SkipWithError("the controller refused a command");
        return;
    }
    long mandatedAccesses = cmd.bytes * perByte + cmd.extraSamples;
    double mandatedNs = static_cast<double>(cmd.waitMs) * 1e6 +
                        static_cast<double>(mandatedAccesses) * static_cast<double>(sim::kAccessNs);
    double accessesPerCommand = static_cast<double>(accesses) / static_cast<double>(runs);
    double nsPerCommand = static_cast<double>(ns) / static_cast<double>(runs);
    state.SetLabel(cmd.name);
    state.counters["accesses_per_byte"] =
        (accessesPerCommand - static_cast<double>(cmd.extraSamples)) / cmd.bytes;
    state.counters["expected_per_byte"] = static_cast<double>(perByte);
    state.counters["access_ratio"] = accessesPerCommand / static_cast<double>(mandatedAccesses);
    state.counters["virtual_ms"] = nsPerCommand / 1e6;
    state.counters["mandated_ms"] = mandatedNs / 1e6;
    state.counters["time_ratio"] = nsPerCommand / mandatedNs;
    checkRatio(accessesPerCommand / static_cast<double>(mandatedAccesses));
    checkRatio(nsPerCommand / mandatedNs);
    platform() = Platform{};
}

void BM_SerialAdapter(benchmark::State& state) {
    runCommand(state, true);
}
void BM_ParallelAdapter(benchmark::State& state) {
    runCommand(state, false);
}

BENCHMARK(BM_SerialAdapter)->DenseRange(0, 2);
BENCHMARK(BM_ParallelAdapter)->DenseRange(0, 2);

} // namespace

bool benchmarkRatiosHeld() {
    return ratiosHeld;
}

} // namespace korvald

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!korvald::benchmarkRatiosHeld()) {
        std::fprintf(stderr, "a ratio is off 1.00: the tool adds port accesses or waits\n");
        return 1;
    }
    return 0;
}
