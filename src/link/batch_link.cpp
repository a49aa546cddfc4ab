#include "link/batch_link.h"

#include <algorithm>

#include "common/format.h"
#include "link/byte_exchange.h"
#include "link/line_driver.h"
#include "platform/platform.h"

namespace korvald {

namespace {

constexpr std::uint8_t kOutputs = pins::kTxd | pins::kRts | pins::kDtr;
// Every output deasserted: no break (the controller's reset held), clock and data low.
constexpr std::uint8_t kIdle = 0xFF;

BitbangPort& chip() {
    return *platform().bitbang;
}

BatchLines& batch() {
    return theLink().batch;
}

void hold(std::size_t steps) {
    BatchLines& b = batch();
    b.pending.insert(b.pending.end(), steps, b.state);
}

void holdUnits(std::int32_t units) {
    if (units == 0) {
        units = 1;
    }
    if (units > 0) {
        hold(static_cast<std::size_t>(units) * kBatchStepsPerUnit);
    }
}

bool asserted(std::uint8_t sample, std::uint8_t pin) {
    return (sample & pin) == 0;
}

// Sends the pending states and appends one sample per state to `samples`. The last state is held
// on to whole packets: a longer hold is only a longer wait, and a transfer of whole packets comes
// back without the chip's latency timer. A failed transfer loses the port.
bool sendPending(std::vector<std::uint8_t>* samples) {
    BatchLines& b = batch();
    if (b.pending.empty() || portLost()) {
        b.pending.clear();
        return !portLost();
    }
    std::size_t rest = b.pending.size() % kBatchPacketSamples;
    if (rest != 0) {
        hold(kBatchPacketSamples - rest);
    }
    std::vector<std::uint8_t> states;
    states.swap(b.pending);
    std::size_t most = std::max<std::size_t>(chip().maxExchange(), 1);
    for (std::size_t at = 0; at < states.size(); at += most) {
        std::size_t n = std::min(most, states.size() - at);
        std::vector<std::uint8_t> part(states.begin() + static_cast<std::ptrdiff_t>(at),
                                       states.begin() + static_cast<std::ptrdiff_t>(at + n));
        std::vector<std::uint8_t> got;
        if (!chip().exchange(part, got) || got.size() != n) {
            latchPortLost("bit-bang transfer failed (port lost)");
            return false;
        }
        if (samples != nullptr) {
            samples->insert(samples->end(), got.begin(), got.end());
        }
    }
    return true;
}

// The path's own check: DTR toggled with holds of a few steps, DSR (which the adapter loops from
// DTR) must show each change in exactly the sample after the state that made it. A chip whose
// samples belong to other states than assumed fails here, before any bit is taken from one.
bool samplesLineUp(std::string& why) {
    std::vector<std::uint8_t> states(6, kIdle);
    for (std::size_t h : {4, 5, 6, 7}) {
        states.insert(states.end(), h, static_cast<std::uint8_t>(kIdle & ~pins::kDtr));
        states.insert(states.end(), h, kIdle);
    }
    states.resize(kBatchPacketSamples, kIdle);
    std::vector<std::uint8_t> samples;
    if (!chip().exchange(states, samples) || samples.size() != states.size()) {
        why = "the chip did not answer in bit-bang";
        return false;
    }
    bool dsrSeen = false;
    int off = 0;
    for (std::size_t k = 1; k < states.size(); ++k) {
        bool dsr = asserted(samples[k], pins::kDsr);
        dsrSeen = dsrSeen || dsr;
        if (dsr != asserted(states[k - 1], pins::kDtr)) {
            off = dsr == asserted(states[k], pins::kDtr) ? 1 : 2;
        }
    }
    if (!dsrSeen) {
        why = "DSR does not follow DTR through bit-bang (no adapter answers)";
        return false;
    }
    if (off != 0) {
        why = off == 1 ? "the chip's samples are one step off the states written"
                       : "the chip's samples do not line up with the states written";
        return false;
    }
    return true;
}

} // namespace

bool openBatchLink(const std::string& device, std::string& why) {
    if (!chip().open(device, kOutputs, kBatchStepsPerSecond, why)) {
        return false;
    }
    if (!samplesLineUp(why)) {
        chip().close(kIdle);
        return false;
    }
    batch() = BatchLines{};
    batch().state = kIdle;
    return true;
}

void closeBatchLink() {
    batch().pending.clear();
    // As the tty path leaves the port: no break, DTR and RTS dropped.
    chip().close(kIdle);
    batch() = BatchLines{};
}

void batchSetLine(std::uint8_t pin, bool on) {
    BatchLines& b = batch();
    b.state =
        on ? static_cast<std::uint8_t>(b.state & ~pin) : static_cast<std::uint8_t>(b.state | pin);
}

void batchHoldUnits(std::int32_t units) {
    holdUnits(units);
}

bool batchSample(std::uint8_t pin) {
    // The sample of the state written next shows the pins as the states before left them.
    BatchLines& b = batch();
    std::size_t at = b.pending.size();
    hold(1);
    std::vector<std::uint8_t> samples;
    if (!sendPending(&samples) || at >= samples.size()) {
        return false;
    }
    return asserted(samples[at], pin);
}

void batchFlush() {
    hold(1); // the lines as they now stand reach the pins
    sendPending(nullptr);
}

Replies runBatchTransaction(const Transaction& t) {
    Replies r;
    std::vector<std::uint8_t> samples;
    // Where in the transaction's samples each received bit is: eight a byte.
    std::vector<std::size_t> bitAt;
    bool raise = lineDriver().adapterVerified;
    auto position = [&] { return samples.size() + batch().pending.size(); };
    for (const LinkStep& step : t.steps()) {
        switch (step.kind) {
        case LinkStep::Kind::Byte: {
            holdUnits(1);
            for (int i = 0; i < 8; ++i) {
                batchSetLine(pins::kDtr, ((0x80u >> i) & step.value) != 0);
                holdUnits(1);
                batchSetLine(pins::kRts, true);
                holdUnits(1);
                if (raise) {
                    batchSetLine(pins::kDtr, true);
                    holdUnits(1);
                }
                bitAt.push_back(position());
                holdUnits(1);
                batchSetLine(pins::kRts, false);
                holdUnits(1);
            }
            byteExchange().sendValue = step.value;
            break;
        }
        case LinkStep::Kind::Units:
            holdUnits(static_cast<std::int32_t>(step.value));
            break;
        case LinkStep::Kind::Ms:
            hold(1);
            sendPending(&samples);
            waitMs(step.value);
            break;
        }
    }
    sendPending(&samples);
    if (portLost()) {
        r.result = linkFailed(LinkFailure::PortLost, "COM-Init-Error!");
        return r;
    }
    // Every bit is sampled in the batch anyway; the reply read is the last byte's.
    if (bitAt.size() >= 8) {
        std::uint32_t value = 0;
        for (std::size_t i = bitAt.size() - 8; i < bitAt.size(); ++i) {
            value = value * 2 + (asserted(samples[bitAt[i]], pins::kCts) ? 1u : 0u);
        }
        r.answer = static_cast<std::uint8_t>(value);
    }
    byteExchange().received = r.answer;
    return r;
}

} // namespace korvald
