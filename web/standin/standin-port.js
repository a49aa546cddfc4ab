// A stand-in for a Web Serial SerialPort with the adapter and controller behind it: the desktop's
// simulation (sim/, compiled to wasm) with the USB chip classes' costs as `--sim-adapter` gives
// them. Works in node (tests, benchmarks) and in a page or worker; needs SharedArrayBuffer (a
// cross-origin isolated page) and Atomics.waitAsync (or falls back to a message per call).
//
//   const port = await createStandInPort({ chip: 'ftdi', lineChangeMs: 1, pollMs: 0,
//                                          preset: 'default', memory: image });
//
// options: chip 'native' | 'ftdi' | 'cp210x' | 'ch341' | 'pl2303' | 'ch341-pulse' | 'cdc_acm'
//   (default 'native'); lineChangeMs, pollMs (default: the desktop's typical figures for the
//   class); preset 'default' | 'blank' | 'type2' (the controller's EEPROM); memory: an image to
//   load over it (the EEPROM's 256 cells, optionally followed by the 16 KiB program memory);
//   heldByOtherProgram: open() fails as when another program has the port; roundTripMs (default
//   0): the browser's own hop to the device and back, added to each open, close, setSignals and
//   getSignals call (half on the way there, half back) beside the chip's cost. Calls in flight
//   overlap in it; the chip still serves one at a time, in the order the calls were made.
//
// The SerialPort interface as Chromium has it: open(options), close(), forget(),
// setSignals({dataTerminalReady, requestToSend, break}), getSignals(), getInfo(), readable and
// writable (null: the adapter carries no data), connected, the `disconnect` event and
// ondisconnect (onconnect exists and never fires). Each signal given to setSignals is a line call
// of its own, in the order DTR, RTS, break, as the desktop's SerialLines makes them; each costs
// the chip's line-change time and the controller sees it when the call ends. getSignals is one
// status query. A promise resolves when the chip's cost has passed.
//
// Test hooks (all return promises, served in order with the port's own calls):
//   loseAfter(n)              n more line calls go through; at the next one the port vanishes:
//                             that call rejects and `disconnect` fires
//   unplug()                  the port vanishes now
//   holdByOtherProgram(on)    open() fails with NetworkError while on
//   readEeprom(), writeEeprom(bytes, offset = 0)
//   readProgramMemory(), writeProgramMemory(bytes, offset = 0)
//   applyPreset(name)
//   setController('present' | 'absent' | 'echo')
//   setAdapter('present' | 'absent' | 'dsr-stuck')
//   counters()                {lineChanges, statusQueries, resetChanges, restarts,
//                             bytesExchanged, inSetupMode} since the stand-in was made
//   chipModel()               the C++ ChipModel's figures: {driver, lineChangeMs, statusQueryMs,
//                             pollMs, breakPulseMs, ctsAlwaysOn, accessMs}
//   lastCallMs()              how long the USB side spent on the last line or status call
//   dispose()                 ends the USB side (forget() does too)

// The control block shared with usb-side.js.
// DONE: the chip is done with the call; ANSWERED: its answer is back (after the hop back).
export const ctl = { REQUEST: 0, DONE: 1, OP: 2, ARG0: 3, ARG1: 4, RESULT: 5, ANSWERED: 6, WORDS: 8 };
// ISSUED: when the page made the call (performance.timeOrigin + performance.now(), ms).
export const F64_OFFSET = { ARG: 0, TIME: 1, RESULTS: 2, ISSUED: 8, WORDS: 10 };
export const DATA_OFFSET = ctl.WORDS * 4 + F64_OFFSET.WORDS * 8;
export const DATA_BYTES = 16 * 1024;
export const Op = {
    QUIT: 1, OPEN: 2, CLOSE: 3, SET_LINES: 4, STATUS: 5, LOSE_AFTER: 6, ADAPTER: 7,
    CONTROLLER: 8, COUNTERS: 9, CHIP: 10, READ_MEMORY: 11, WRITE_MEMORY: 12, PRESET: 13,
};
// As the C API numbers the lines.
export const Line = { RTS: 0, DTR: 1, BREAK: 2 };

// How long the page looks for the USB side's answer before it waits for it in its event loop.
const ANSWER_LOOK_MS = 0.05;

export const chips = ['native', 'ftdi', 'cp210x', 'ch341', 'pl2303', 'ch341-pulse', 'cdc_acm'];

// What a chip of each class reports over USB; the native port is a built-in one.
const usbIds = {
    native: null,
    ftdi: { usbVendorId: 0x0403, usbProductId: 0x6001 }, // FT232R
    cp210x: { usbVendorId: 0x10c4, usbProductId: 0xea60 }, // CP2102
    ch341: { usbVendorId: 0x1a86, usbProductId: 0x7523 }, // CH340
    'ch341-pulse': { usbVendorId: 0x1a86, usbProductId: 0x7523 },
    pl2303: { usbVendorId: 0x067b, usbProductId: 0x2303 },
    cdc_acm: { usbVendorId: 0x0483, usbProductId: 0x5740 }, // an STM32 virtual COM port
};

const isNode = typeof process === 'object' && typeof process.versions?.node === 'string';

function domError(name, message) {
    return new DOMException(message, name);
}

async function loadFile(url) {
    if (isNode) {
        const { readFile } = await import('node:fs/promises');
        return new Uint8Array(await readFile(url));
    }
    const r = await fetch(url);
    if (!r.ok) {
        throw new Error(`${url}: ${r.status}`);
    }
    return new Uint8Array(await r.arrayBuffer());
}

// One request at a time through the shared block; answered by the USB side.
class Channel {
    constructor(sab, worker, byMessage, roundTripMs = 0) {
        this.view = new Int32Array(sab, 0, ctl.WORDS);
        this.f64 = new Float64Array(sab, ctl.WORDS * 4, F64_OFFSET.WORDS);
        this.data = new Uint8Array(sab, DATA_OFFSET, DATA_BYTES);
        this.worker = worker;
        this.seq = 0;
        this.tail = Promise.resolve();
        this.done = false;
        this.roundTripMs = roundTripMs;
        this.waits = 0; // waits under way: node keeps running while there are any
        // Without Atomics.waitAsync the USB side says each answer in a message.
        this.waiters = byMessage ? new Map() : null;
        this.answerWaiters = byMessage ? new Map() : null;
        this.lastAnswered = 0;
        if (byMessage) {
            worker.addEventListener('message', (e) => {
                const w = this.waiters.get(e.data?.done);
                if (w) {
                    this.waiters.delete(e.data.done);
                    w();
                }
                if (e.data?.answered !== undefined) {
                    this.lastAnswered = e.data.answered;
                    for (const [seq, resolve] of this.answerWaiters) {
                        if (seq <= this.lastAnswered) {
                            this.answerWaiters.delete(seq);
                            resolve();
                        }
                    }
                }
            });
        }
    }

    // A pending wait does not keep node running by itself; calls in flight wait side by side.
    hold() {
        if (this.waits++ === 0) {
            this.worker.ref?.();
        }
    }

    release() {
        if (--this.waits === 0) {
            this.worker.unref?.();
        }
    }

    // Until the answer of call `seq` is back from its hop.
    async answered(seq) {
        this.hold();
        try {
            if (this.answerWaiters) {
                if (this.lastAnswered < seq) {
                    await new Promise((resolve) => this.answerWaiters.set(seq, resolve));
                }
                return;
            }
            const { view } = this;
            for (let a = Atomics.load(view, ctl.ANSWERED); a < seq; a = Atomics.load(view, ctl.ANSWERED)) {
                const w = Atomics.waitAsync(view, ctl.ANSWERED, a);
                if (w.async) {
                    await w.value;
                }
            }
        } finally {
            this.release();
        }
    }

    // fill(view, f64, data) writes the arguments; read(result) takes the answer before the next
    // request can overwrite it. A call through the browser (`hop`) takes the round trip too: the
    // next call goes to the chip while this one's answer is on its way back.
    call(op, fill, read = (r) => r, hop = false) {
        const issued = hop && this.roundTripMs > 0 ? performance.timeOrigin + performance.now() : 0;
        const run = async () => {
            if (this.done) {
                throw domError('InvalidStateError', 'The stand-in has been disposed of.');
            }
            const { view } = this;
            view[ctl.OP] = op;
            view[ctl.ARG0] = 0;
            view[ctl.ARG1] = 0;
            fill?.(view, this.f64, this.data);
            this.f64[F64_OFFSET.ISSUED] = issued;
            const seq = ++this.seq;
            this.hold();
            try {
                if (this.waiters) {
                    const answered = new Promise((resolve) => this.waiters.set(seq, resolve));
                    Atomics.store(view, ctl.REQUEST, seq);
                    Atomics.notify(view, ctl.REQUEST);
                    await answered;
                } else {
                    Atomics.store(view, ctl.REQUEST, seq);
                    Atomics.notify(view, ctl.REQUEST);
                    // A call without a chip cost is answered within microseconds; a short look
                    // spares the event loop's round, never longer than a call of a real chip.
                    const until = performance.now() + ANSWER_LOOK_MS;
                    while (Atomics.load(view, ctl.DONE) !== seq && performance.now() < until) {
                    }
                    const w = Atomics.waitAsync(view, ctl.DONE, seq - 1);
                    if (w.async) {
                        await w.value;
                    }
                }
            } finally {
                this.release();
            }
            return { value: read(view[ctl.RESULT]), seq };
        };
        const p = this.tail.then(run);
        this.tail = p.catch(() => {});
        if (!issued) {
            return p.then((r) => r.value);
        }
        return p.then(async ({ value, seq }) => {
            await this.answered(seq);
            return value;
        });
    }

    async quit() {
        if (this.done) {
            return;
        }
        await this.call(Op.QUIT);
        this.done = true;
        if (isNode) {
            await this.worker.terminate();
        } else {
            this.worker.terminate();
        }
    }
}

const adapterStates = { present: 0, absent: 1, 'dsr-stuck': 2 };
const controllerModes = { present: 0, absent: 1, echo: 2 };
const MEMORY = { eeprom: 0, program: 1 };

class StandInPort extends EventTarget {
    #ch;
    #chip;
    #state = 'closed'; // 'opening', 'open', 'closing'
    #gone = false; // the device has vanished
    #held;
    #ondisconnect = null;
    #onconnect = null;

    constructor(channel, chip, held) {
        super();
        this.#ch = channel;
        this.#chip = chip;
        this.#held = held;
    }

    get readable() {
        return null;
    }

    get writable() {
        return null;
    }

    get connected() {
        return !this.#gone;
    }

    get ondisconnect() {
        return this.#ondisconnect;
    }

    set ondisconnect(f) {
        if (this.#ondisconnect) {
            this.removeEventListener('disconnect', this.#ondisconnect);
        }
        this.#ondisconnect = typeof f === 'function' ? f : null;
        if (this.#ondisconnect) {
            this.addEventListener('disconnect', this.#ondisconnect);
        }
    }

    get onconnect() {
        return this.#onconnect;
    }

    set onconnect(f) {
        if (this.#onconnect) {
            this.removeEventListener('connect', this.#onconnect);
        }
        this.#onconnect = typeof f === 'function' ? f : null;
        if (this.#onconnect) {
            this.addEventListener('connect', this.#onconnect);
        }
    }

    getInfo() {
        const ids = usbIds[this.#chip];
        return ids ? { ...ids } : {};
    }

    async open(options) {
        if (options === undefined || options === null || options.baudRate === undefined) {
            throw new TypeError(
                "Failed to execute 'open' on 'SerialPort': Failed to read the 'baudRate' " +
                    "property from 'SerialOptions': Required member is undefined.");
        }
        if (this.#state === 'opening') {
            throw domError('InvalidStateError', 'A call to open() is already in progress.');
        }
        if (this.#state !== 'closed') {
            throw domError('InvalidStateError', 'The port is already open.');
        }
        const o = { dataBits: 8, stopBits: 1, bufferSize: 255, ...options };
        if (!(Number(o.baudRate) > 0)) {
            throw new TypeError('Requested baud rate must be greater than zero.');
        }
        if (o.dataBits !== 7 && o.dataBits !== 8) {
            throw new TypeError('Requested number of data bits must be 7 or 8.');
        }
        if (o.stopBits !== 1 && o.stopBits !== 2) {
            throw new TypeError('Requested number of stop bits must be 1 or 2.');
        }
        if (!(o.bufferSize > 0)) {
            throw new TypeError(
                `Requested buffer size (${o.bufferSize} bytes) must be greater than zero.`);
        }
        this.#state = 'opening';
        try {
            const ok = !this.#gone && !this.#held && (await this.#ch.call(Op.OPEN, null, undefined, true)) === 1;
            if (!ok) {
                throw domError('NetworkError', 'Failed to open serial port.');
            }
            this.#state = 'open';
        } finally {
            if (this.#state === 'opening') {
                this.#state = 'closed';
            }
        }
    }

    async close() {
        if (this.#state === 'closing') {
            throw domError('InvalidStateError', 'A call to close() is already in progress.');
        }
        if (this.#state !== 'open') {
            throw domError('InvalidStateError', 'The port is already closed.');
        }
        this.#state = 'closing';
        try {
            await this.#ch.call(Op.CLOSE, null, undefined, true);
        } finally {
            this.#state = 'closed';
        }
    }

    async forget() {
        if (this.#state === 'open') {
            await this.#ch.call(Op.CLOSE, null, undefined, true);
        }
        this.#state = 'closed';
        this.#gone = true;
        await this.#ch.quit();
    }

    async setSignals(signals = {}) {
        if (this.#state !== 'open') {
            throw domError('InvalidStateError', 'The port is closed.');
        }
        const s = signals ?? {};
        const given = [
            [Line.DTR, s.dataTerminalReady],
            [Line.RTS, s.requestToSend],
            [Line.BREAK, s.break],
        ].filter(([, v]) => v !== undefined);
        if (given.length === 0) {
            throw new TypeError('Signals dictionary must contain at least one member.');
        }
        let mask = 0;
        let on = 0;
        for (const [line, v] of given) {
            mask |= 1 << line;
            on |= (v ? 1 : 0) << line;
        }
        const ok = await this.#ch.call(Op.SET_LINES, (view) => {
            view[ctl.ARG0] = mask;
            view[ctl.ARG1] = on;
        }, undefined, true);
        if (ok !== 1) {
            this.#vanish();
            throw domError('NetworkError', 'The device has been lost.');
        }
    }

    async getSignals() {
        if (this.#state !== 'open') {
            throw domError('InvalidStateError', 'The port is closed.');
        }
        const s = await this.#ch.call(Op.STATUS, null, undefined, true);
        if (s < 0) {
            this.#vanish();
            throw domError('NetworkError', 'The device has been lost.');
        }
        return {
            dataCarrierDetect: false,
            clearToSend: (s & 1) !== 0,
            ringIndicator: false,
            dataSetReady: (s & 2) !== 0,
        };
    }

    // The device is gone: the connection with it closes and the page is told.
    #vanish() {
        if (this.#gone) {
            return;
        }
        this.#gone = true;
        if (this.#state !== 'opening') {
            this.#state = 'closed';
        }
        this.dispatchEvent(new Event('disconnect', { bubbles: true }));
    }

    // ---- test hooks ----

    loseAfter(calls) {
        if (!(calls >= 0)) {
            return Promise.reject(new RangeError('loseAfter needs a count of 0 or more'));
        }
        return this.#ch.call(Op.LOSE_AFTER, (v, f64) => {
            f64[F64_OFFSET.ARG] = Math.floor(calls);
        }).then(() => undefined);
    }

    async unplug() {
        await this.#ch.call(Op.LOSE_AFTER, (v, f64) => {
            f64[F64_OFFSET.ARG] = 0;
        });
        this.#vanish();
    }

    async holdByOtherProgram(on = true) {
        this.#held = Boolean(on);
    }

    async #readMemory(which) {
        return this.#ch.call(Op.READ_MEMORY, (v) => {
            v[ctl.ARG0] = which;
        }, (size) => this.#ch.data.slice(0, size));
    }

    async #writeMemory(which, bytes, offset) {
        const b = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
        if (b.length > DATA_BYTES) {
            throw new RangeError('more bytes than the memory holds');
        }
        const ok = await this.#ch.call(Op.WRITE_MEMORY, (v, f64, data) => {
            v[ctl.ARG0] = which;
            v[ctl.ARG1] = offset;
            f64[F64_OFFSET.ARG] = b.length;
            data.set(b);
        });
        if (ok !== 1) {
            throw new RangeError('the bytes do not fit the memory at that offset');
        }
    }

    readEeprom() {
        return this.#readMemory(MEMORY.eeprom);
    }

    writeEeprom(bytes, offset = 0) {
        return this.#writeMemory(MEMORY.eeprom, bytes, offset);
    }

    readProgramMemory() {
        return this.#readMemory(MEMORY.program);
    }

    writeProgramMemory(bytes, offset = 0) {
        return this.#writeMemory(MEMORY.program, bytes, offset);
    }

    async applyPreset(name) {
        const ok = await this.#ch.call(Op.PRESET, (v, f64, data) => {
            new TextEncoder().encodeInto(`${name}\0`, data);
        });
        if (ok !== 1) {
            throw new RangeError(`unknown preset ${name}`);
        }
    }

    async setController(mode) {
        if (!(mode in controllerModes)) {
            throw new RangeError(`unknown controller mode ${mode}`);
        }
        await this.#ch.call(Op.CONTROLLER, (v) => {
            v[ctl.ARG0] = controllerModes[mode];
        });
    }

    async setAdapter(state) {
        if (!(state in adapterStates)) {
            throw new RangeError(`unknown adapter state ${state}`);
        }
        await this.#ch.call(Op.ADAPTER, (v) => {
            v[ctl.ARG0] = adapterStates[state];
        });
    }

    counters() {
        return this.#ch.call(Op.COUNTERS, null, () => {
            const r = this.#ch.f64.slice(F64_OFFSET.RESULTS, F64_OFFSET.RESULTS + 6);
            return {
                lineChanges: r[0],
                statusQueries: r[1],
                resetChanges: r[2],
                restarts: r[3],
                bytesExchanged: r[4],
                inSetupMode: r[5] === 1,
            };
        });
    }

    chipModel() {
        return this.#ch.call(Op.CHIP, null, () => {
            const r = this.#ch.f64.slice(F64_OFFSET.RESULTS, F64_OFFSET.RESULTS + 6);
            const d = this.#ch.data;
            return {
                driver: new TextDecoder().decode(d.slice(0, d.indexOf(0))),
                lineChangeMs: r[0],
                statusQueryMs: r[1],
                pollMs: r[2],
                breakPulseMs: r[3],
                ctsAlwaysOn: r[4] === 1,
                accessMs: r[5],
            };
        });
    }

    lastCallMs() {
        return this.#ch.f64[F64_OFFSET.TIME];
    }

    dispose() {
        this.#gone = true;
        this.#state = 'closed';
        return this.#ch.quit();
    }
}

export async function createStandInPort(options = {}) {
    const chip = options.chip ?? 'native';
    if (!chips.includes(chip)) {
        throw new RangeError(`unknown chip ${chip}`);
    }
    const roundTripMs = options.roundTripMs ?? 0;
    if (!(typeof roundTripMs === 'number' && roundTripMs >= 0 && roundTripMs <= 1000)) {
        throw new RangeError('roundTripMs is milliseconds from 0 to 1000');
    }
    const times = [options.lineChangeMs, options.pollMs];
    for (const t of times) {
        if (t !== undefined && !(typeof t === 'number' && t >= 0 && t <= 60000)) {
            throw new RangeError('lineChangeMs and pollMs are milliseconds from 0 to 60000');
        }
    }
    // The desktop's own form, so a missing time is its typical one.
    let choice = chip;
    if (options.lineChangeMs !== undefined || options.pollMs !== undefined) {
        choice += `:${options.lineChangeMs ?? ''}`;
        if (options.pollMs !== undefined) {
            choice += `:${options.pollMs}`;
        }
    }
    if (options.lineChangeMs === undefined && options.pollMs !== undefined) {
        throw new RangeError('pollMs needs lineChangeMs');
    }
    const preset = options.preset ?? 'default';
    const base = options.baseUrl ?? new URL('./', import.meta.url);
    const glueUrl = new URL('korvald-standin.core.js', base);
    const [glue, wasm] = await Promise.all([
        loadFile(glueUrl), loadFile(new URL('korvald-standin.core.wasm', base)),
    ]);
    const sab = new SharedArrayBuffer(DATA_OFFSET + DATA_BYTES);
    const byMessage = typeof Atomics.waitAsync !== 'function';
    const init = {
        sab, glueUrl: glueUrl.href, glueText: new TextDecoder().decode(glue), wasm, choice,
        preset, byMessage, roundTripMs,
    };
    const workerUrl = new URL('usb-side.js', import.meta.url);
    let worker;
    let ready;
    if (isNode) {
        const { Worker } = await import('node:worker_threads');
        worker = new Worker(workerUrl, { workerData: init });
        ready = new Promise((resolve, reject) => {
            worker.once('message', resolve);
            worker.once('error', reject);
        });
        // Give the node Worker the browser's listener interface the channel uses.
        if (!worker.addEventListener) {
            worker.addEventListener = (type, f) => worker.on(type, (data) => f({ data }));
        }
    } else {
        worker = new Worker(workerUrl, { type: 'module' });
        ready = new Promise((resolve, reject) => {
            worker.addEventListener('message', (e) => resolve(e.data), { once: true });
            worker.addEventListener('error', (e) => reject(new Error(e.message)), { once: true });
        });
        worker.postMessage(init);
    }
    const answer = await ready;
    if (!answer.ready) {
        await worker.terminate();
        throw new Error(`stand-in: ${answer.failure}`);
    }
    worker.unref?.();
    const port = new StandInPort(new Channel(sab, worker, byMessage, roundTripMs), chip,
        Boolean(options.heldByOtherProgram));
    if (options.memory) {
        const m = options.memory;
        await port.writeEeprom(m.subarray(0, Math.min(m.length, 256)));
        if (m.length > 256) {
            await port.writeProgramMemory(m.subarray(256));
        }
    }
    return port;
}
