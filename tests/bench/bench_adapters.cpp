// A Read and a 16 KiB firmware update through each kind of adapter, on the simulated controller
// behind a stand-in of the adapter's chip, in virtual seconds: the figures of the README's
// "Which adapter". It fails when an FTDI cable is no longer fit for use (a read over 3 times the
// native port's, an update over 45 minutes), or when the native and parallel figures are not
// those the command table gives: the same native run twice must take the same time, a page on
// either must take exactly its two waits, and the two reads must differ by the restart alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "estimate/adapter_times.h"
#include "protocol/commands.h"
#include "update/update_file.h"

namespace korvald {
namespace {

struct AdapterRow {
    const char* name;
    const char* chip; // "" for the parallel adapter
};

// The stand-ins' costs are those of typical chips: line changes and fresh status queries of a
// millisecond or so, caches polled every few milliseconds.
const AdapterRow kRows[] = {
    {"native", "native"},           {"parallel", ""},         {"ftdi", "ftdi:1"},
    {"cp210x", "cp210x:1.5"},       {"ch341", "ch341:0.7:4"}, {"pl2303", "pl2303:1:1"},
    {"ftdi-batch", "ftdi-batch:1"}, {"cdc_acm", "cdc_acm"},
};
constexpr int kBatchRow = 6;
constexpr int kRowCount = sizeof kRows / sizeof kRows[0];

std::optional<AdapterTimes> results[kRowCount];

AdapterTimes estimate(const AdapterRow& row) {
    if (row.chip[0] == '\0') {
        return estimateParallelTimes();
    }
    sim::ChipModel chip;
    if (!chipFromChoice(row.chip, chip)) {
        AdapterTimes bad;
        bad.outcome = AdapterTimes::Outcome::Failed;
        bad.reason = std::string("no stand-in ") + row.chip;
        return bad;
    }
    return estimateAdapterTimes(chip);
}

void BM_Adapter(benchmark::State& state) {
    const auto index = static_cast<std::size_t>(state.range(0));
    const AdapterRow& row = kRows[index];
    for (auto _ : state) {
        results[index] = estimate(row);
    }
    const AdapterTimes& t = *results[index];
    state.SetLabel(row.name);
    state.counters["read_s"] = t.readSeconds;
    state.counters["update_s"] = t.updateSeconds;
    state.counters["page_ms"] = t.pageSeconds * 1e3;
    state.counters["pages_run"] = t.pagesRun;
    state.counters["read_gap_ms"] = t.longestReadGapMs;
    state.counters["update_gap_ms"] = t.longestUpdateGapMs;
}

// The figure is virtual time and the same on every run: one run says it all.
BENCHMARK(BM_Adapter)->DenseRange(0, kRowCount - 1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The account of one run's calls per byte, each line with its count, its time and why it is
// made; the run's own time beside the sum, so that none is left out.
void printAccount(const char* what, const char* per, const LinkCalls& c, double bytes,
                  double seconds, const sim::ChipModel& chip) {
    const double each = bytes > 0 ? 1.0 / bytes : 0;
    std::printf(" %s, per %s:\n  %-24s %8s %9s  %s\n", what, per, "", "calls", "ms", "why");
    double total = 0;
    for (const CallAccountLine& line : callAccount(c, chip)) {
        total += line.ms * each;
        if (line.count < 0) {
            std::printf("  %-24s %8s %9.3f  %s\n", line.name, "", line.ms * each, line.why);
        } else if (!line.timed) {
            std::printf("  %-24s %8.2f %9s  %s\n", line.name, line.count * each, "", line.why);
        } else {
            std::printf("  %-24s %8.2f %9.3f  %s\n", line.name, line.count * each, line.ms * each,
                        line.why);
        }
    }
    std::printf("  %-24s %8s %9.3f  (the run itself: %.3f ms)\n", "total", "", total,
                seconds * 1e3 * each);
}

void printCalls() {
    for (int i = 0; i < kRowCount; ++i) {
        const AdapterTimes& t = *results[i];
        // The parallel port is not a serial one, and in bit-bang whole commands go per transfer.
        if (t.outcome != AdapterTimes::Outcome::Done || kRows[i].chip[0] == '\0' ||
            t.chip.syncBitbang) {
            continue;
        }
        std::printf("%s (%s; settle %llu us)\n", kRows[i].name, t.chip.driver.c_str(),
                    static_cast<unsigned long long>(t.settleUs));
        printAccount("Read", "byte exchanged", t.readCalls, static_cast<double>(t.readCalls.bytes),
                     t.readSeconds, t.chip);
        printAccount("16 KiB update", "programmed byte", t.pageCalls,
                     static_cast<double>(t.pagesRun) * kPageSize, t.pageSeconds * t.pagesRun,
                     t.chip);
    }
}

bool near(double value, double wanted, double tolerance) {
    return std::fabs(value - wanted) <= tolerance * wanted;
}

// The summary lines, then whether the figures hold.
bool reportAndCheck() {
    for (int i = 0; i < kRowCount; ++i) {
        if (!results[i]) {
            results[i] = estimate(kRows[i]); // left out by a filter
        }
    }
    const AdapterTimes& native = *results[0];
    const AdapterTimes& parallel = *results[1];
    const AdapterTimes& ftdi = *results[2];
    const AdapterTimes& batch = *results[kBatchRow];
    // Run again from scratch: an estimate that leaked state into the next would differ.
    const AdapterTimes nativeAgain = estimate(kRows[0]);
    bool held = true;
    for (int i = 0; i < kRowCount; ++i) {
        const AdapterTimes& t = *results[i];
        const bool refusedAsItMustBe = std::string(kRows[i].name) == "cdc_acm";
        if (t.outcome == AdapterTimes::Outcome::Refused && refusedAsItMustBe) {
            std::printf("%s: refused\n", kRows[i].name);
            continue;
        }
        if (t.outcome != AdapterTimes::Outcome::Done || refusedAsItMustBe) {
            std::printf("%s: failed: %s\n", kRows[i].name, t.reason.c_str());
            held = false;
            continue;
        }
        const AdapterTimes& reference = i == 0 ? nativeAgain : native;
        std::printf("%s: read %.1f s (%.2fx native), 16KiB update %.1f s\n", kRows[i].name,
                    t.readSeconds, t.readSeconds / reference.readSeconds, t.updateSeconds);
    }
    if (!held || native.outcome != AdapterTimes::Outcome::Done ||
        nativeAgain.outcome != AdapterTimes::Outcome::Done ||
        parallel.outcome != AdapterTimes::Outcome::Done ||
        ftdi.outcome != AdapterTimes::Outcome::Done ||
        batch.outcome != AdapterTimes::Outcome::Done) {
        std::fprintf(stderr, "an adapter that must work did not\n");
        return false;
    }
    if (nativeAgain.readSeconds != native.readSeconds ||
        nativeAgain.updateSeconds != native.updateSeconds) {
        std::fprintf(stderr, "the native figures differ from one run to the next\n");
        held = false;
    }
    const double pageSeconds = (setup::kPageSelectWaitMs + setup::kPageProgramWaitMs) / 1e3;
    if (!near(native.pageSeconds, pageSeconds, 0.005) ||
        !near(parallel.pageSeconds, pageSeconds, 0.005)) {
        std::fprintf(stderr, "a page takes %.2f ms native, %.2f ms parallel, not its %.0f ms\n",
                     native.pageSeconds * 1e3, parallel.pageSeconds * 1e3, pageSeconds * 1e3);
        held = false;
    }
    // The parallel adapter skips only the adapter test (two 150 ms waits) and the restart.
    const double restartSeconds =
        (2 * 150 + setup::kSetupRestartHoldMs + setup::kRestartSettleMs) / 1e3;
    if (!near(parallel.readSeconds + restartSeconds, native.readSeconds, 0.005)) {
        std::fprintf(stderr, "a read takes %.3f s parallel and %.3f s native: not %.1f s apart\n",
                     parallel.readSeconds, native.readSeconds, restartSeconds);
        held = false;
    }
    if (ftdi.readSeconds > 3 * native.readSeconds) {
        std::fprintf(stderr, "a read through an FTDI cable takes %.2f times the native port's\n",
                     ftdi.readSeconds / native.readSeconds);
        held = false;
    }
    if (ftdi.updateSeconds > 45 * 60) {
        std::fprintf(stderr, "a 16 KiB update through an FTDI cable takes %.0f minutes\n",
                     ftdi.updateSeconds / 60);
        held = false;
    }
    // An FTDI cable in synchronous bit-bang: about the native port's pace.
    if (batch.readSeconds > 1.2 * native.readSeconds) {
        std::fprintf(stderr,
                     "a read through an FTDI cable in bit-bang takes %.2f times the native "
                     "port's\n",
                     batch.readSeconds / native.readSeconds);
        held = false;
    }
    if (batch.updateSeconds > 60) {
        std::fprintf(stderr, "a 16 KiB update through an FTDI cable in bit-bang takes %.0f s\n",
                     batch.updateSeconds);
        held = false;
    }
    return held;
}

} // namespace
} // namespace korvald

int main(int argc, char** argv) {
    // --calls: also the account of each class's calls per byte.
    bool calls = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--calls") {
            calls = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    const bool held = korvald::reportAndCheck();
    if (calls) {
        korvald::printCalls();
    }
    return held ? 0 : 1;
}
