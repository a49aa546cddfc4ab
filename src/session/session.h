#pragma once
// Everything one run of the program holds between user actions, in one record with one reset.
// Each floor reaches its own part through the accessors it declares; the types are plain data so
// that this floor depends on nothing above the platform.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/window_handle.h"

namespace korvald {

// ---- The port and the link -----------------------------------------------------------------

struct AdapterPort {
    std::string name; // "COM1".."COM8", "0378", "0278", "03BC"
    bool isSerial = false;
    std::string deviceName; // the serial port's name as opened
    uint16_t baseAddress = 0x378;
};

enum class PortAccess { Direct, Driver, None };

// The open port's link (its lines, byte exchange and timing); the link floor gives it its type,
// so this record only owns it.
struct LinkObject {
    virtual ~LinkObject() = default;
};

struct LinkNotices;

struct LinkState {
    AdapterPort port;
    PortAccess access = PortAccess::None;
    // The text of the last failure; overwritten by the next one, never cleared.
    std::string errorText;
    // Who hears of a failed port access in the middle of an exchange (nobody when null).
    LinkNotices* notices = nullptr;
    // Why the port last could not be used ("/dev/ttyUSB0: port lost"), for standard error and
    // the Port menu; empty when nothing is known.
    std::string portReason;
    // Nothing goes to standard error (a run on the simulation made only to estimate times).
    bool quiet = false;
    // Whether a chip with synchronous bit-bang may be driven that way (the user can turn it off).
    bool batchAllowed = true;
    // Created by the link floor on first use.
    std::unique_ptr<LinkObject> object;
};

// ---- What is known about the connected controller ------------------------------------------

inline constexpr std::uint16_t kVersionNothingRead = 50000;

struct ControllerIdentity {
    std::uint16_t versionWord = kVersionNothingRead;
    std::uint8_t featureByte = 0;
    std::uint8_t clockMHz = 0; // 0 until the main window's read; anything but 8 counts as 16
};

// Values the windows hold between their actions.
struct MainSettingsState {
    // The last low-voltage value read or chosen.
    std::uint8_t lowVoltageValue = 0;
    // The last governor value read by the main window or set by the governor window.
    std::uint16_t governorValue = 0;
    // The LiPo count last entered or read.
    int lipoCount = 0;
    // The lock byte from the last "Read" of the Lock Functions window; it outlives the window.
    std::uint8_t lockByte = 0;
};

// ---- Windows and files ----------------------------------------------------------------------

struct StatusLine {
    // The window whose status field shows progress and failure texts.
    Win currentWindow = kNoWindow;
};

struct MotorGearData {
    std::int32_t poleCount = 2;
    float gearRatio = 1.0f;
};

struct ConfigFile {
    // The working directory at start-up; file operations return to it first.
    std::string startDirectory;
    // Shared by the governor and flight-log windows.
    MotorGearData motorGear;
};

struct FirmwareUpdateState {
    // The chosen file, cut after its ".upd"; kept until the next choice.
    std::string updatePath;
};

// How far the action running now has come, for a progress bar or a terminal line. all == 0:
// nothing is known. Counted by the link (one step per command sent) or set by the action.
struct ActionProgress {
    std::size_t done = 0;
    std::size_t all = 0;
    bool countsCommands = false;
    bool held = false; // an action holds it (CountedProgress)
    // Bumped by every start, so a front end sees a new action even with the same figures.
    std::uint32_t serial = 0;
};

struct Session {
    LinkState link;
    ControllerIdentity identity;
    MainSettingsState held;
    StatusLine status;
    ConfigFile config;
    FirmwareUpdateState update;
    ActionProgress progress;
};

Session& session();
// Everything back to its state at program start; every test fixture calls it.
void resetSession();

// Progress of the action that holds it, counted in commands sent, expected about `commands`
// of them (0: the action sets it with setProgress); an action already counted (a load inside a
// longer one) keeps its own count.
class CountedProgress {
  public:
    explicit CountedProgress(std::size_t commands);
    ~CountedProgress();
    CountedProgress(const CountedProgress&) = delete;
    CountedProgress& operator=(const CountedProgress&) = delete;

  private:
    bool owner_ = false;
};

// Progress the action sets itself (pages of an update).
void setProgress(std::size_t done, std::size_t all);
void endProgress();

} // namespace korvald
