/*
 * Turns one pass over the controller's identity cells into a result that stands by itself: facts
 * to show, the identity to hold and a refusal. The checks run in turn and the first refusal ends
 * the pass, so facts not reached keep their defaults. The session is only copied at the start; it
 * changes when a caller hands the result to holdIdentity.
 */
#include "settings/identification.h"

#include "controller/value_conversion.h"
#include "protocol/setup_protocol.h"

namespace korvald {

namespace {

std::uint8_t cell(int c) {
    return readSetupCell(static_cast<std::uint8_t>(c));
}

} // namespace

Identification identifyController(IdentifyFor purpose, SettingsBlock block) {
    Identification id;
    // Starting from the held identity keeps an earlier clock when this pass never reads one, as
    // for Lock and Tolerance.
    id.held = controllerIdentity();
    ControllerFacts& f = id.facts;
    const bool settings = purpose == IdentifyFor::Settings || purpose == IdentifyFor::Report;
    if (purpose != IdentifyFor::Lock) {
        id.refusal = setupMarkerRefusal(cell(cells::kSetupMarker));
        if (!id.ok()) {
            return id;
        }
    }
    const std::uint8_t high = cell(cells::kVersionHigh);
    const std::uint8_t low = cell(cells::kVersionLow);
    f.versionWord = versionWord(high, low);
    id.held.versionWord = f.versionWord;
    id.refusal = versionRefusal(f.versionWord);
    if (!id.ok()) {
        return id;
    }
    f.setUp = true;
    id.held.featureByte = cell(cells::kFeatureByte);
    f.featureByte = id.held.featureByte;
    f.version = versionTypText(high, low, id.held.featureByte);
    f.typeDigit = typeDigit(f.versionWord);
    auto readClock = [&] {
        id.held.clockMHz = cell(cells::kClock);
        // The held clock keeps the raw cell while the fact is 8 or 16: a cell of 20 is held as 20
        // and reported as 16.
        f.clockMHz = isEightMHz(id.held.clockMHz) ? 8 : 16;
    };
    if (purpose == IdentifyFor::Report) {
        f.formatLevel = cell(cells::kFormatLevel);
        readClock();
    }
    if (settings) {
        id.refusal = typeRefusal(f.versionWord);
        if (!id.ok()) {
            id.held.versionWord = kVersionRejected;
            return id;
        }
    }
    if (purpose != IdentifyFor::Report) {
        f.formatLevel = cell(cells::kFormatLevel);
    }
    id.refusal = formatRefusal(f.formatLevel);
    if (!id.ok()) {
        // The lock and tolerance windows keep the word: they open again on it.
        if (settings) {
            id.held.versionWord = kVersionRejected;
        }
        return id;
    }
    if (!settings) {
        return id;
    }
    if (block != SettingsBlock::Active) {
        // A refused memory leaves the version word valid, since the controller itself has passed
        // its checks.
        id.refusal = memoryRefusal(f.versionWord, cell(cellOf(offsets::kPwmCode, block)), block);
        if (!id.ok()) {
            return id;
        }
    }
    if (purpose == IdentifyFor::Settings) {
        readClock();
    }
    return id;
}

void holdIdentity(const Identification& id) {
    controllerIdentity() = id.held;
}

LinkResult refusalResult(const Refusal& refusal) {
    return refusal.refused() ? linkFailed(LinkFailure::Refused, refusal.text) : linkDone();
}

} // namespace korvald
