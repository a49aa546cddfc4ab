// A Read on the real clock: the millisecond waits sleep (clock_nanosleep to an absolute
// deadline) instead of spinning on the tick counter. The lines are the simulated adapter's, so
// only the waits cost time; CPU time / wall time must stay at or below 0.10 and the wall time
// within 2 % of the waits the commands mandate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "link/line_driver.h"
#include "platform/platform.h"
#include "posix/posix_platform.h"
#include "settings/settings_reader.h"
#include "sim/sim_world.h"

namespace korvald {
namespace {

bool held = true;

double seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The posix clock, adding up every wait it is asked to sleep.
struct CountingTicks : TickCounter {
    PosixTickCounter real;
    double mandatedMs = 0;
    uint32_t now() override { return real.now(); }
    void sleepUntil(uint32_t deadlineMs) override {
        uint32_t ahead = deadlineMs - real.now();
        if (ahead < 0x80000000u) {
            mandatedMs += ahead;
        }
        real.sleepUntil(deadlineMs);
    }
};

void BM_ReadOnRealClock(benchmark::State& state) {
    // The best of the runs: other work on the machine only ever adds to a run.
    double cpuRatio = 1e9, wallRatio = 1e9;
    for (auto _ : state) {
        resetSession();
        sim::SimWorld world(sim::ClockMode::RealTime);
        world.install();
        CountingTicks ticks;
        platform().ticks = &ticks;
        adapterPort().name = adapterPort().deviceName = "COM2";
        adapterPort().isSerial = true;
        double wall0 = seconds(CLOCK_MONOTONIC), cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
        SettingsReading r = readSettingsLines(SettingsBlock::Active);
        double wall = seconds(CLOCK_MONOTONIC) - wall0;
        double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        closeSerialPort();
        platform() = Platform{};
        if (!r.result.ok()) {
            state.SkipWithError(r.result.text.c_str());
            return;
        }
        cpuRatio = std::min(cpuRatio, cpu / wall);
        wallRatio = std::min(wallRatio, wall / (ticks.mandatedMs / 1e3));
        state.counters["wall_s"] = wall;
        state.counters["mandated_s"] = ticks.mandatedMs / 1e3;
    }
    state.counters["cpu_per_wall"] = cpuRatio;
    state.counters["wall_per_mandated"] = wallRatio;
    // Waits end on millisecond ticks, so a run may come in a little under its count as well.
    if (cpuRatio > 0.10 || std::abs(wallRatio - 1.0) > 0.02) {
        held = false;
    }
}
BENCHMARK(BM_ReadOnRealClock)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace korvald

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!korvald::held) {
        std::fprintf(stderr,
                     "a Read spins: CPU/wall above 0.10 or wall time off its waits by 2 %%\n");
        return 1;
    }
    return 0;
}
