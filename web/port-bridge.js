// The shared block between the worker that runs the core and the context that holds the port.
// The worker writes one call, wakes the server and blocks in Atomics.wait until the answer is
// written: the core never returns to its event loop mid-action, so nothing can re-enter it.
// The server makes the Web Serial call (one line per setSignals: Chromium orders the lines of
// one call differently per system) and writes the answer. Calls are served strictly in order.

export const Op = { OPEN: 1, CLOSE: 2, RTS: 3, DTR: 4, BREAK: 5, STATUS: 6, PORTS: 7 };
// Negative results; as src/web/web_port.cpp reads them.
export const Fail = { LOST: -1, NO_ANSWER: -2, REFUSED: -10, HELD: -11, VANISHED: -12, OTHER: -13 };

const REQUEST = 0; // the worker's call number
const ANSWERED = 1; // the number of the call last answered
const OP = 2;
const ARG = 3;
const RESULT = 4;
const TEXT_LENGTH = 5;
const SLEEP = 6; // the worker's own slot for timed sleeps; never notified
const CLOCK_READS = 7; // counters the tests read: the clock reads and the sleeps of the worker
const SLEEPS = 8;
const LONGEST_SPIN = 9; // the longest the worker read the clock on end, in us, without a call or a sleep
const WORDS = 16;
const TEXT_OFFSET = WORDS * 4;
const TEXT_BYTES = 8192;
// A page that has not answered by then is taken as gone; the call fails as a lost port.
const ANSWER_TIMEOUT_MS = 10000;
// Clock reads further apart than this are work between them, not a wait spun out.
const SPIN_GAP_MS = 0.05;

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export function createBridgeBuffer() {
    return new SharedArrayBuffer(TEXT_OFFSET + TEXT_BYTES);
}

export function bridgeCounters(sab) {
    const ctl = new Int32Array(sab, 0, WORDS);
    return {
        clockReads: Atomics.load(ctl, CLOCK_READS),
        sleeps: Atomics.load(ctl, SLEEPS),
        longestSpinUs: Atomics.load(ctl, LONGEST_SPIN),
    };
}

// The worker's half: what src/web/web_port.cpp calls (Module.korvaldBridge). `kick` wakes a
// server that cannot wait on the block (no Atomics.waitAsync): one message per call.
export function workerBridge(sab, kick) {
    const ctl = new Int32Array(sab, 0, WORDS);
    const bytes = new Uint8Array(sab, TEXT_OFFSET, TEXT_BYTES);
    // A spin: clock reads each soon after the last, with no pin call or sleep between them.
    let spinFrom = -1;
    let lastRead = -1;
    const endSpin = () => {
        if (spinFrom >= 0) {
            const us = Math.round((lastRead - spinFrom) * 1000);
            if (us > Atomics.load(ctl, LONGEST_SPIN)) {
                Atomics.store(ctl, LONGEST_SPIN, us);
            }
        }
        spinFrom = -1;
    };
    return {
        answerText: '',
        call(op, arg) {
            endSpin();
            Atomics.store(ctl, OP, op);
            Atomics.store(ctl, ARG, arg);
            const n = (Atomics.load(ctl, REQUEST) + 1) | 0;
            Atomics.store(ctl, REQUEST, n);
            Atomics.notify(ctl, REQUEST);
            if (kick) {
                kick();
            }
            const deadline = performance.now() + ANSWER_TIMEOUT_MS;
            for (let seen = Atomics.load(ctl, ANSWERED); seen !== n; seen = Atomics.load(ctl, ANSWERED)) {
                const left = deadline - performance.now();
                if (left <= 0) {
                    this.answerText = 'the page did not answer';
                    return Fail.NO_ANSWER;
                }
                Atomics.wait(ctl, ANSWERED, seen, left);
            }
            const length = Atomics.load(ctl, TEXT_LENGTH);
            // slice() copies out of the shared memory, which TextDecoder refuses.
            this.answerText = length > 0 ? decoder.decode(bytes.slice(0, length)) : '';
            return Atomics.load(ctl, RESULT);
        },
        nowUs() {
            Atomics.add(ctl, CLOCK_READS, 1);
            const now = performance.now();
            if (spinFrom < 0 || now - lastRead > SPIN_GAP_MS) {
                endSpin();
                spinFrom = now;
            }
            lastRead = now;
            return now * 1000;
        },
        sleepUs(us) {
            endSpin();
            Atomics.add(ctl, SLEEPS, 1);
            Atomics.wait(ctl, SLEEP, 0, us / 1000);
        },
    };
}

function hex4(v) {
    return v.toString(16).padStart(4, '0');
}

// Why open() failed, from the DOMException Web Serial rejects with.
function openFailure(error) {
    switch (error && error.name) {
    case 'NetworkError': // "Failed to open serial port.": another program or tab has it
    case 'InvalidStateError': // open already, by another part of this page
        return Fail.HELD;
    case 'SecurityError':
    case 'NotAllowedError':
        return Fail.REFUSED;
    case 'NotFoundError':
        return Fail.VANISHED;
    default:
        return Fail.OTHER;
    }
}

// The half that holds the ports: answers the worker's calls on `ports` (COM1 first), any objects
// with the SerialPort interface. A rejected call or a `disconnect` loses the port until it is
// given again (use()).
// How long the server looks for the worker's next call before it parks.
const SPIN_MS = 0.1;

export class PortServer {
    constructor(sab, { onCall } = {}) {
        this.ctl = new Int32Array(sab, 0, WORDS);
        this.bytes = new Uint8Array(sab, TEXT_OFFSET, TEXT_BYTES);
        this.ports = [];
        this.state = new Map(); // port -> {open, lost}
        this.onCall = onCall || null; // (op, arg, port) before each call: tests and the page's log
        this.seen = Atomics.load(this.ctl, REQUEST);
        this.wake = null;
        this.stopped = false;
        this.useWaitAsync = typeof Atomics.waitAsync === 'function';
    }

    // Makes the port one of ours (or fresh again after a loss); its COM index, 0 for COM1.
    use(port) {
        let i = this.ports.indexOf(port);
        if (i < 0) {
            this.ports.push(port);
            i = this.ports.length - 1;
            const lose = () => this.lose(port);
            if (typeof port.addEventListener === 'function') {
                port.addEventListener('disconnect', lose);
            }
        }
        const s = this.state.get(port);
        if (!s || s.lost) {
            this.state.set(port, { open: false, lost: false });
        }
        return i;
    }

    lose(port) {
        const s = this.state.get(port);
        if (!s || s.lost) {
            return;
        }
        s.lost = true;
        if (s.open) {
            s.open = false;
            Promise.resolve().then(() => port.close()).catch(() => {});
        }
    }

    // For a server without Atomics.waitAsync: the worker's message that a call is waiting.
    poke() {
        if (this.wake) {
            const w = this.wake;
            this.wake = null;
            w();
        }
    }

    // Every port given back, as a core that is gone leaves them.
    async closeAll() {
        for (const [port, s] of this.state) {
            if (s.open) {
                s.open = false;
                try {
                    await port.close();
                } catch (e) {
                    // Gone already: nothing is held.
                }
            }
        }
        this.current = null;
    }

    stop() {
        this.stopped = true;
        Atomics.notify(this.ctl, REQUEST);
        this.poke();
    }

    async nextCall() {
        // The worker's next call follows its answer within microseconds while an action runs: a
        // short look before parking saves the two wake-ups of a park; the page is held no longer.
        const until = performance.now() + SPIN_MS;
        while (Atomics.load(this.ctl, REQUEST) === this.seen && performance.now() < until) {
        }
        while (!this.stopped && Atomics.load(this.ctl, REQUEST) === this.seen) {
            if (this.useWaitAsync) {
                const w = Atomics.waitAsync(this.ctl, REQUEST, this.seen);
                if (w.async) {
                    await w.value;
                }
            } else {
                await new Promise((resolve) => {
                    this.wake = resolve;
                    if (Atomics.load(this.ctl, REQUEST) !== this.seen) {
                        this.poke();
                    }
                });
            }
        }
        this.seen = Atomics.load(this.ctl, REQUEST);
    }

    async serve() {
        for (;;) {
            await this.nextCall();
            if (this.stopped) {
                return;
            }
            const op = Atomics.load(this.ctl, OP);
            const arg = Atomics.load(this.ctl, ARG);
            let result;
            let text = '';
            try {
                [result, text] = await this.answer(op, arg);
            } catch (e) {
                result = Fail.LOST;
                text = String(e && e.message);
            }
            const encoded = encoder.encode(text).subarray(0, TEXT_BYTES);
            this.bytes.set(encoded);
            Atomics.store(this.ctl, TEXT_LENGTH, encoded.length);
            Atomics.store(this.ctl, RESULT, result);
            Atomics.store(this.ctl, ANSWERED, this.seen);
            Atomics.notify(this.ctl, ANSWERED);
        }
    }

    async answer(op, arg) {
        if (op === Op.PORTS) {
            const lines = this.ports.map((p) => {
                const info = (typeof p.getInfo === 'function' && p.getInfo()) || {};
                return info.usbVendorId === undefined
                    ? '-'
                    : `${hex4(info.usbVendorId)} ${hex4(info.usbProductId || 0)}`;
            });
            return [0, lines.join('\n')];
        }
        if (op === Op.OPEN) {
            const port = this.ports[arg];
            this.current = port || null;
            if (this.onCall) {
                this.onCall(op, arg, port);
            }
            const s = port && this.state.get(port);
            if (!port || s.lost) {
                return [Fail.VANISHED, 'gone'];
            }
            try {
                await port.open({ baudRate: 9600 });
            } catch (e) {
                return [openFailure(e), `${e && e.name}: ${e && e.message}`];
            }
            if (s.lost) {
                // It went while it opened.
                return [Fail.VANISHED, 'gone'];
            }
            s.open = true;
            return [0, ''];
        }
        const port = this.current;
        const s = port && this.state.get(port);
        if (this.onCall) {
            this.onCall(op, arg, port);
        }
        if (op === Op.CLOSE) {
            if (s && s.open) {
                s.open = false;
                try {
                    await port.close();
                } catch (e) {
                    // Closed or gone already: nothing is held either way.
                }
            }
            return [0, ''];
        }
        if (!s || !s.open || s.lost) {
            return [Fail.LOST, 'the port is not open'];
        }
        try {
            if (op === Op.STATUS) {
                const signals = await port.getSignals();
                if (s.lost) {
                    return [Fail.LOST, 'disconnected'];
                }
                return [(signals.clearToSend ? 0x10 : 0) | (signals.dataSetReady ? 0x20 : 0), ''];
            }
            const on = arg !== 0;
            if (op === Op.RTS) {
                await port.setSignals({ requestToSend: on });
            } else if (op === Op.DTR) {
                await port.setSignals({ dataTerminalReady: on });
            } else if (op === Op.BREAK) {
                await port.setSignals({ break: on });
            } else {
                return [Fail.OTHER, `unknown call ${op}`];
            }
        } catch (e) {
            this.lose(port);
            return [Fail.LOST, `${e && e.name}: ${e && e.message}`];
        }
        if (s.lost) {
            return [Fail.LOST, 'disconnected'];
        }
        return [0, ''];
    }
}
