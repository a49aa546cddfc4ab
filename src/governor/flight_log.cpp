#include "governor/flight_log.h"

#include "common/format.h"
#include "controller/value_conversion.h"
#include "protocol/setup_protocol.h"

namespace korvald {

namespace {

constexpr std::uint16_t kErasedSpeed = 0xFFFF;

std::uint8_t readCell(int cell) {
    return readSetupCell(static_cast<std::uint8_t>(cell));
}

std::optional<std::uint16_t> readSpeedValue(int highCell) {
    std::uint8_t high = readCell(highCell);
    std::uint8_t low = readCell(highCell + 1);
    auto value = wordOf(high, low);
    if (value == kErasedSpeed) {
        return std::nullopt;
    }
    return value;
}

// The electrical speed of a speed value, brought to its display step.
float electricalSpeed(std::uint16_t value) {
    double f = governorFrequency(value, controllerIdentity().clockMHz);
    return displayStep(static_cast<float>(f * 60.0));
}

// A CSV cell: the number the window shows, empty where it shows none.
std::string csvCell(const std::string& text) {
    std::string t = trimmed(text);
    return t == kNoValueText ? "" : t;
}

} // namespace

// Commands a read of the flight log sends, for its progress.
constexpr std::size_t kFlightLogReadCommands = 28;

FlightLog readFlightLog(const std::function<MotorGearData()>& motorData) {
    const CountedProgress progress(kFlightLogReadCommands);
    FlightLog log;
    log.typeDigit = typeDigit(controllerIdentity().versionWord);
    for (int i = 0; i < 4; ++i) {
        log.counters[static_cast<std::size_t>(i)] = readCell(logcells::kCounters[i]);
    }
    if (log.typeDigit != kTypeDigitThis) {
        return log;
    }
    log.hasRecord = true;
    const int tempCells[5] = {logcells::kFlightMaxTemp[0], logcells::kFlightMaxTemp[1],
                              logcells::kFlightMaxTemp[2], logcells::kResetTemperature,
                              logcells::kAllTemperature};
    for (std::size_t i = 0; i < 5; ++i) {
        log.temperatures[i] = readCell(tempCells[i]);
    }
    log.motor = motorData();
    // Currents have no scale: the cells are read and never shown.
    for (int cell :
         {logcells::kFlightMaxCurrent[0], logcells::kFlightMaxCurrent[1],
          logcells::kFlightMaxCurrent[2], logcells::kResetCurrent, logcells::kAllCurrent,
          logcells::kFlightCurrent[0], logcells::kFlightCurrent[1], logcells::kFlightCurrent[2]}) {
        readCell(cell);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        log.flightSpeeds[i] = readSpeedValue(logcells::kFlightSpeedHigh[i]);
        // The voltage was taken at the top speed: without one it means nothing.
        if (log.flightSpeeds[i]) {
            log.flightVolts[i] = readCell(logcells::kFlightVolts[i]);
        }
    }
    log.resetSpeed = readSpeedValue(logcells::kResetSpeedHigh);
    return log;
}

std::string propellerSpeedText(std::uint16_t speedValue, const MotorGearData& motor) {
    // At most 327000 / 23.3 x 60: a whole number of int size.
    int n = static_cast<int>(electricalSpeed(speedValue));
    return formatText("%4d", rotorSpeed(n, motor.poleCount, motor.gearRatio));
}

std::string motorSpeedText(std::uint16_t speedValue, const MotorGearData& motor) {
    return formatText("%4d", motorSpeed(electricalSpeed(speedValue), motor.poleCount));
}

std::string flightVoltsText(std::uint8_t code) {
    return formatFixed(logVolts(code), 1);
}

std::vector<FlightLogField> flightLogFields(const FlightLog& log) {
    std::vector<FlightLogField> out;
    const char* counterLabels[4] = {"transmitter failure", "overtemperature", "undervoltage",
                                    "blocked motor"};
    for (std::size_t i = 0; i < 4; ++i) {
        out.push_back({"Cut Off", counterLabels[i], formatText("%2d", log.counters[i]), ""});
    }
    if (!log.hasRecord) {
        return out;
    }
    auto temperature = [&](std::size_t i) { return temperatureText(log.temperatures[i]).text; };
    out.push_back({"Motor - Gear", "number of poles", formatText("%2d", log.motor.poleCount), ""});
    out.push_back({"Motor - Gear", "gearbox ratio 1:", formatFixed(log.motor.gearRatio, 2), ""});
    const char* reset = "Max Values since Reset";
    out.push_back({reset, "Motor Speed",
                   log.resetSpeed ? motorSpeedText(*log.resetSpeed, log.motor) : kNoValueText,
                   "RPM"});
    out.push_back({reset, "Prop. Speed",
                   log.resetSpeed ? propellerSpeedText(*log.resetSpeed, log.motor) : kNoValueText,
                   "RPM"});
    out.push_back({reset, "Temperature", temperature(3), "°C"});
    out.push_back({reset, "Current", kNoValueText, "A"});
    out.push_back({"All Flights", "Temperature", temperature(4), "°C"});
    out.push_back({"All Flights", "Current", kNoValueText, "A"});
    const char* flights[3] = {"Flight A", "Flight B", "Flight C"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<std::uint16_t>& speed = log.flightSpeeds[i];
        out.push_back({flights[i], "Prop-Speed",
                       speed ? propellerSpeedText(*speed, log.motor) : kNoValueText, "RPM"});
        out.push_back(
            {flights[i], "at", speed ? flightVoltsText(log.flightVolts[i]) : kNoValueText, "V"});
        out.push_back({flights[i], "A", kNoValueText, ""});
        out.push_back({flights[i], "Max. Temp.", temperature(i), "°C"});
        out.push_back({flights[i], "Max. Current", kNoValueText, "A"});
    }
    return out;
}

// One row per record of the log: the three last flights, since reset (with the cut-off counters,
// which a reset clears with it) and all flights.
std::string flightLogCsv(const std::vector<FlightLogField>& fields) {
    const char* const columns[][2] = {
        {"Prop-Speed", "prop. speed (RPM)"},
        {"Motor Speed", "motor speed (RPM)"},
        {"at", "voltage at prop. speed (V)"},
        {"Max. Temp.", "max. temperature (°C)"},
        {"transmitter failure", "cut-offs transmitter failure"},
        {"overtemperature", "cut-offs overtemperature"},
        {"undervoltage", "cut-offs undervoltage"},
        {"blocked motor", "cut-offs blocked motor"},
    };
    const char* const records[][2] = {
        {"Flight A", "Flight A"},       {"Flight B", "Flight B"},
        {"Flight C", "Flight C"},       {"since reset", "Max Values since Reset"},
        {"all flights", "All Flights"},
    };
    std::string header = "record";
    for (const auto& c : columns) {
        header += std::string(",") + c[1];
    }
    // A temperature beyond the sensor's scale ("<60", ">130") is no number: its cell stays
    // empty and this column says on which side it lies.
    header += ",max. temperature off scale (below/above)";
    std::string out = header + "\n";
    for (const auto& r : records) {
        std::string row = r[0];
        std::string offScale;
        for (const auto& c : columns) {
            std::string label = c[0];
            // The window's "since Reset" group names the flight's speed "Prop. Speed" and its
            // temperature "Temperature"; the counters sit in the "Cut Off" group.
            std::string group = r[1];
            if (group == "Max Values since Reset" || group == "All Flights") {
                label = label == "Prop-Speed"   ? "Prop. Speed"
                        : label == "Max. Temp." ? "Temperature"
                                                : label;
            }
            std::string cell;
            for (const FlightLogField& f : fields) {
                bool counter = f.group == "Cut Off" && group == "Max Values since Reset";
                if ((f.group == group || counter) && f.label == label) {
                    cell = csvCell(f.text);
                }
            }
            if (!cell.empty() && (cell[0] == '<' || cell[0] == '>')) {
                offScale = cell[0] == '<' ? "below" : "above";
                cell.clear();
            }
            row += "," + cell;
        }
        out += row + "," + offScale + "\n";
    }
    return out;
}

} // namespace korvald
