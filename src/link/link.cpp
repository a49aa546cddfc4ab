#include "link/link.h"

#include "link/batch_link.h"
#include "link/byte_exchange.h"
#include "link/line_driver.h"
#include "platform/platform.h"

namespace korvald {

PortClass classifyPort(const std::string& driver, const std::string& device) {
    if (driver == "ftdi_sio" || driver == "cp210x") {
        return PortClass::UsbFresh;
    }
    if (driver == "ch341" || driver == "pl2303") {
        return PortClass::UsbCached;
    }
    if (driver == "cdc_acm") {
        return PortClass::CdcAcm;
    }
    if (measuredAtOpen(driver)) {
        return PortClass::UsbCached;
    }
    // Any other usb-serial driver: nothing says its status is fresh.
    std::string name = device.substr(device.rfind('/') + 1);
    if (name.compare(0, 6, "ttyUSB") == 0) {
        return PortClass::UsbCached;
    }
    return PortClass::Native;
}

std::string portClassName(const PortTiming& timing) {
    switch (timing.portClass) {
    case PortClass::Native:
        return "native";
    case PortClass::Parallel:
        return "parallel";
    case PortClass::CdcAcm:
        return "cdc_acm";
    case PortClass::UsbFresh:
        if (measuredAtOpen(timing.driver)) {
            return timing.driver;
        }
        if (timing.batch) {
            return "ftdi-batch";
        }
        return timing.driver == "ftdi_sio" ? "ftdi" : timing.driver;
    case PortClass::UsbCached:
        if (measuredAtOpen(timing.driver)) {
            return timing.driver + "-cached";
        }
        return timing.driver == "ch341" || timing.driver == "pl2303" ? timing.driver : "usb-serial";
    }
    return "native";
}

bool timedInMicroseconds(const PortTiming& timing) {
    return timing.portClass == PortClass::UsbFresh || timing.portClass == PortClass::UsbCached;
}

Link& theLink() {
    std::unique_ptr<LinkObject>& object = session().link.object;
    if (!object) {
        object = std::make_unique<Link>();
    }
    // The cast is unchecked: the session's object must be a Link whenever it is set.
    return static_cast<Link&>(*object);
}

void tellStillBusy() {
    if (BusyListener* busy = platform().busy) {
        busy->stillBusy();
    }
}

namespace {

void countCommand() {
    ActionProgress& p = session().progress;
    // With all at 10 the count stops at 9; with all at 0 or 1 it does not move from 0.
    if (p.countsCommands && p.done + 1 < p.all) {
        ++p.done; // an action that needs more than expected stays short of done until it is
    }
}

} // namespace

Replies runTransaction(const Transaction& t) {
    tellStillBusy();
    countCommand();
    if (theLink().timing.batch) {
        return runBatchTransaction(t);
    }
    Replies r;
    // Every command reads the reply to its last byte only. Where each status query is a transfer
    // of its own, the other bytes' answers are not taken: that is a third of a Read's calls.
    const std::vector<LinkStep>& steps = t.steps();
    const bool sampleAll = !timedInMicroseconds(theLink().timing);
    std::size_t answered = steps.size();
    for (std::size_t i = 0; i < steps.size() && t.answered(); ++i) {
        answered = steps[i].kind == LinkStep::Kind::Byte ? i : answered;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const LinkStep& step = steps[i];
        switch (step.kind) {
        case LinkStep::Kind::Byte:
            if (sampleAll || i == answered) {
                r.answer = exchangeByte(static_cast<uint8_t>(step.value));
            } else {
                sendByte(static_cast<uint8_t>(step.value));
            }
            break;
        case LinkStep::Kind::Units:
            shortDelay(static_cast<int32_t>(step.value));
            break;
        case LinkStep::Kind::Ms:
            waitMs(step.value);
            break;
        }
    }
    // A change after the last sample may still be on its way: its failure belongs to this
    // transaction, or an action whose last change failed would end in "OK".
    drainLines();
    if (portLost()) {
        r.result = linkFailed(LinkFailure::PortLost, "COM-Init-Error!");
    }
    return r;
}

} // namespace korvald
