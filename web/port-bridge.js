// The shared block between the worker that runs the core and the context that holds the port.
// The worker writes one call, wakes the server and blocks in Atomics.wait until the answer is
// written: the core never returns to its event loop mid-action, so nothing can re-enter it.
// The server makes the Web Serial call (one line per setSignals: Chromium orders the lines of
// one call differently per system) and writes the answer. Calls are served strictly in order.
// A port the core lets send lines ahead posts its line changes to a ring instead and goes on: the
// server makes each call without awaiting the last (Web Serial keeps their order), and the next
// call that needs an answer (a status, a drain) waits for every change before it. The first
// change that fails fails that answer, and once it is known nothing more reaches the port (a
// failure already back is heard before the next call goes).

export const Op = { OPEN: 1, CLOSE: 2, RTS: 3, DTR: 4, BREAK: 5, STATUS: 6, PORTS: 7, DRAIN: 8 };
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
const BELL = 10; // bumped by every call and every change posted: what the server waits on
const HEAD = 11; // line changes posted to the ring
const TAIL = 12; // line changes the server has taken from it
const QUEUE_FAILED = 13; // non-zero once a posted change failed, until the next open
const AWAITED = 14; // calls the worker waited for
const MOST_IN_FLIGHT = 15; // the most changes sent ahead that were under way at once
const WORDS = 16;
const TEXT_OFFSET = WORDS * 4;
const TEXT_BYTES = 8192;
// Changes posted and not yet taken by the server; a power of two. A worker further ahead waits
// for the server to take some.
const RING = 256;
const RING_OFFSET = TEXT_OFFSET + TEXT_BYTES;
// A page that has not answered by then is taken as gone; the call fails as a lost port.
const ANSWER_TIMEOUT_MS = 10000;
// Clock reads further apart than this are work between them, not a wait spun out.
const SPIN_GAP_MS = 0.05;

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export function createBridgeBuffer() {
    return new SharedArrayBuffer(RING_OFFSET + RING * 4);
}

export function bridgeCounters(sab) {
    const ctl = new Int32Array(sab, 0, WORDS);
    return {
        clockReads: Atomics.load(ctl, CLOCK_READS),
        sleeps: Atomics.load(ctl, SLEEPS),
        longestSpinUs: Atomics.load(ctl, LONGEST_SPIN),
        awaited: Atomics.load(ctl, AWAITED),
        sentAhead: Atomics.load(ctl, HEAD),
        mostInFlight: Atomics.load(ctl, MOST_IN_FLIGHT),
    };
}

// The worker's half: what src/web/web_port.cpp calls (Module.korvaldBridge). `kick` wakes a
// server that cannot wait on the block (no Atomics.waitAsync): one message per call.
// `sendAhead: false` makes every posted change a call waited for, as a port that may not send
// ahead makes them (for measuring what sending ahead gains).
export function workerBridge(sab, kick, { sendAhead = true } = {}) {
    const ctl = new Int32Array(sab, 0, WORDS);
    const bytes = new Uint8Array(sab, TEXT_OFFSET, TEXT_BYTES);
    const ring = new Int32Array(sab, RING_OFFSET, RING);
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
    const wakeServer = () => {
        Atomics.add(ctl, BELL, 1);
        Atomics.notify(ctl, BELL);
        if (kick) {
            kick();
        }
    };
    return {
        answerText: '',
        call(op, arg) {
            endSpin();
            Atomics.add(ctl, AWAITED, 1);
            Atomics.store(ctl, OP, op);
            Atomics.store(ctl, ARG, arg);
            const n = (Atomics.load(ctl, REQUEST) + 1) | 0;
            Atomics.store(ctl, REQUEST, n);
            wakeServer();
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
        // A line change sent without waiting for it: 0, or a failure already known (a change
        // before it failed: a DRAIN call tells why), or NO_ANSWER when the page stopped taking
        // them (answerText says so).
        post(op, arg) {
            if (!sendAhead) {
                return this.call(op, arg);
            }
            endSpin();
            if (Atomics.load(ctl, QUEUE_FAILED) !== 0) {
                this.answerText = '';
                return Fail.LOST;
            }
            const head = Atomics.load(ctl, HEAD);
            const deadline = performance.now() + ANSWER_TIMEOUT_MS;
            for (let tail = Atomics.load(ctl, TAIL); head - tail >= RING; tail = Atomics.load(ctl, TAIL)) {
                const left = deadline - performance.now();
                if (left <= 0) {
                    this.answerText = 'the page did not answer';
                    return Fail.NO_ANSWER;
                }
                Atomics.wait(ctl, TAIL, tail, left);
            }
            ring[head & (RING - 1)] = op | (arg << 8);
            Atomics.store(ctl, HEAD, (head + 1) | 0);
            wakeServer();
            return 0;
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

// A turn of the event loop: whatever a settled port call has to say is heard before the next.
const nextTask = typeof setImmediate === 'function'
    ? () => new Promise((resolve) => setImmediate(resolve))
    : (() => {
        const channel = new MessageChannel();
        const waiting = [];
        channel.port1.onmessage = () => waiting.shift()();
        return () => new Promise((resolve) => {
            waiting.push(resolve);
            channel.port2.postMessage(0);
        });
    })();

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
        this.ring = new Int32Array(sab, RING_OFFSET, RING);
        // (op, arg, port, sentAhead) before each call: tests and the page's log
        this.onCall = onCall || null;
        this.seen = Atomics.load(this.ctl, REQUEST);
        this.bell = Atomics.load(this.ctl, BELL);
        this.tail = Atomics.load(this.ctl, TAIL);
        this.inFlight = new Set(); // the changes sent ahead not settled yet
        this.aheadFailure = null; // [result, text] of the first that failed, until the next open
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
        Atomics.notify(this.ctl, BELL);
        this.poke();
    }

    // Until the worker has posted something since the last look.
    async nextPost() {
        // The worker's next call follows its answer within microseconds while an action runs: a
        // short look before parking saves the two wake-ups of a park; the page is held no longer.
        const until = performance.now() + SPIN_MS;
        while (Atomics.load(this.ctl, BELL) === this.bell && performance.now() < until) {
        }
        while (!this.stopped && Atomics.load(this.ctl, BELL) === this.bell) {
            if (this.useWaitAsync) {
                const w = Atomics.waitAsync(this.ctl, BELL, this.bell);
                if (w.async) {
                    await w.value;
                }
            } else {
                await new Promise((resolve) => {
                    this.wake = resolve;
                    if (Atomics.load(this.ctl, BELL) !== this.bell) {
                        this.poke();
                    }
                });
            }
        }
        this.bell = Atomics.load(this.ctl, BELL);
    }

    async serve() {
        for (;;) {
            await this.nextPost();
            if (this.stopped) {
                return;
            }
            // A call is read before the ring: the worker posted every change before it first.
            const request = Atomics.load(this.ctl, REQUEST);
            const head = Atomics.load(this.ctl, HEAD);
            while (this.tail !== head) {
                const entry = this.ring[this.tail & (RING - 1)];
                this.tail = (this.tail + 1) | 0;
                Atomics.store(this.ctl, TAIL, this.tail);
                Atomics.notify(this.ctl, TAIL);
                await this.sendAhead(entry & 0xff, entry >> 8);
            }
            if (request === this.seen) {
                continue;
            }
            this.seen = request;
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

    // The first failure of a change sent ahead: every later answer on the port says it.
    failAhead(result, text) {
        if (!this.aheadFailure) {
            this.aheadFailure = [result, text];
            Atomics.store(this.ctl, QUEUE_FAILED, 1);
        }
    }

    // Until every change sent ahead has settled; its failure, or null.
    async settleAhead() {
        while (this.inFlight.size > 0) {
            await Promise.all(this.inFlight);
        }
        return this.aheadFailure;
    }

    // One line change from the ring, made without awaiting it.
    async sendAhead(op, arg) {
        if (this.inFlight.size > 0) {
            // A change that failed at once (a port already gone) is heard before the next goes.
            await nextTask();
        }
        if (this.aheadFailure) {
            return;
        }
        const port = this.current;
        const s = port && this.state.get(port);
        if (this.onCall) {
            this.onCall(op, arg, port, true);
        }
        if (!s || !s.open || s.lost) {
            this.failAhead(Fail.LOST, 'the port is not open');
            return;
        }
        const on = arg !== 0;
        let call;
        try {
            call = port.setSignals(op === Op.RTS ? { requestToSend: on }
                : op === Op.DTR ? { dataTerminalReady: on } : { break: on });
        } catch (e) {
            call = Promise.reject(e);
        }
        const settled = Promise.resolve(call).then(() => {
            if (s.lost) {
                this.failAhead(Fail.LOST, 'disconnected');
            }
        }, (e) => {
            this.lose(port);
            this.failAhead(Fail.LOST, `${e && e.name}: ${e && e.message}`);
        }).finally(() => this.inFlight.delete(settled));
        this.inFlight.add(settled);
        if (this.inFlight.size > Atomics.load(this.ctl, MOST_IN_FLIGHT)) {
            Atomics.store(this.ctl, MOST_IN_FLIGHT, this.inFlight.size);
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
            // Whatever an earlier port left under way is its own.
            if (this.inFlight.size > 0) {
                await this.settleAhead();
            }
            this.aheadFailure = null;
            Atomics.store(this.ctl, QUEUE_FAILED, 0);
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
        // A drain asks nothing of the port.
        if (this.onCall && op !== Op.DRAIN) {
            this.onCall(op, arg, port);
        }
        if (op === Op.STATUS && this.inFlight.size > 0) {
            return this.statusAfterAhead(port, s);
        }
        const failure = this.inFlight.size > 0 ? await this.settleAhead() : this.aheadFailure;
        if (op === Op.DRAIN) {
            return failure || [0, ''];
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
        if (failure) {
            return failure;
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

    // A status asked while changes are under way: asked at once (the port answers it after
    // them), answered once they have all settled; the first of them that failed fails it.
    async statusAfterAhead(port, s) {
        await nextTask();
        if (this.aheadFailure) {
            return this.aheadFailure;
        }
        if (!s || !s.open || s.lost) {
            return [Fail.LOST, 'the port is not open'];
        }
        let asked;
        try {
            asked = Promise.resolve(port.getSignals());
        } catch (e) {
            asked = Promise.reject(e);
        }
        let signals = null;
        let error = null;
        try {
            signals = await asked;
        } catch (e) {
            error = e;
        }
        const failure = await this.settleAhead();
        if (failure) {
            return failure;
        }
        if (error) {
            this.lose(port);
            return [Fail.LOST, `${error && error.name}: ${error && error.message}`];
        }
        if (s.lost) {
            return [Fail.LOST, 'disconnected'];
        }
        return [(signals.clearToSend ? 0x10 : 0) | (signals.dataSetReady ? 0x20 : 0), ''];
    }
}
