/*
 * Describes the program's five windows as data: title, size, a list of controls with ids and
 * positions, and for the main window its menus. Small helpers each make one control of a given
 * kind with the standard height, and wrappers mark a control as disabled or hidden. A build
 * function per window appends the controls in order, and a public accessor runs it on the first
 * call and hands out the same constant template from then on. No window is opened here.
 */
#include "ui/window_templates.h"

#include <string>
#include <utility>

namespace korvald {

namespace {

// Heights in dialog units. A static text beside a field sits kLabelDrop lower than the field,
// so the two share one text line.
constexpr int kEditH = 13;
constexpr int kButtonH = 14;
constexpr int kListH = 14;
constexpr int kBoxH = 12; // tick boxes and option buttons
constexpr int kLabelH = 9;
// A field at y 13 covers 13 to 26; its label starts at 15 and, 9 high, ends at 24, which leaves 2
// units above and below the text.
constexpr int kLabelDrop = 2;

// What is not passed, such as the name and the enabled and visible marks, keeps the defaults of
// ControlSpec; the helpers below change it afterwards.
ControlSpec control(ControlKind kind, int id, std::string label, int x, int y, int w, int h) {
    ControlSpec c;
    c.kind = kind;
    c.id = id;
    c.label = std::move(label);
    c.x = x;
    c.y = y;
    c.w = w;
    c.h = h;
    return c;
}

// Static text on the line of a field whose top is at y.
ControlSpec label(std::string text, int x, int y, int w) {
    // Callers pass the field's own y, not a lowered one: row 28 puts this text at 30.
    return control(ControlKind::Label, kNoId, std::move(text), x, y + kLabelDrop, w, kLabelH);
}

// Static text with its own top at y (column headings, instruction lines).
ControlSpec text(std::string text, int x, int y, int w) {
    return control(ControlKind::Label, kNoId, std::move(text), x, y, w, kLabelH);
}

// A frame does not hold the controls inside it. They are entries of their own with positions
// counted from the window, so moving a frame means moving by hand what it surrounds.
ControlSpec frame(std::string title, int x, int y, int w, int h) {
    return control(ControlKind::GroupFrame, kNoId, std::move(title), x, y, w, h);
}

ControlSpec button(int id, std::string label, int x, int y, int w) {
    return control(ControlKind::Button, id, std::move(label), x, y, w, kButtonH);
}

// A template here has one of these at most; the lock and log windows have none.
ControlSpec defaultButton(int id, std::string label, int x, int y, int w) {
    return control(ControlKind::DefaultButton, id, std::move(label), x, y, w, kButtonH);
}

ControlSpec tick(int id, std::string label, int x, int y, int w) {
    return control(ControlKind::TickBox, id, std::move(label), x, y, w, kBoxH);
}

ControlSpec option(int id, std::string label, int x, int y, int w) {
    return control(ControlKind::OptionButton, id, std::move(label), x, y, w, kBoxH);
}

// A text field has no label of its own: it is named by the text it stands beside.
ControlSpec field(ControlKind kind, int id, std::string name, int x, int y, int w) {
    // The label stays empty and the caption goes into the name, so the caption beside the field
    // has to be added as a separate control.
    ControlSpec c = control(kind, id, "", x, y, w, kEditH);
    c.name = std::move(name);
    return c;
}

ControlSpec edit(int id, std::string name, int x, int y, int w) {
    return field(ControlKind::Edit, id, std::move(name), x, y, w);
}

// Used for control speed, startup power, the number of LiPo's and the desired rotor speed. No
// range is set: the "(1 - 50)" in a caption is text for the user, and the check has to be made
// elsewhere.
ControlSpec digits(int id, std::string name, int x, int y, int w) {
    return field(ControlKind::DigitsEdit, id, std::move(name), x, y, w);
}

// Read-only is a kind of control and disabled is a mark on it, so a field can be both, as the main
// window's maximum frequency is.
ControlSpec readOnly(int id, std::string name, int x, int y, int w) {
    return field(ControlKind::ReadOnlyEdit, id, std::move(name), x, y, w);
}

ControlSpec list(int id, std::string name, int x, int y, int w) {
    // Does not go through field(), which would give it the height of a text field. The choices of
    // the list are not part of the description.
    ControlSpec c = control(ControlKind::DropList, id, "", x, y, w, kListH);
    c.name = std::move(name);
    return c;
}

// Takes a copy and returns it changed, so it can be wrapped around any of the helpers above.
ControlSpec disabled(ControlSpec c) {
    c.enabled = false;
    return c;
}

ControlSpec hidden(ControlSpec c) {
    c.visible = false;
    return c;
}

// The id namespaces repeat names such as kRead and kWrite, so each build function opens its own
// one inside its body; opened together at file level, those names would be ambiguous.
WindowTemplate buildMainWindow() {
    using namespace mainids;
    WindowTemplate t;
    t.title = "KORVALD-30  PC-Setup";
    t.width = 454;
    t.height = 223;
    // A reference into t, so what is appended through it is in the template that is returned.
    auto& c = t.controls;

    // Three columns of group frames; the "Memory" frame spans the first two at the bottom.
    constexpr int c1 = 6, c1w = 150; // frame x and width
    // The frames stand 4 units apart: 6 + 150 = 156, then 160; 160 + 144 = 304, then 308. The last
    // ends at 448, which leaves the same margin of 6 on the right of the 454 wide window as on the
    // left.
    constexpr int c2 = 160, c2w = 144;
    constexpr int c3 = 308, c3w = 140;
    constexpr int in1 = c1 + 6, in2 = c2 + 6, in3 = c3 + 6; // first column inside a frame

    // RC Signal: the three pulse widths in milliseconds and the control speed.
    {
        // fx is 12 + 82 = 94 and ux is 127: a label 80 wide ends at 92, the field covers 94 to 124
        // and the unit follows after 3 units. A wider field needs ux moved as well.
        constexpr int fx = in1 + 82, ux = fx + 33;
        c.push_back(frame("RC Signal", c1, 2, c1w, 76));
        // Rows 15 apart leave 2 units between fields 13 high; the last ends at 71, inside the
        // frame that ends at 78.
        const int rows[] = {13, 28, 43, 58};
        c.push_back(label("full speed", in1, rows[0], 80));
        c.push_back(edit(kFullSpeed, "full speed", fx, rows[0], 30));
        c.push_back(label("ms", ux, rows[0], 12));
        c.push_back(label("neutral", in1, rows[1], 80));
        c.push_back(edit(kNeutral, "neutral", fx, rows[1], 30));
        c.push_back(label("ms", ux, rows[1], 12));
        c.push_back(label("stop/ret.", in1, rows[2], 80));
        c.push_back(edit(kStopReturn, "stop/ret.", fx, rows[2], 30));
        c.push_back(label("ms", ux, rows[2], 12));
        c.push_back(label("control speed (1 - 50)", in1, rows[3], 80));
        c.push_back(digits(kControlSpeed, "control speed (1 - 50)", fx, rows[3], 30));
    }
    // Motor Control
    {
        // The same field column as in the frame above, but the rows are wider apart because lists
        // are a unit higher than text fields.
        constexpr int fx = in1 + 82;
        c.push_back(frame("Motor Control", c1, 81, c1w, 62));
        c.push_back(label("startup-power (1 - 50)", in1, 92, 80));
        c.push_back(digits(kStartupPower, "startup-power (1 - 50)", fx, 92, 30));
        c.push_back(label("EMF brake", in1, 108, 80));
        c.push_back(list(kEmfBrake, "EMF brake", fx, 108, 48));
        c.push_back(label("timing", in1, 125, 80));
        c.push_back(list(kTiming, "timing", fx, 125, 48));
    }
    // Frequency
    c.push_back(frame("Frequency", c1, 146, c1w, 34));
    c.push_back(option(kPwm78, "7,8 kHz", in1, 160, 56));
    c.push_back(option(kPwm156, "15,6 kHz", in1 + 70, 160, 60));

    // Low Voltage Protection: the mode on the left, the cut-off value on the right.
    {
        // 166 + 72 = 238, clear of the option buttons, which are 68 wide and end at 234.
        constexpr int right = in2 + 72;
        c.push_back(frame("Low Voltage Protection", c2, 2, c2w, 70));
        c.push_back(option(kIgnore, "ignore", in2, 13, 68));
        c.push_back(option(kReducePower, "reduce power", in2, 26, 68));
        c.push_back(option(kSwitchOff, "switch off", in2, 39, 68));
        c.push_back(tick(kPerCell, "0,8V/cell", right, 13, 58));
        c.push_back(tick(kLipos, "LiPo's", right, 26, 58));
        c.push_back(label("fixed voltage", in2, 53, 52));
        c.push_back(edit(kFixedVoltage, "fixed voltage", right, 53, 30));
        c.push_back(label("Volt", right + 33, 53, 18));
    }
    // Battery Typ
    {
        constexpr int right = in2 + 76;
        c.push_back(frame("Battery Typ", c2, 75, c2w, 58));
        c.push_back(option(kNimh616, "6-16 NiCd/NiMh", in2, 86, 74));
        c.push_back(option(kNimh610, "6-10 NiCd/NiMh", in2, 99, 74));
        c.push_back(option(kLipo23, "2-3 LiPo's", in2, 112, 74));
        // Stands above its field instead of beside it, so it takes its own y: 88 to 97, with the
        // field from 99.
        c.push_back(text("numb.of LiPo's", right, 88, 54));
        c.push_back(digits(kLipoCount, "numb.of LiPo's", right, 99, 26));
    }
    // Temperature
    c.push_back(frame("Temperature", c2, 136, c2w, 44));
    c.push_back(tick(kOvertemp, "overtemp. protect.", in2, 147, 96));
    c.push_back(label("Cut off at", in2, 161, 40));
    c.push_back(edit(kCutOff, "Cut off at", in2 + 42, 161, 30));
    c.push_back(label("°C", in2 + 75, 161, 12));

    // Other Features
    c.push_back(frame("Other Features", c3, 2, c3w, 80));
    c.push_back(tick(kFreeWheeling, "active free wheeling", in3, 13, 100));
    c.push_back(tick(kForwardReverse, "forward / reverse", in3, 26, 100));
    c.push_back(tick(kRpmLimit, "RPM limit (at 2 pole mot.)", in3, 39, 116));
    // Named after the text on its right, as the caption proper is the tick box on the row above.
    c.push_back(edit(kRpmLimitField, "0.000 rpm", in3 + 12, 52, 26));
    c.push_back(label("0.000 rpm", in3 + 41, 52, 40));
    c.push_back(disabled(tick(kBlockedMotor, "blocked motor protect.", in3, 67, 110)));

    // RPM Control
    c.push_back(frame("RPM Control", c3, 85, c3w, 46));
    c.push_back(tick(kActiveRpmControl, "active RPM control", in3, 96, 96));
    // The caption of this field is on its right too, so the name matches the label that follows.
    c.push_back(disabled(readOnly(kMaxFrequency, "max. frequency", in3, 112, 28)));
    c.push_back(label("max. frequency", in3 + 31, 112, 54));
    c.push_back(button(kSetUp, "Set Up", in3 + 88, 111, 40));

    // Actual Software
    c.push_back(frame("Actual Software", c3, 134, c3w, 30));
    c.push_back(label("Version/Typ", in3, 145, 42));
    c.push_back(readOnly(kVersion, "Version/Typ", in3 + 46, 145, 80));

    // Logo with its caption, lower right.
    c.push_back(control(ControlKind::Bitmap, kLogo, "logo", in3, 168, 28, 28));
    c.push_back(text("KORVALD", in3 + 34, 178, 46));

    // Memory: the two actions on the active set and the status field.
    c.push_back(frame("Memory", c1, 183, c2 + c2w - c1, 35));
    // The frame is 160 + 144 - 6 = 298 wide and so ends at 304, level with the second column. Of
    // the three controls in it, Read alone starts enabled.
    c.push_back(button(kRead, "Read", in1, 196, 50));
    c.push_back(disabled(button(kWrite, "Write", in1 + 56, 196, 50)));
    c.push_back(disabled(edit(kStatus, "status", in1 + 112, 196, 180)));

    // 308 + 140 - 50 = 398, so the button ends at 448, level with the third column.
    c.push_back(defaultButton(kEnd, "End", c3 + c3w - 50, 196, 50));

    // COM2 to COM7 take their ids by counting up from kCom1, so the values from kCom1 to kCom8
    // have to stay consecutive and free of other uses in mainids.
    t.menu = {
        {"File",
         {{kOpenUpdateFile, "Open Update File"},
          {kSaveSettings, "Save Settings..."},
          {kLoadSettings, "Load Settings..."}}},
        {"Port",
         {{kCom1, "COM1"},
          {kCom1 + 1, "COM2"},
          {kCom1 + 2, "COM3"},
          {kCom1 + 3, "COM4"},
          {kCom1 + 4, "COM5"},
          {kCom1 + 5, "COM6"},
          {kCom1 + 6, "COM7"},
          {kCom8, "COM8"}}},
        {"Options", {{kLockFunctions, "Lock Functions"}, {kSignalTolerancy, "Signal Tolerancy"}}},
        {"", {{kLogFile, "Log File"}}, true},
        {"Help",
         {{kHelpFile, "Help File"},
          {kInternetServicepage, "Internet Servicepage", false},
          {kAbout, "About..."}}},
        {"",
         {{kReadMemory1, "Modellspeicher 1 lesen"},
          {kReadMemory2, "Modellspeicher 2 lesen"},
          {kWriteMemory1, "Modellspeicher 1 schreiben "},
          {kWriteMemory2, "Modellspeicher 2 schreiben "}}},
    };
    return t;
}

// Both ticks and Write start disabled, which leaves Read and End for the user to begin with. The
// buttons end at 171, 7 units from the window's edge, the same margin as on the left.
WindowTemplate buildLockWindow() {
    using namespace lockids;
    WindowTemplate t;
    t.title = "Lock Functions";
    t.width = 178;
    t.height = 84;
    auto& c = t.controls;
    c.push_back(frame("Options", 7, 5, 104, 46));
    c.push_back(disabled(tick(kLockRcSetup, "lock RC-setup", 14, 18, 90)));
    c.push_back(disabled(tick(kLockTestprogram, "lock testprogram", 14, 33, 90)));
    c.push_back(button(kRead, "Read", 121, 8, 50));
    c.push_back(disabled(button(kWrite, "Write", 121, 27, 50)));
    c.push_back(button(kEnd, "End", 121, 63, 50));
    return t;
}

WindowTemplate buildToleranceWindow() {
    using namespace toleranceids;
    WindowTemplate t;
    t.title = "Dialog";
    t.width = 196;
    t.height = 92;
    auto& c = t.controls;
    c.push_back(frame("Signal Tolerance (receiver)", 7, 5, 122, 58));
    c.push_back(option(kSmall, "small (high security)", 14, 18, 108));
    c.push_back(option(kMedium, "medium", 14, 32, 108));
    c.push_back(option(kHigh, "high (for helicopters)", 14, 46, 108));
    c.push_back(button(kRead, "Read", 139, 8, 50));
    c.push_back(disabled(button(kWrite, "Write", 139, 27, 50)));
    // Stays in the template, id and all, though it is not shown; its place from y 46 to 60 is kept
    // free between Write and OK.
    c.push_back(hidden(button(kAbbrechen, "Abbrechen", 139, 46, 50)));
    c.push_back(disabled(readOnly(kStatus, "status", 7, 71, 122)));
    c.push_back(defaultButton(kOk, "OK", 139, 70, 50));
    return t;
}

// The start state follows the numbered steps shown in the window: the motor data, Save Input and
// Read can be used at once, while Write, the four values and Calculate start disabled.
WindowTemplate buildRpmControl() {
    using namespace rpmids;
    WindowTemplate t;
    t.title = "RPM-Control";
    t.width = 313;
    t.height = 201;
    auto& c = t.controls;

    // Left: motor data, the controller actions, the instructions.
    c.push_back(frame("Motor-Gearbox", 7, 4, 146, 68));
    c.push_back(label("number of poles", 14, 17, 76));
    c.push_back(edit(kPoles, "number of poles", 104, 17, 42));
    c.push_back(label("gearbox ratio 1:", 14, 33, 76));
    c.push_back(edit(kGearRatio, "gearbox ratio 1:", 104, 33, 42));
    // Ends at 146, level with the two fields above, which run from 104 to 146.
    c.push_back(button(kSaveInput, "Save Input", 96, 51, 50));

    c.push_back(frame("Controller", 7, 77, 146, 36));
    c.push_back(defaultButton(kRead, "Read", 14, 91, 62));
    c.push_back(disabled(button(kWrite, "Write", 84, 91, 62)));

    c.push_back(text("1. set values Motor-Gearbox", 14, 122, 132));
    c.push_back(text("2. click \"Read\"", 14, 133, 132));
    c.push_back(text("3. type in desired rotorspeed", 14, 144, 132));
    c.push_back(text("4. \"calculate\"", 14, 155, 132));
    c.push_back(text("5. \"write\"", 14, 166, 132));

    // Right: the four values and "Calculate".
    {
        constexpr int lx = 166, fx = 264, fw = 36;
        c.push_back(frame("Max. Values", 159, 4, 147, 112));
        c.push_back(label("elec. freq. motorphase, Hz", lx, 18, 96));
        c.push_back(disabled(edit(kFreqHz, "elec. freq. motorphase, Hz", fx, 18, fw)));
        c.push_back(label("elec. freq. motorphase, RPM", lx, 36, 96));
        c.push_back(disabled(edit(kFreqRpm, "elec. freq. motorphase, RPM", fx, 36, fw)));
        // The space at the end is in the name below too; caption and name are kept equal to the
        // character.
        c.push_back(label("motor-RPM ", lx, 54, 96));
        c.push_back(disabled(edit(kMotorRpm, "motor-RPM ", fx, 54, fw)));
        c.push_back(label("desired rotorspeed, RPM", lx, 72, 96));
        c.push_back(disabled(digits(kDesiredRotor, "desired rotorspeed, RPM", fx, 72, fw)));
        // 264 + 36 - 50 = 250: the button ends at 300, level with the value fields.
        c.push_back(disabled(button(kCalculate, "Calculate", fx + fw - 50, 94, 50)));
    }

    c.push_back(button(kDone, "Done", 256, 180, 50));
    return t;
}

WindowTemplate buildLogFile() {
    using namespace logids;
    WindowTemplate t;
    t.title = "Log File";
    t.width = 466;
    t.height = 234;
    auto& c = t.controls;
    // Shared by the three frames of the top row, so that their lines stay level; a change here
    // moves all three.
    const int rows[] = {20, 38, 56, 74};

    // Top row: counters, the maxima since the last reset, the motor data.
    {
        constexpr int lx = 14, fx = 96;
        c.push_back(frame("Cut Off", 7, 6, 146, 88));
        // Keeps each id with its caption; the order here is the order on the window. The loop's 4
        // has to match both this list and rows.
        const std::pair<int, const char*> counters[] = {
            {kTransmitterFailure, "transmitter failure"},
            {kOvertemperature, "overtemperature"},
            {kUndervoltage, "undervoltage"},
            {kBlockedMotor, "blocked motor"}};
        for (int i = 0; i < 4; ++i) {
            c.push_back(label(counters[i].second, lx, rows[i], 78));
            c.push_back(readOnly(counters[i].first, counters[i].second, fx, rows[i], 24));
        }
    }
    {
        constexpr int lx = 166, fx = 224, ux = 267;
        c.push_back(frame("Max Values since Reset", 159, 6, 156, 88));
        c.push_back(label("Motor Speed", lx, rows[0], 54));
        c.push_back(readOnly(kMotorSpeed, "Motor Speed", fx, rows[0], 40));
        c.push_back(label("RPM ", ux, rows[0], 20));
        c.push_back(label("Prop. Speed", lx, rows[1], 54));
        c.push_back(readOnly(kPropSpeed, "Prop. Speed", fx, rows[1], 40));
        c.push_back(label("RPM", ux, rows[1], 20));
        c.push_back(label("Temperature", lx, rows[2], 54));
        // Temperature and Current also occur under "All Flights", so their names carry the title
        // of the frame to tell them apart. Motor Speed and Prop. Speed occur once and do without.
        c.push_back(
            readOnly(kResetTemperature, "Max Values since Reset/Temperature", fx, rows[2], 40));
        c.push_back(label("°C", ux, rows[2], 20));
        c.push_back(label("Current", lx, rows[3], 54));
        c.push_back(readOnly(kResetCurrent, "Max Values since Reset/Current", fx, rows[3], 40));
        c.push_back(label("A", ux, rows[3], 20));
    }
    {
        constexpr int lx = 328, fx = 406;
        c.push_back(frame("Motor - Gear", 321, 6, 138, 88));
        c.push_back(label("number of poles", lx, rows[0], 72));
        c.push_back(disabled(edit(kPoles, "number of poles", fx, rows[0], 40)));
        c.push_back(label("gearbox ratio 1:", lx, rows[1], 72));
        c.push_back(disabled(edit(kGearRatio, "gearbox ratio 1:", fx, rows[1], 40)));
        // Set 8 units below the third row line, at y 64, and 10 left of the fields, from 396 to
        // 446, the right end of the fields above.
        c.push_back(disabled(button(kSave, "Save", fx - 10, rows[2] + 8, 50)));
    }

    // Last flights: one row per flight, columns as a sentence: speed at voltage and current.
    {
        constexpr int headY = 114;
        const int flightRows[] = {127, 145, 163};
        const char* flights[] = {"Flight A", "Flight B", "Flight C"};
        // Start of each value column; units and the word "at" are placed from these. For the
        // voltage, "at" starts at 112, the field covers 124 to 150 and "V" starts at 153.
        constexpr int speedX = 52, voltsX = 124, currentX = 165, tempX = 212, maxCurX = 258;
        c.push_back(frame("Last Flights", 7, 100, 308, 90));
        c.push_back(text("Prop-Speed", speedX, headY, 44));
        c.push_back(text("Max. Temp.", tempX, headY, 42));
        c.push_back(text("Max. Current", maxCurX, headY, 48));
        // The id arrays are indexed by flight, so row i of each column belongs to flights[i].
        // Another flight needs an entry in each id array, in flights and in flightRows, and a
        // taller frame.
        for (int i = 0; i < 3; ++i) {
            const int y = flightRows[i];
            const std::string row = flights[i];
            c.push_back(label(row, 14, y, 36));
            // The flight goes in front of the column, giving names such as "Flight A/Prop-Speed",
            // since the same columns come back in each row.
            c.push_back(readOnly(kFlightPropSpeed[i], row + "/Prop-Speed", speedX, y, 38));
            c.push_back(label("RPM", speedX + 41, y, 18));
            c.push_back(label("at", voltsX - 12, y, 10));
            c.push_back(readOnly(kFlightVolts[i], row + "/at", voltsX, y, 26));
            c.push_back(label("V", voltsX + 29, y, 8));
            // The two current fields of a flight start disabled; its speed, voltage and
            // temperature are read-only but enabled.
            c.push_back(disabled(readOnly(kFlightCurrent[i], row + "/A", currentX, y, 30)));
            c.push_back(label("A", currentX + 33, y, 8));
            c.push_back(readOnly(kFlightMaxTemp[i], row + "/Max. Temp.", tempX, y, 30));
            c.push_back(label("°C", tempX + 33, y, 10));
            c.push_back(
                disabled(readOnly(kFlightMaxCurrent[i], row + "/Max. Current", maxCurX, y, 30)));
            c.push_back(label("A", maxCurX + 33, y, 8));
        }
    }
    {
        // The rows at 127 and 145 are level with the first two flights but written out as numbers,
        // so a change to flightRows has to be repeated here.
        constexpr int lx = 328, fx = 386;
        c.push_back(frame("All Flights", 321, 100, 138, 90));
        c.push_back(label("Temperature", lx, 127, 54));
        c.push_back(disabled(readOnly(kAllTemperature, "All Flights/Temperature", fx, 127, 40)));
        c.push_back(label("°C", fx + 43, 127, 12));
        c.push_back(label("Current", lx, 145, 54));
        c.push_back(readOnly(kAllCurrent, "All Flights/Current", fx, 145, 40));
        c.push_back(label("A", fx + 43, 145, 12));
    }

    // Buttons 52 wide start 58 apart, leaving gaps of 6. Done, at 407, ends at 459, level with the
    // right-hand frames. Reset and Write start disabled.
    c.push_back(button(kRead, "Read", 7, 204, 52));
    c.push_back(disabled(button(kReset, "Reset", 65, 204, 52)));
    c.push_back(disabled(button(kWrite, "Write", 123, 204, 52)));
    c.push_back(button(kDone, "Done", 407, 204, 52));
    return t;
}

} // namespace

// The template is built on the first call, which C++ makes safe between threads, and the reference
// stays good until the program ends. Being const and shared, it describes the start state; later
// changes belong to the open window. The same holds for the four accessors below.
const WindowTemplate& mainWindowTemplate() {
    static const WindowTemplate t = buildMainWindow();
    return t;
}

const WindowTemplate& lockWindowTemplate() {
    static const WindowTemplate t = buildLockWindow();
    return t;
}

const WindowTemplate& toleranceWindowTemplate() {
    static const WindowTemplate t = buildToleranceWindow();
    return t;
}

const WindowTemplate& rpmControlTemplate() {
    static const WindowTemplate t = buildRpmControl();
    return t;
}

const WindowTemplate& logFileTemplate() {
    static const WindowTemplate t = buildLogFile();
    return t;
}

} // namespace korvald
