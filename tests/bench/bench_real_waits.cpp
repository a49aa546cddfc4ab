// A Read on the real serial back end and the real clock: the millisecond waits sleep
// (clock_nanosleep to an absolute deadline) instead of spinning on the tick counter. The port is a
// pseudo-terminal opened, locked and set up by the posix serial lines; as it has no modem lines,
// the modem-control system calls are answered by the simulated adapter and controller. CPU time /
// wall time must stay at or below 0.10 and the wall time within 2 % of the mandated waits, also
// with a listener asked between commands and bits as the windowed programs install one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "estimate/adapter_times.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "posix/posix_platform.h"
#include "settings/settings_reader.h"
#include "sim/sim_world.h"

namespace korvald {
namespace {

bool held = true;

// The modem-control calls of the real back end, answered by the simulated adapter's lines.
SerialLines* gSimLines = nullptr;

int simLines(int, unsigned long request, int* bits) {
    bool on = request == TIOCMBIS;
    if (request == TIOCMGET) {
        uint32_t status = 0;
        if (!gSimLines->modemStatus(status)) {
            return -1;
        }
        *bits = ((status & kModemCtsOn) != 0 ? TIOCM_CTS : 0) |
                ((status & kModemDsrOn) != 0 ? TIOCM_DSR : 0);
        return 0;
    }
    bool ok = true;
    if ((*bits & TIOCM_RTS) != 0) {
        ok = gSimLines->setRts(on) && ok;
    }
    if ((*bits & TIOCM_DTR) != 0) {
        ok = gSimLines->setDtr(on) && ok;
    }
    return ok ? 0 : -1;
}

int simBreak(int, unsigned long request) {
    return gSimLines->setBreak(request == TIOCSBRK) ? 0 : -1;
}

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
        mandatedMs += msAhead(deadlineMs, real.now());
        real.sleepUntil(deadlineMs);
    }
    uint64_t nowUs() override { return real.nowUs(); }
    void sleepUntilUs(uint64_t deadlineUs) override { real.sleepUntilUs(deadlineUs); }
};

// The real serial back end on a pseudo-terminal, reporting the driver of the chip stand-in.
struct ChipLines : PosixSerialLines {
    std::string driver;
    std::string driverOf(const std::string&) override { return driver; }
};

// The best CPU/wall and wall/mandated of a few Reads on the real clock through the chip stand-in
// of that class; false when the Read could not be made.
struct RealRead {
    double cpuRatio = 1e9;
    double wallRatio = 1e9;
    double wall = 0;
};

// Stands in for the window front end: asked after every bit and between commands, it looks at
// the clock and serves at most every 20 ms, as the Qt front end does.
struct ServingListener : BusyListener {
    std::chrono::steady_clock::time_point last{};
    long asked = 0;
    long served = 0;
    void stillBusy() override {
        ++asked;
        const auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::milliseconds(20)) {
            last = now;
            ++served;
        }
    }
};

bool readOnRealClock(benchmark::State& state, const std::string& chip, RealRead& out,
                     BusyListener* listener = nullptr) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return false;
    }
    std::string lockDir = (std::filesystem::temp_directory_path() / "korvald-bench-lockXXXXXX");
    if (mkdtemp(lockDir.data()) == nullptr) {
        state.SkipWithError("no temporary directory");
        return false;
    }
    ModemControl saved = modemControl();
    modemControl() = ModemControl{simLines, simBreak};
    bool made = true;
    for (auto _ : state) {
        resetSession();
        sim::SimWorld world(sim::ClockMode::RealTime);
        // The class's typical costs, as bench_adapters and --sim-adapter take them.
        if (!chipFromChoice(chip, world.chip)) {
            state.SkipWithError("no such stand-in chip");
            made = false;
            break;
        }
        world.install();
        if (!world.serial().open("COM2")) {
            state.SkipWithError("the simulated adapter is not on COM2");
            made = false;
            break;
        }
        gSimLines = &world.serial();
        ChipLines real;
        real.driver = world.chip.driver;
        real.useDeviceTable({{"COM2", ptsname(master)}});
        real.useLockDir(lockDir);
        platform().serial = &real;
        CountingTicks ticks;
        platform().ticks = &ticks;
        platform().busy = listener;
        adapterPort().name = adapterPort().deviceName = "COM2";
        adapterPort().isSerial = true;
        double wall0 = seconds(CLOCK_MONOTONIC), cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
        SettingsReading r = readSettingsLines(SettingsBlock::Active);
        double wall = seconds(CLOCK_MONOTONIC) - wall0;
        double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        closeSerialPort();
        world.serial().close();
        platform() = Platform{};
        if (!r.result.ok()) {
            state.SkipWithError(r.result.text.c_str());
            made = false;
            break;
        }
        out.cpuRatio = std::min(out.cpuRatio, cpu / wall);
        out.wallRatio = std::min(out.wallRatio, wall / (ticks.mandatedMs / 1e3));
        out.wall = wall;
        state.counters["wall_s"] = wall;
        state.counters["mandated_s"] = ticks.mandatedMs / 1e3;
    }
    modemControl() = saved;
    close(master);
    std::filesystem::remove_all(lockDir);
    return made;
}

// The best of the runs: other work on the machine only ever adds to a run.
void BM_ReadOnRealClock(benchmark::State& state) {
    RealRead r;
    if (!readOnRealClock(state, "native", r)) {
        return;
    }
    state.counters["cpu_per_wall"] = r.cpuRatio;
    state.counters["wall_per_mandated"] = r.wallRatio;
    // Waits end on millisecond ticks, so a run may come in a little under its count as well.
    if (r.cpuRatio > 0.10 || std::abs(r.wallRatio - 1.0) > 0.02) {
        held = false;
    }
}

// The same with the listener the windowed programs install: telling it costs no wait.
void BM_ReadOnRealClockWithListener(benchmark::State& state) {
    RealRead r;
    ServingListener listener;
    if (!readOnRealClock(state, "native", r, &listener)) {
        return;
    }
    state.counters["cpu_per_wall"] = r.cpuRatio;
    state.counters["wall_per_mandated"] = r.wallRatio;
    state.counters["asked"] = static_cast<double>(listener.asked);
    if (r.cpuRatio > 0.10 || std::abs(r.wallRatio - 1.0) > 0.02 || listener.served == 0) {
        held = false;
    }
}

// On a USB-serial chip the waits are its transfers, the settle fences and the delay units: only
// a unit shorter than a sleep's own cost may spin.
const char* const kUsbChips[] = {"ftdi", "cp210x", "ch341", "pl2303"};

void BM_UsbReadOnRealClock(benchmark::State& state) {
    const char* chip = kUsbChips[state.range(0)];
    RealRead r;
    if (!readOnRealClock(state, chip, r)) {
        return;
    }
    state.SetLabel(chip);
    state.counters["cpu_per_wall"] = r.cpuRatio;
    if (r.cpuRatio > 0.05) {
        held = false;
    }
}

BENCHMARK(BM_ReadOnRealClock)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOnRealClockWithListener)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsbReadOnRealClock)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace korvald

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!korvald::held) {
        std::fprintf(stderr,
                     "a Read spins: CPU/wall above 0.10 (0.05 on a USB-serial chip) or wall "
                     "time off its waits by 2 %%\n");
        return 1;
    }
    return 0;
}
