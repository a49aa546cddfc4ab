#include "update/update_estimate.h"

namespace korvald {

namespace {

// A full page on each class: the 16 KiB update of tests/bench/bench_adapters (run on the simulated
// controller behind a stand-in of each chip: FTDI 1 ms a call, CP210x 1.5 ms, CH340 line changes
// of 0.7 ms polled every 4 ms, PL2303 1 ms polled every 1 ms; docs/hardware.md, "Which adapter")
// divided by its 256 pages. Run it again, and change these, when the link's timing changes.
constexpr double kNativePageSeconds = 0.0742;
constexpr double kFtdiPageSeconds = 9.50;
constexpr double kFtdiBatchPageSeconds = 0.220;
constexpr double kCp210xPageSeconds = 14.02;
constexpr double kCh341PageSeconds = 15.35;
constexpr double kPl2303PageSeconds = 10.51;

// "OK" stays a second before the lock byte is written.
constexpr double kFinishSeconds = 1.0;

} // namespace

std::optional<double> pageSecondsOn(const PortTiming& timing) {
    switch (timing.portClass) {
    case PortClass::Native:
        return kNativePageSeconds;
    case PortClass::Parallel:
    case PortClass::CdcAcm:
        return std::nullopt;
    case PortClass::UsbFresh:
        if (timing.batch) {
            return kFtdiBatchPageSeconds;
        }
        return timing.driver == "ftdi_sio" ? kFtdiPageSeconds : kCp210xPageSeconds;
    case PortClass::UsbCached:
        // An unknown usb-serial driver is taken as the slowest known cached one.
        return timing.driver == "pl2303" ? kPl2303PageSeconds : kCh341PageSeconds;
    }
    return std::nullopt;
}

std::optional<double> updateSecondsOn(const PortTiming& timing, std::size_t pagePrograms) {
    std::optional<double> page = pageSecondsOn(timing);
    if (!page) {
        return std::nullopt;
    }
    return static_cast<double>(pagePrograms) * *page + kFinishSeconds;
}

} // namespace korvald
