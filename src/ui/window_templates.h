#pragma once
// The five windows: their titles, sizes (dialog units), controls, labels and the main menu.
// Each window's control and menu identifiers share one space; the window dispatches on them.
#include "platform/dialogs.h"

namespace korvald {

// Commands every dialog manager sends: the OK command (Enter with no default button) and the
// end command (Escape, the close box).
constexpr int kOkCommand = 1;
constexpr int kEndCommand = 2;

// The status field: the same identifier in every window that has one.
constexpr int kStatusFieldId = 1044;

namespace mainids {
// Memory
constexpr int kRead = 1149;
constexpr int kWrite = 1150;
constexpr int kStatus = kStatusFieldId;
constexpr int kEnd = kEndCommand; // default button
// RC Signal
constexpr int kFullSpeed = 1001;
constexpr int kNeutral = 1002;
constexpr int kStopReturn = 1003;
constexpr int kControlSpeed = 1004; // "control speed (1 - 50)", digits only
// Motor Control
constexpr int kStartupPower = 1005; // "startup-power (1 - 50)", digits only
constexpr int kEmfBrake = 1006;     // list
constexpr int kTiming = 1007;       // list
// Frequency
constexpr int kPwm78 = 1008;  // "7,8 kHz"
constexpr int kPwm156 = 1009; // "15,6 kHz"
// Other Features
constexpr int kFreeWheeling = 1010;
constexpr int kForwardReverse = 1011;
constexpr int kRpmLimit = 1012;      // tick box "RPM limit (at 2 pole mot.)"
constexpr int kRpmLimitField = 1013; // the field before "0.000 rpm"
constexpr int kBlockedMotor = 1014;
// RPM Control
constexpr int kActiveRpmControl = 1015;
constexpr int kMaxFrequency = 1016; // read-only field before "max. frequency"
constexpr int kSetUp = 1210;
// Low Voltage Protection
constexpr int kIgnore = 1017;
constexpr int kReducePower = 1018;
constexpr int kSwitchOff = 1019;
constexpr int kPerCell = 1020;      // tick box "0,8V/cell"
constexpr int kLipos = 1021;        // tick box "LiPo's"
constexpr int kFixedVoltage = 1022; // the field between "fixed voltage" and "Volt"
// Battery Typ
constexpr int kNimh616 = 1023;   // "6-16 NiCd/NiMh"
constexpr int kNimh610 = 1024;   // "6-10 NiCd/NiMh"
constexpr int kLipo23 = 1025;    // "2-3 LiPo's"
constexpr int kLipoCount = 1026; // "numb.of LiPo's", digits only
// Temperature
constexpr int kOvertemp = 1027;
constexpr int kCutOff = 1028; // the field after "Cut off at"
// Actual Software
constexpr int kVersion = 1029; // read-only "Version/Typ"
constexpr int kLogo = 1030;

// Menu
constexpr int kOpenUpdateFile = 1147;
constexpr int kSaveSettings = 1301; // "Save Settings..."
constexpr int kLoadSettings = 1302; // "Load Settings..."
constexpr int kCom1 = 1155;         // "COM1" .. "COM8" are kCom1 .. kCom1 + 7
constexpr int kCom8 = 1162;
constexpr int kLockFunctions = 1202;
constexpr int kSignalTolerancy = 1253;
constexpr int kLogFile = 1227;
constexpr int kHelpFile = 1104;
constexpr int kInternetServicepage = 1197;
constexpr int kAbout = 1151;
constexpr int kReadMemory1 = 1198;
constexpr int kReadMemory2 = 1199;
constexpr int kWriteMemory1 = 1200;
constexpr int kWriteMemory2 = 1201;
} // namespace mainids

namespace lockids {
constexpr int kRead = 1001;
constexpr int kWrite = 1002;
constexpr int kLockRcSetup = 1003;
constexpr int kLockTestprogram = 1004;
constexpr int kEnd = kEndCommand; // the close box and Escape act like "End"
} // namespace lockids

namespace toleranceids {
constexpr int kSmall = 1001;  // "small (high security)", cell value 1
constexpr int kMedium = 1002; // "medium", 2
constexpr int kHigh = 1003;   // "high (for helicopters)", 3
constexpr int kRead = 1004;
constexpr int kWrite = 1005;
constexpr int kStatus = kStatusFieldId;
constexpr int kOk = kOkCommand;
constexpr int kAbbrechen = kEndCommand; // hidden
} // namespace toleranceids

namespace rpmids {
constexpr int kPoles = 1001;     // "number of poles"
constexpr int kGearRatio = 1002; // "gearbox ratio 1:"
constexpr int kSaveInput = 1003;
constexpr int kRead = 1004; // default button
constexpr int kWrite = 1005;
constexpr int kFreqHz = 1006;       // "elec. freq. motorphase, Hz"
constexpr int kFreqRpm = 1007;      // "elec. freq. motorphase, RPM"
constexpr int kMotorRpm = 1008;     // "motor-RPM "
constexpr int kDesiredRotor = 1009; // "desired rotorspeed, RPM", digits only
constexpr int kCalculate = 1010;
constexpr int kDone = kOkCommand;
} // namespace rpmids

namespace logids {
// Cut Off
constexpr int kTransmitterFailure = 1001;
constexpr int kOvertemperature = 1002;
constexpr int kUndervoltage = 1003;
constexpr int kBlockedMotor = 1004;
// Motor - Gear
constexpr int kPoles = 1005;
constexpr int kGearRatio = 1006;
constexpr int kSave = 1007;
// Max Values since Reset
constexpr int kMotorSpeed = 1008;
constexpr int kPropSpeed = 1009;
constexpr int kResetTemperature = 1010;
constexpr int kResetCurrent = 1011;
// All Flights
constexpr int kAllTemperature = 1012;
constexpr int kAllCurrent = 1013;
// Last Flights, one field per flight A, B, C
inline constexpr int kFlightPropSpeed[3] = {1014, 1015, 1016};  // "Prop-Speed"
inline constexpr int kFlightVolts[3] = {1017, 1018, 1019};      // "at" .. "V"
inline constexpr int kFlightCurrent[3] = {1020, 1021, 1022};    // "A"
inline constexpr int kFlightMaxTemp[3] = {1023, 1024, 1025};    // "Max. Temp."
inline constexpr int kFlightMaxCurrent[3] = {1026, 1027, 1028}; // "Max. Current"
// Buttons
constexpr int kRead = 1029;
constexpr int kReset = 1030;
constexpr int kWrite = 1031;
constexpr int kDone = kOkCommand;
} // namespace logids

// Text fields and lists carry no label of their own; their script name is in ControlSpec::name.
const WindowTemplate& mainWindowTemplate();
const WindowTemplate& lockWindowTemplate();
const WindowTemplate& toleranceWindowTemplate();
const WindowTemplate& rpmControlTemplate();
const WindowTemplate& logFileTemplate();

} // namespace korvald
