#pragma once
// The controller as the adapter's lines see it: held in reset or running; released with its data
// input high it enters its setup mode, a clocked shift register that answers the setup commands.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvald::sim {

constexpr int kCells = 256;
constexpr int kFlashBytes = 16 * 1024;
constexpr int kPageBytes = 64;

// The short gap between page-command bytes. On a native port it is two delay units (ten input
// samples) beyond what the bytes' own bit timing gives; a USB-serial link counts its delay units
// in time and takes no samples during them, so the time the firmware really needs also meets it.
constexpr long kShortGap = 25;
constexpr uint64_t kShortGapNs = 40 * 1000;

enum class ControllerMode { Absent, Echo, Present };

// What the controller did, for tests and transcripts.
struct SimEvent {
    enum Kind { Restart, CellRead, CellWrite, PageSelect, PageWrite } kind;
    int a = 0;      // cell or page
    int b = 0;      // value read or written
    bool ok = true; // echo or page reply correct
};

struct SimFaults {
    int cell = -1;       // this cell refuses to store
    int pageByte = 0;    // the n-th page byte loaded (from 1) answers a wrong echo; 0: none
    int pageWrite = -1;  // programming this page answers a wrong page number
    long dropAfter = -1; // byte exchanges still answered; -1: no drop
};

class SimController {
  public:
    SimController();

    // Line inputs, with the time of the change in nanoseconds.
    void setReset(bool released, uint64_t nowNs);
    void setDataIn(bool high);
    void setClock(bool high, uint64_t nowNs);
    // An input sample taken by the PC: counts toward the short waits between bytes.
    void sampleTaken() { ++samplesSinceByte_; }
    bool dataOut() const;

    ControllerMode mode = ControllerMode::Present;
    SimFaults faults;
    std::array<uint8_t, kCells> eeprom{};
    std::vector<uint8_t> flash;
    std::function<void(const SimEvent&)> onEvent;

    long bytesExchanged() const { return bytesExchanged_; }
    long restarts() const { return restarts_; }
    bool inSetupMode() const { return state_ == Run::Setup; }
    void resetFaults() {
        faults = SimFaults{};
        pageBytesLoaded_ = 0;
    }

  private:
    enum class Run { Held, Motor, Setup };
    enum class Cmd {
        Idle,
        ReadCell,
        ReadDone,
        WriteCell,
        WriteValue,
        WriteDone,
        SelectPage,
        LoadOffset,
        LoadValue,
        LoadDone,
        WriteU,
        Write3,
        Write3b
    };

    void byteReceived(uint8_t in, uint64_t startNs);
    // The command steps byteReceived hands a byte to, by what the byte continues.
    bool dropsAt();
    void toIdle();
    void startCommand(uint8_t in);
    void cellStep(uint8_t in);
    void pageLoadStep(uint8_t in);
    void programStep(uint8_t in);
    void programPage();
    void emit(SimEvent e);
    void require(uint64_t ms, long samples, uint64_t fromNs);

    Run state_ = Run::Held;
    bool dataIn_ = false;
    bool clock_ = false;
    bool out_ = false;
    uint64_t releasedAtNs_ = 0;
    uint8_t rx_ = 0;
    uint8_t tx_ = 0;
    int bits_ = 0;
    uint64_t byteStartNs_ = 0;
    uint64_t lastByteEndNs_ = 0;
    uint64_t gapNs_ = 0; // before the byte being received
    long samplesSinceByte_ = 0;
    // What the next byte needs: time since the last byte ended, input samples since then.
    uint64_t needNs_ = 0;
    long needSamples_ = 0;
    bool early_ = false;
    Cmd cmd_ = Cmd::Idle;
    uint8_t cell_ = 0;
    int page_ = 0;
    std::array<uint8_t, kPageBytes> pageBuffer_{};
    long bytesExchanged_ = 0;
    long restarts_ = 0;
    int pageBytesLoaded_ = 0;
};

} // namespace korvald::sim
