#pragma once
// The simulated world: eight serial ports and three parallel ports, one of them with the adapter
// and a controller behind it, and a clock that is either virtual (tests, scripts) or real (demo).
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/bitbang.h"
#include "platform/parallel_registers.h"
#include "platform/serial_lines.h"
#include "platform/tick_counter.h"
#include "sim/sim_controller.h"

namespace korvald::sim {

enum class ClockMode { Virtual, RealTime };

// Virtual cost of one port access and of one tick-counter read. A port access is cheap next to
// a millisecond, so millisecond waits keep their length to within a few microseconds.
constexpr uint64_t kAccessNs = 10;
constexpr uint64_t kTickReadNs = 1000;
enum class AdapterState { Present, Absent, DsrStuck };

// Port accesses and time, for tests and benchmarks.
struct SimCounters {
    long lineChanges = 0;  // RTS/DTR/break changes and parallel data-register writes
    long inputSamples = 0; // modem-status queries and parallel reads
    long tickReads = 0;
    long resetChanges = 0; // serial break changes and parallel reset-bit changes
};

// A serial chip between the PC and the adapter, as its Linux driver behaves.
struct ChipModel {
    std::string driver = "serial8250"; // what driverOf() reports for every simulated COM port
    uint64_t lineChangeNs = 0;  // cost of one RTS/DTR/break call beyond kAccessNs; the line changes
                                // when the call ends
    uint64_t statusQueryNs = 0; // cost of one modem-status query beyond kAccessNs
    uint64_t pollIntervalNs = 0; // 0: the status is fresh; else it is the lines as they were at the
                                 // last multiple of the interval (the driver's cache of the chip's
                                 // interrupt endpoint)
    bool ctsAlwaysOn = false;    // the driver reports CTS on whatever the line does (cdc_acm)
    uint64_t breakPulseNs = 0;   // 0: a break holds; else a set break ends by itself after this
                                 // (some CH34x)
    // An FTDI chip with synchronous bit-bang (FT232R, FT-X), and how its model may go wrong.
    bool syncBitbang = false;
    // 0: a sample shows the pins as the write it belongs to is applied (before it shows); 1: the
    // classic mistake, the pins after it.
    int sampleShift = 0;
    std::string bitbangRefusal; // non-empty: the USB device cannot be opened, for this reason
};

// The stand-ins by class name: "native" (default ChipModel), "ftdi" (ftdi_sio, line change and
// status query lineChangeMs each, fresh), "cp210x" (cp210x, the same), "ch341" (ch341, line change
// lineChangeMs, status query 10 us from a cache polled every pollMs), "pl2303" (pl2303, likewise),
// "ch341-pulse" (ch341 whose break ends after 200 ms), "cdc_acm" (cdc_acm, 1 ms calls, CTS always
// on), "ftdi-batch" (ftdi with synchronous bit-bang), "ftdi-batch-shifted" (its samples one step
// late). false for an unknown name or a time below 0 or over a minute; out is then left alone.
bool chipModelFor(const std::string& name, double lineChangeMs, double pollMs, ChipModel& out);

class SimWorld;

// The chip's synchronous bit-bang, driving the controller at the pin level: one sample per
// state written, a step per state at the step rate, transfers of whole USB packets returned at
// once and a partial one after the latency timer.
class SimBitbang : public BitbangPort {
  public:
    explicit SimBitbang(SimWorld& w) : world_(w) {}
    bool offers(const std::string& device, std::string& why) override;
    bool open(const std::string& device, uint8_t outputs, uint32_t stepsPerSecond,
              std::string& why) override;
    bool exchange(const std::vector<uint8_t>& states, std::vector<uint8_t>& samples) override;
    std::size_t maxExchange() const override { return kMaxExchange; }
    void close(uint8_t lastState) override;

    static constexpr std::size_t kMaxExchange = 248; // four packets of 62 samples
    static constexpr uint64_t kTransferNs = 250000;  // a write and its read on the bus
    static constexpr uint64_t kLatencyTimerNs = 1000000;
    bool isOpen() const { return open_; }
    long exchanges = 0;
    long states = 0;

  private:
    void apply(uint8_t state);
    uint8_t pinsNow() const;
    SimWorld& world_;
    bool open_ = false;
    bool wired_ = false;
    uint8_t state_ = 0xFF;
    uint64_t stepNs_ = 2000;
};

class SimSerial : public SerialLines {
  public:
    explicit SimSerial(SimWorld& w) : world_(w) {}
    bool open(const std::string& portName) override;
    bool readSettings(SerialLineSettings& settings) override;
    bool writeSettings(const SerialLineSettings& settings) override;
    bool setReadTimeouts(uint32_t, uint32_t, uint32_t) override { return open_; }
    void close() override;
    bool setRts(bool on) override;
    bool setDtr(bool on) override;
    bool setBreak(bool on) override;
    bool modemStatus(uint32_t& status) override;
    std::string deviceFor(const std::string& portName) override;
    // "simulated adapter" for the port the adapter is plugged into.
    std::string describePort(const std::string& portName) override;
    std::string driverOf(const std::string& portName) override;

    // Applies what the chip did by itself up to now (a pulsed break ending).
    void catchUp();

    bool isOpen() const { return open_; }
    const std::string& openName() const { return name_; }
    SerialLineSettings settings;
    int opens = 0;

  private:
    bool wired() const;
    bool lineCallFails();
    // Spends a line call's chip cost and its access; the caller changes the line after this.
    void lineCall();
    void edge(char up, char down, bool was, bool on);
    uint32_t liveStatus() const;
    uint32_t cachedStatus();
    void recordStatus(uint64_t atNs);
    SimWorld& world_;
    bool open_ = false;
    std::string name_;
    bool rts_ = false, dtr_ = false, brk_ = false;
    // A set break that ends by itself: when, and whether it reached the controller.
    bool breakEnding_ = false;
    bool breakWired_ = false;
    uint64_t breakEndNs_ = 0;
    // (time, CTS/DSR bits) after each change, for a chip whose status comes from a polled cache.
    std::vector<std::pair<uint64_t, uint32_t>> statusHistory_;
};

class SimParallel : public ParallelRegisters {
  public:
    explicit SimParallel(SimWorld& w) : world_(w) {}
    bool driverPresent() override;
    bool write16(uint16_t address, uint16_t value) override;
    bool read16(uint16_t address, uint16_t& value) override;

  private:
    bool wired(uint16_t address) const;
    SimWorld& world_;
    uint16_t data_ = 0;
};

class SimTicks : public TickCounter {
  public:
    explicit SimTicks(SimWorld& w) : world_(w) {}
    uint32_t now() override;
    // The virtual clock jumps to the deadline; in real time the thread sleeps.
    void sleepUntil(uint32_t deadlineMs) override;
    uint64_t nowUs() override;
    void sleepUntilUs(uint64_t deadlineUs) override;

  private:
    SimWorld& world_;
};

class SimWorld {
  public:
    explicit SimWorld(ClockMode mode = ClockMode::Virtual);

    // Where the adapter is plugged in: "COM1".."COM8", "0378", "0278" or "03BC".
    void plugInto(const std::string& port) { adapterPort = port; }
    void applyPreset(const std::string& name); // "default", "blank", "type2"; false on unknown
    static bool knownPreset(const std::string& name);

    // The controller's memories (EEPROM, then program memory) kept in a file between runs.
    struct MemoryFile {
        enum class State {
            Kept,    // the file's image loaded
            New,     // no file: the demo's controller, set up as it leaves the bench
            Refused, // a file that is no image: the demo's controller, and the file must stay
        };
        State state = State::New;
        std::string message; // Refused: which file, why, and what to do
    };
    MemoryFile loadMemory(const std::string& path);
    // Through the file store's whole-file save: a failure leaves the file as it was. False with
    // the reason.
    bool saveMemory(const std::string& path, std::string* reason = nullptr) const;

    uint64_t nowNs();
    void access(bool sample);
    void advanceForTickRead();
    void advanceTo(uint32_t deadlineMs);
    void advanceToUs(uint64_t deadlineUs);
    // A chip's own cost of a call: added to the virtual clock, or slept in real time.
    void spend(uint64_t ns);
    ClockMode clockMode() const { return mode_; }

    // Plugs the simulated ports and clock into platform(); the dialogs are the caller's.
    void install();

    SerialLines& serial() { return serial_; }
    ParallelRegisters& parallel() { return parallel_; }
    BitbangPort& bitbang() { return bitbang_; }
    TickCounter& ticks() { return ticks_; }

    SimController controller;
    std::string adapterPort = "COM2";
    AdapterState adapter = AdapterState::Present;
    bool parallelDriver = false;
    // A pulled-out USB adapter: once this many more serial line calls (changes and status
    // queries) have gone through, every line call fails. Negative: never.
    long serialCallsBeforeLoss = -1;
    SimCounters counters;
    // While set, every serial line the adapter sees change is added: "R"/"r" clock up/down,
    // "D"/"d" data, "B"/"b" break; a call that leaves a line as it stood adds nothing.
    bool keepLineEdges = false;
    std::string lineEdges;
    ChipModel chip;
    SimSerial serial_{*this};
    SimParallel parallel_{*this};
    SimBitbang bitbang_{*this};
    SimTicks ticks_{*this};

  private:
    ClockMode mode_;
    uint64_t virtualNs_ = 0;
    uint64_t realStart_ = 0;
};

} // namespace korvald::sim
