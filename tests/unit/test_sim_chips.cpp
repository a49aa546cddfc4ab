/*
 * Checks that the simulated serial adapters and the simulated controller behave and take time as
 * their models say. A ChipWorld puts one adapter model behind COM2 and opens the port; serial
 * calls then move the world's clock, which the tests compare with the costs in the preset table.
 * All but one of these run on the virtual clock, so times can be compared exactly. The page gap
 * test drives a controller directly and hands it the time of each edge.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/platform.h"
#include "protocol/commands.h"
#include "sim/sim_world.h"

namespace korvald {
namespace {

// Times are in nanoseconds unless a name says Us or Ms.
constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;
constexpr uint32_t kBoth = kModemCtsOn | kModemDsrOn;

// What each stand-in is, built with a 3 ms line change and a 16 ms poll.
struct Preset {
    // The name selects the model and the driver is what the port reports; two presets share the
    // driver ch341.
    const char* name;
    const char* driver;
    uint64_t lineNs;
    uint64_t statusNs;
    // A cached chip answers from its last poll, which is why its status read takes 10 us where a
    // line change takes 3 ms.
    bool cached;
    bool ctsAlwaysOn;
    // The break ends by itself, 200 ms after the call that set it has returned.
    bool pulsedBreak;
};
const Preset kPresets[] = {
    {"native", "serial8250", 0, 0, false, false, false},
    {"ftdi", "ftdi_sio", 3 * kMs, 3 * kMs, false, false, false},
    {"cp210x", "cp210x", 3 * kMs, 3 * kMs, false, false, false},
    {"ch341", "ch341", 3 * kMs, 10 * kUs, true, false, false},
    {"pl2303", "pl2303", 3 * kMs, 10 * kUs, true, false, false},
    {"ch341-pulse", "ch341", 3 * kMs, 10 * kUs, true, false, true},
    {"cdc_acm", "cdc_acm", 1 * kMs, 1 * kMs, false, true, false},
};

sim::ChipModel chipFor(const Preset& p) {
    sim::ChipModel chip;
    EXPECT_TRUE(sim::chipModelFor(p.name, 3.0, 16.0, chip)) << p.name;
    return chip;
}

// A world with the adapter on COM2 behind this chip, its port open.
struct ChipWorld {
    explicit ChipWorld(const Preset& p, sim::ClockMode mode = sim::ClockMode::Virtual)
        : world(mode) {
        world.chip = chipFor(p);
        EXPECT_TRUE(world.serial().open("COM2"));
    }
    uint32_t status() {
        // Starts with a value that matches no expected state, so a call that left it unset could
        // not pass.
        uint32_t s = 0xFFFF;
        EXPECT_TRUE(world.serial().modemStatus(s));
        return s;
    }
    // Takes a point on the world's clock, not a duration: 20 after 5 waits until 20 ms.
    void sleepToMs(uint32_t ms) { world.ticks().sleepUntil(ms); }
    sim::SimWorld world;
};

TEST(SimChipTest, EachCallCostsWhatItsChipTakesAndPortsNameTheDriver) {
    for (const Preset& p : kPresets) {
        SCOPED_TRACE(p.name);
        ChipWorld w(p);
        sim::SimWorld& world = w.world;
        sim::SimCounters before = world.counters;
        // On the virtual clock the difference is the cost of the call alone, so it can be compared
        // for equality.
        auto costOf = [&](auto call) {
            uint64_t t0 = world.nowNs();
            EXPECT_TRUE(call());
            return world.nowNs() - t0;
        };
        uint32_t s = 0;
        EXPECT_EQ(costOf([&] { return world.serial().setRts(true); }), p.lineNs + sim::kAccessNs);
        EXPECT_EQ(costOf([&] { return world.serial().setDtr(true); }), p.lineNs + sim::kAccessNs);
        EXPECT_EQ(costOf([&] { return world.serial().setBreak(true); }), p.lineNs + sim::kAccessNs);
        EXPECT_EQ(costOf([&] { return world.serial().modemStatus(s); }),
                  p.statusNs + sim::kAccessNs);
        // Counted from the state after the port was opened. All three calls change a line, but
        // just one of them moves the controller's reset.
        EXPECT_EQ(world.counters.lineChanges - before.lineChanges, 3);
        EXPECT_EQ(world.counters.inputSamples - before.inputSamples, 1);
        EXPECT_EQ(world.counters.resetChanges - before.resetChanges, 1);

        for (const char* port : {"COM1", "COM2", "COM8"}) {
            EXPECT_EQ(world.serial().driverOf(port), p.driver) << port;
        }
        for (const char* port : {"COM9", "COM0", "0378", ""}) {
            EXPECT_EQ(world.serial().driverOf(port), "") << port;
        }
    }

    // A refused name or a negative time must leave the caller's model untouched; the marker in
    // driver shows it.
    sim::ChipModel kept;
    kept.driver = "kept";
    EXPECT_FALSE(sim::chipModelFor("ch340", 3.0, 16.0, kept));
    EXPECT_FALSE(sim::chipModelFor("ftdi", -1.0, 16.0, kept));
    EXPECT_FALSE(sim::chipModelFor("ch341", 3.0, -16.0, kept));
    EXPECT_EQ(kept.driver, "kept");
}

// The adapter's DSR follows DTR; the controller shows its ready byte's top bit (CTS on) once its
// reset is released with its data input high, whatever DTR does after that.
TEST(SimChipTest, CachedChipsReportTheLinesOfTheirLastPoll) {
    for (const Preset& p : kPresets) {
        SCOPED_TRACE(p.name);
        ChipWorld w(p);
        uint32_t forced = p.ctsAlwaysOn ? kModemCtsOn : 0u;
        EXPECT_EQ(w.status(), forced);

        w.sleepToMs(5);
        ASSERT_TRUE(w.world.serial().setDtr(true));
        ASSERT_TRUE(w.world.serial().setBreak(true));
        ASSERT_TRUE(w.world.controller.inSetupMode());
        // The changes begin at 5 ms and take at most 3 ms each, so they are over by about 11 ms. A
        // cached chip has not polled since and still reports the old lines.
        EXPECT_EQ(w.status(), p.cached ? forced : kBoth);

        // Lines changed on both sides of the poll at 16 ms: the cache holds those at 16 ms.
        w.sleepToMs(20);
        ASSERT_TRUE(w.world.serial().setDtr(false));
        // DTR went off after the poll at 16 ms, so a cached chip still shows DSR, while the others
        // already show it gone.
        EXPECT_EQ(w.status(), p.cached ? kBoth : kModemCtsOn);

        // The second poll is due at 32 ms; from here cached and direct chips agree again.
        w.sleepToMs(32);
        EXPECT_EQ(w.status(), kModemCtsOn);
    }
}

TEST(SimChipTest, PulsedBreakHoldsTheControllerAgainAtItsEnd) {
    for (const Preset& p : kPresets) {
        SCOPED_TRACE(p.name);
        ChipWorld w(p);
        sim::SimWorld& world = w.world;
        ASSERT_TRUE(world.serial().setDtr(true));
        ASSERT_TRUE(world.serial().setBreak(true));
        EXPECT_EQ(world.controller.restarts(), 1);
        // Counted from the return of setBreak, so the time that call took is not part of the 200
        // ms.
        uint64_t endNs = world.nowNs() + 200 * kMs;

        // No serial call in between: the tick counter alone brings the end about, on time.
        world.ticks().sleepUntilUs(endNs / 1000 - 2);
        world.ticks().nowUs();
        EXPECT_TRUE(world.controller.inSetupMode());
        // Together with the check 2 us before the end, this pins the end of the pulse to within 3
        // us.
        world.ticks().sleepUntilUs(endNs / 1000 + 1);
        EXPECT_EQ(world.controller.inSetupMode(), !p.pulsedBreak);

        // RTS and DTR stay as they were.
        w.sleepToMs(static_cast<uint32_t>(endNs / kMs) + 20);
        // The extra 20 ms are longer than one poll of 16 ms, so cached chips report fresh lines
        // too. CTS is gone because the controller is held in reset; DSR still follows DTR.
        EXPECT_EQ(w.status(), p.pulsedBreak ? kModemDsrOn : kBoth);

        ASSERT_TRUE(world.serial().setBreak(true));
        // After a pulse the line had dropped, so setting it again restarts the controller. On the
        // other chips the break was still on and nothing changes.
        EXPECT_EQ(world.controller.restarts(), p.pulsedBreak ? 2 : 1);
        EXPECT_TRUE(world.controller.inSetupMode());
    }
}

TEST(SimChipTest, RealTimeCallsTakeTheirCost) {
    ChipWorld w(kPresets[1], sim::ClockMode::RealTime); // ftdi: 3 ms a call
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(w.world.serial().setRts(true));
    ASSERT_TRUE(w.world.serial().setDtr(true));
    w.status();
    // Two line changes and a status read at 3 ms each make 9 ms. Only a lower bound is checked,
    // since a real sleep may last longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9));

    uint64_t deadline = w.world.ticks().nowUs() + 2000;
    w.world.ticks().sleepUntilUs(deadline);
    EXPECT_GE(w.world.ticks().nowUs(), deadline);
}

// Shifts one byte in, a microsecond per clock phase, from startNs; gives the time it ended.
uint64_t shiftIn(sim::SimController& c, uint8_t byte, uint64_t startNs) {
    uint64_t t = startNs;
    // The highest bit goes first, and the data line is set before the rising clock edge.
    for (int bit = 7; bit >= 0; --bit) {
        c.setDataIn(((byte >> bit) & 1) != 0);
        c.setClock(true, t);
        c.setClock(false, t + kUs);
        t += 2 * kUs;
    }
    // After the last bit t lies 1 us past its falling edge, so the result is that edge: startNs +
    // 15 us. A gap added to it runs from there to the next byte's first rising edge.
    return t - kUs;
}

TEST(SimChipTest, ShortPageGapIsMetByItsSamplesOrByItsTime) {
    struct Case {
        uint64_t gapNs;
        long samples;
        bool selects;
    };
    // Either condition is enough alone: the full time without a sample, or the full number of
    // samples within 1 us. The second and fourth cases fall just short, by 1 us and by one sample.
    const Case cases[] = {
        {sim::kShortGapNs, 0, true},
        {sim::kShortGapNs - kUs, 0, false},
        {kUs, sim::kShortGap, true},
        {kUs, sim::kShortGap - 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.gapNs << " ns, " << k.samples << " samples");
        sim::SimController c;
        // -1 can be no page byte, so it still stands here if no page was selected.
        int selected = -1;
        c.onEvent = [&](const sim::SimEvent& e) {
            if (e.kind == sim::SimEvent::PageSelect) {
                selected = e.a;
            }
        };
        // The data input has to be high before the reset is released, or the controller would not
        // enter setup mode.
        c.setDataIn(true);
        c.setReset(true, 0);
        ASSERT_TRUE(c.inSetupMode());
        uint64_t end = shiftIn(c, setup::kSelectPage, 1000 * kMs);
        // The samples must fall between the two bytes, since it is this gap they are meant to
        // satisfy.
        for (long i = 0; i < k.samples; ++i) {
            c.sampleTaken();
        }
        shiftIn(c, 0x2A, end + k.gapNs);
        EXPECT_EQ(selected, k.selects ? 0x2A : -1);
    }
}

} // namespace
} // namespace korvald
