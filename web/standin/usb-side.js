// The USB side of the stand-in port: the simulated adapter and controller (the desktop's C++ sim,
// compiled to wasm), served one call at a time through a SharedArrayBuffer. The worker blocks
// with Atomics.wait for each chip cost, so a call ends when its cost has passed and not at the
// next timer tick; standin-port.js is the only client and its layout is defined there. A call
// made through the browser (its issue time given) reaches the chip half a round trip after it was
// made, and its answer is let go half a round trip after the chip is done, while the chip goes on
// with the next call.
import { ctl, Op, Line, DATA_OFFSET, DATA_BYTES, F64_OFFSET } from './standin-port.js';

const isNode = typeof process === 'object' && typeof process.versions?.node === 'string';

// Atomics.wait overshoots by ~0.1 ms; the last stretch of a cost is spun instead.
const SPIN_MS = 0.2;
// How long the USB side looks for the next call before it parks.
const LOOK_MS = 0.1;

let core;
let view; // Int32Array over the control block
let f64;
let data;
const sleeper = new Int32Array(new SharedArrayBuffer(4));
let hopMs = 0; // half the browser's round trip
let announce = null; // without Atomics.waitAsync: tells the page in a message
// The answers on their way back, oldest first: {seq, atMs}.
const returning = [];

const now = () => performance.now();

// Lets go every answer whose hop back has passed.
function letAnswersGo() {
    while (returning.length > 0 && returning[0].atMs <= now()) {
        const { seq } = returning.shift();
        Atomics.store(view, ctl.ANSWERED, seq);
        Atomics.notify(view, ctl.ANSWERED);
        announce?.({ answered: seq });
    }
}

function waitUntil(endMs) {
    for (;;) {
        letAnswersGo();
        const t = now();
        if (t >= endMs) {
            return;
        }
        const next = returning.length > 0 ? Math.min(endMs, returning[0].atMs) : endMs;
        if (next - t > SPIN_MS) {
            Atomics.wait(sleeper, 0, 0, next - t - SPIN_MS);
        }
    }
}

function setName(text) {
    const at = core._standin_name_buffer();
    const cap = core._standin_name_capacity();
    const bytes = new TextEncoder().encode(text);
    if (bytes.length >= cap) {
        return false;
    }
    core.HEAPU8.set(bytes, at);
    core.HEAPU8[at + bytes.length] = 0;
    return true;
}

function nameBuffer() {
    const at = core._standin_name_buffer();
    const end = core.HEAPU8.indexOf(0, at);
    return new TextDecoder().decode(core.HEAPU8.slice(at, end));
}

// The virtual clock runs on this worker's real time; a call starts now and ends when the sim says.
function startCall() {
    core._standin_advance_to_ns(now() * 1e6);
}

function finishCall() {
    waitUntil(core._standin_now_ns() / 1e6);
}

function memory(which) {
    return which === 0
        ? [core._standin_eeprom(), core._standin_eeprom_size()]
        : [core._standin_flash(), core._standin_flash_size()];
}

// Returns the result word; extra results go to f64 and data.
function serve(op) {
    const a = view[ctl.ARG0];
    const b = view[ctl.ARG1];
    switch (op) {
    case Op.OPEN:
        startCall();
        return core._standin_open();
    case Op.CLOSE:
        core._standin_close();
        return 1;
    case Op.SET_LINES: {
        // a: mask of Line bits present, b: their wanted states; one line call each, in order.
        const t0 = now();
        for (const line of [Line.DTR, Line.RTS, Line.BREAK]) {
            if ((a & (1 << line)) === 0) {
                continue;
            }
            startCall();
            const ok = core._standin_set_line(line, (b >> line) & 1);
            finishCall();
            if (!ok) {
                f64[F64_OFFSET.TIME] = now() - t0;
                return 0;
            }
        }
        f64[F64_OFFSET.TIME] = now() - t0;
        return 1;
    }
    case Op.STATUS: {
        const t0 = now();
        startCall();
        const s = core._standin_status();
        finishCall();
        f64[F64_OFFSET.TIME] = now() - t0;
        return s;
    }
    case Op.LOSE_AFTER:
        core._standin_lose_after(f64[F64_OFFSET.ARG]);
        return 1;
    case Op.ADAPTER:
        core._standin_set_adapter(a);
        return 1;
    case Op.CONTROLLER:
        core._standin_set_controller(a);
        return 1;
    case Op.COUNTERS:
        // What the chip did by itself up to now counts (a pulsed break ending).
        startCall();
        for (let i = 0; i < 6; ++i) {
            f64[F64_OFFSET.RESULTS + i] = core._standin_counter(i);
        }
        return 1;
    case Op.CHIP:
        for (let i = 0; i < 5; ++i) {
            f64[F64_OFFSET.RESULTS + i] = core._standin_chip(i);
        }
        f64[F64_OFFSET.RESULTS + 5] = core._standin_access_ms();
        new TextEncoder().encodeInto(nameBuffer() + '\0', data);
        return 1;
    case Op.READ_MEMORY: {
        const [at, size] = memory(a);
        data.set(core.HEAPU8.subarray(at, at + size));
        return size;
    }
    case Op.WRITE_MEMORY: {
        // a: which memory, b: offset; f64 ARG: byte count, taken from data.
        const [at, size] = memory(a);
        const count = f64[F64_OFFSET.ARG];
        if (b < 0 || count < 0 || b + count > size) {
            return 0;
        }
        core.HEAPU8.set(data.subarray(0, count), at + b);
        return 1;
    }
    case Op.PRESET: {
        const name = new TextDecoder().decode(data.slice(0, data.indexOf(0)));
        return setName(name) && core._standin_apply_preset() ? 1 : 0;
    }
    default:
        return -1;
    }
}

async function start(init) {
    view = new Int32Array(init.sab, 0, ctl.WORDS);
    f64 = new Float64Array(init.sab, ctl.WORDS * 4, F64_OFFSET.WORDS);
    data = new Uint8Array(init.sab, DATA_OFFSET, DATA_BYTES);
    // The glue is the emscripten module's classic script: run as a function so it finds what it
    // looks for in node's CommonJS scope and in a worker alike.
    let scope = [undefined, undefined, undefined, undefined, undefined];
    if (isNode) {
        const { createRequire } = await import('node:module');
        const { fileURLToPath } = await import('node:url');
        const file = fileURLToPath(init.glueUrl);
        scope = [createRequire(init.glueUrl), file.replace(/[\\/][^\\/]*$/, ''), file, {}, {}];
    }
    const factory = new Function('require', '__dirname', '__filename', 'module', 'exports',
        `${init.glueText}\nreturn createStandInCore;`)(...scope);
    core = await factory({ wasmBinary: init.wasm, print: () => {}, printErr: () => {} });
    if (!setName(init.choice) || !core._standin_create()) {
        return `unknown chip ${init.choice}`;
    }
    if (!setName(init.preset) || !core._standin_apply_preset()) {
        return `unknown preset ${init.preset}`;
    }
    return '';
}

// Until the page's next request; answers on their way back are let go meanwhile.
function idle(last) {
    // The page's next call follows within microseconds while an action runs: a short look
    // before parking saves a wake-up a call, which a chip without costs would show.
    const until = now() + LOOK_MS;
    while (Atomics.load(view, ctl.REQUEST) === last && now() < until) {
        letAnswersGo();
    }
    while (Atomics.load(view, ctl.REQUEST) === last) {
        letAnswersGo();
        if (returning.length === 0) {
            Atomics.wait(view, ctl.REQUEST, last);
        } else {
            const left = returning[0].atMs - now();
            if (left > SPIN_MS) {
                Atomics.wait(view, ctl.REQUEST, last, left - SPIN_MS);
            }
        }
    }
}

function loop() {
    let last = 0;
    for (;;) {
        idle(last);
        const seq = Atomics.load(view, ctl.REQUEST);
        last = seq;
        const op = view[ctl.OP];
        // performance.timeOrigin + performance.now() is one clock across the page and its workers.
        const issued = f64[F64_OFFSET.ISSUED];
        if (issued > 0) {
            waitUntil(issued - performance.timeOrigin + hopMs);
        }
        view[ctl.RESULT] = op === Op.QUIT ? 1 : serve(op);
        Atomics.store(view, ctl.DONE, seq);
        Atomics.notify(view, ctl.DONE);
        announce?.({ done: seq });
        if (op === Op.QUIT) {
            // Nothing waits past the end.
            for (const r of returning) {
                r.atMs = 0;
            }
            letAnswersGo();
            return;
        }
        if (issued > 0) {
            returning.push({ seq, atMs: now() + hopMs });
        }
    }
}

async function main(init, reply) {
    let failure;
    try {
        failure = await start(init);
    } catch (e) {
        failure = String(e?.stack ?? e);
    }
    reply({ ready: failure === '', failure });
    if (failure === '') {
        hopMs = (init.roundTripMs || 0) / 2;
        announce = init.byMessage ? reply : null;
        loop();
    }
}

if (isNode) {
    const { parentPort, workerData } = await import('node:worker_threads');
    await main(workerData, (m) => parentPort.postMessage(m));
} else {
    self.onmessage = async (e) => {
        self.onmessage = null;
        await main(e.data, (m) => self.postMessage(m));
        self.close();
    };
}
