#include "sim/sim_controller.h"

#include "protocol/commands.h"

namespace korvald::sim {

using namespace setup;

namespace {
constexpr uint64_t kMs = 1000000;
// The firmware needs this long after the reset is released before it answers.
constexpr uint64_t kBootNs = 300 * kMs;
// A millisecond wait on a millisecond tick counter may end up to one tick early.
constexpr uint64_t msWait(uint64_t ms, uint64_t waits) {
    return (ms - waits) * kMs;
}
} // namespace

SimController::SimController() : flash(kFlashBytes, 0xFF) {
    eeprom.fill(0xFF);
}

void SimController::emit(SimEvent e) {
    if (onEvent) {
        onEvent(e);
    }
}

void SimController::require(uint64_t ns, long samples, uint64_t) {
    needNs_ = ns;
    needSamples_ = samples;
}

void SimController::setReset(bool released, uint64_t nowNs) {
    if (!released) {
        state_ = Run::Held;
        out_ = false;
        return;
    }
    if (state_ != Run::Held) {
        return;
    }
    ++restarts_;
    emit({SimEvent::Restart, 0, 0, true});
    if (mode == ControllerMode::Absent) {
        state_ = Run::Motor;
        return;
    }
    state_ = (dataIn_ || mode == ControllerMode::Echo) ? Run::Setup : Run::Motor;
    releasedAtNs_ = nowNs;
    cmd_ = Cmd::Idle;
    bits_ = 0;
    rx_ = 0;
    tx_ = kReady;
    out_ = (tx_ & 0x80) != 0;
    needNs_ = kBootNs;
    needSamples_ = 0;
    lastByteEndNs_ = nowNs;
    samplesSinceByte_ = 0;
}

void SimController::setDataIn(bool high) {
    dataIn_ = high;
}

bool SimController::dataOut() const {
    // A removed or dropped controller leaves its output line alone.
    return state_ == Run::Setup && mode != ControllerMode::Absent && faults.dropAfter != 0 && out_;
}

void SimController::setClock(bool high, uint64_t nowNs) {
    if (high == clock_) {
        return;
    }
    clock_ = high;
    if (state_ != Run::Setup || mode == ControllerMode::Absent) {
        return;
    }
    if (high) {
        if (bits_ == 0) {
            byteStartNs_ = nowNs;
            gapNs_ = nowNs - lastByteEndNs_;
            // A short gap is met by its samples or by its time, whichever a link gives.
            bool shortGapMet = samplesSinceByte_ >= needSamples_ || gapNs_ >= kShortGapNs;
            early_ = gapNs_ < needNs_ || !shortGapMet;
            if (early_ && mode != ControllerMode::Echo) {
                // Not ready yet: what it shifts out is not the answer.
                tx_ = static_cast<uint8_t>(~tx_);
                out_ = (tx_ & 0x80) != 0;
            }
        }
        rx_ = static_cast<uint8_t>((rx_ << 1) | (dataIn_ ? 1 : 0));
        ++bits_;
        return;
    }
    if (bits_ < 8) {
        out_ = ((tx_ << bits_) & 0x80) != 0;
        return;
    }
    uint8_t in = rx_;
    bits_ = 0;
    rx_ = 0;
    lastByteEndNs_ = nowNs;
    samplesSinceByte_ = 0;
    byteReceived(in, byteStartNs_);
    out_ = (tx_ & 0x80) != 0;
}

bool SimController::dropsAt() {
    if (faults.dropAfter == 0) {
        return true;
    }
    // Gone right after the last byte it answers: the next exchange reads nothing.
    return faults.dropAfter > 0 && --faults.dropAfter == 0;
}

void SimController::toIdle() {
    cmd_ = Cmd::Idle;
    tx_ = kReady;
}

void SimController::byteReceived(uint8_t in, uint64_t) {
    ++bytesExchanged_;
    if (dropsAt()) {
        state_ = Run::Motor;
        out_ = false;
        return;
    }
    if (mode == ControllerMode::Echo) {
        tx_ = in;
        return;
    }
    needNs_ = 0;
    needSamples_ = 0;
    if (early_) {
        // Still busy with the previous step: the byte is lost and the command with it.
        cmd_ = Cmd::Idle;
        tx_ = 0xFF;
        return;
    }
    switch (cmd_) {
    case Cmd::Idle:
        startCommand(in);
        return;
    case Cmd::ReadCell:
    case Cmd::ReadDone:
    case Cmd::WriteCell:
    case Cmd::WriteValue:
    case Cmd::WriteDone:
        cellStep(in);
        return;
    case Cmd::SelectPage:
    case Cmd::LoadOffset:
    case Cmd::LoadValue:
    case Cmd::LoadDone:
        pageLoadStep(in);
        return;
    case Cmd::WriteU:
    case Cmd::Write3:
    case Cmd::Write3b:
        programStep(in);
        return;
    }
}

void SimController::startCommand(uint8_t in) {
    tx_ = kReady;
    if (in == kReadCell) {
        cmd_ = Cmd::ReadCell;
        require(msWait(2 * kCellByteWaitMs, 2), 0, 0);
    } else if (in == kWriteCell && gapNs_ < msWait(kCellByteWaitMs, 1)) {
        // The EEPROM is not ready for a write this soon after the previous byte.
        tx_ = 0xFF;
    } else if (in == kWriteCell) {
        cmd_ = Cmd::WriteCell;
        require(msWait(kCellByteWaitMs, 1), 0, 0);
    } else if (in == kSelectPage) {
        cmd_ = Cmd::SelectPage;
        require(0, kShortGap, 0);
    } else if (in == kLoadPageByte) {
        cmd_ = Cmd::LoadOffset;
        require(0, kShortGap, 0);
    } else if (in == kWritePage) {
        cmd_ = Cmd::WriteU;
        require(0, kShortGap, 0);
    }
}

void SimController::cellStep(uint8_t in) {
    switch (cmd_) {
    case Cmd::ReadCell:
        tx_ = eeprom[in];
        emit({SimEvent::CellRead, in, eeprom[in], true});
        cmd_ = Cmd::ReadDone;
        require(msWait(kCellByteWaitMs, 1), 0, 0);
        return;
    case Cmd::WriteCell:
        cell_ = in;
        cmd_ = Cmd::WriteValue;
        require(msWait(kCellByteWaitMs, 1), 0, 0);
        return;
    case Cmd::WriteValue: {
        bool stores = faults.cell != cell_;
        if (stores) {
            eeprom[cell_] = in;
        }
        tx_ = stores ? in : static_cast<uint8_t>(in ^ 0xFF);
        emit({SimEvent::CellWrite, cell_, in, stores});
        cmd_ = Cmd::WriteDone;
        // The EEPROM write takes its time before the echo is ready.
        require(msWait(kCellByteWaitMs + kCellStoreWaitMs, 2), 0, 0);
        return;
    }
    default: // the closing byte of a read or a write
        toIdle();
        return;
    }
}

void SimController::pageLoadStep(uint8_t in) {
    switch (cmd_) {
    case Cmd::SelectPage:
        page_ = in;
        pageBuffer_.fill(0xFF);
        emit({SimEvent::PageSelect, in, 0, true});
        toIdle();
        require(msWait(kPageSelectWaitMs, 1), 0, 0);
        return;
    case Cmd::LoadOffset:
        cell_ = in;
        tx_ = in;
        cmd_ = Cmd::LoadValue;
        require(0, kShortGap, 0);
        return;
    case Cmd::LoadValue: {
        ++pageBytesLoaded_;
        bool ok = faults.pageByte != pageBytesLoaded_;
        pageBuffer_[cell_ % kPageBytes] = in;
        tx_ = ok ? in : static_cast<uint8_t>(in ^ 0xFF);
        cmd_ = Cmd::LoadDone;
        require(0, kShortGap, 0);
        return;
    }
    default: // the byte after the loaded value
        toIdle();
        require(0, kShortGap, 0);
        return;
    }
}

void SimController::programStep(uint8_t in) {
    switch (cmd_) {
    case Cmd::WriteU:
        cmd_ = in == kWritePageKey1 ? Cmd::Write3 : Cmd::Idle;
        tx_ = kReady;
        require(0, kShortGap, 0);
        return;
    case Cmd::Write3:
        if (in != kWritePageKey2) {
            toIdle();
            return;
        }
        programPage();
        cmd_ = Cmd::Write3b;
        // Programming the page takes its time before the reply is ready.
        require(msWait(kPageProgramWaitMs, 1), 0, 0);
        return;
    default: // the byte after the page's reply
        toIdle();
        require(0, kShortGap, 0);
        return;
    }
}

void SimController::programPage() {
    bool ok = faults.pageWrite != page_;
    if (ok) {
        for (int i = 0; i < kPageBytes; ++i) {
            flash[static_cast<std::size_t>(page_ * kPageBytes + i)] =
                pageBuffer_[static_cast<std::size_t>(i)];
        }
    }
    tx_ = static_cast<uint8_t>(ok ? page_ : page_ ^ 0xFF);
    emit({SimEvent::PageWrite, page_, 0, ok});
}

} // namespace korvald::sim
