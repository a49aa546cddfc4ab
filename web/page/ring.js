// The page's half of the conversation with the core's windows (src/web/web_dialogs.cpp): a
// shared block the worker blocks on while it waits for the person. The page writes each event
// of the person's into a ring of slots; the worker reads them only where the core waits for
// the person. A question the core asks (a box, a file chooser) arrives as a message {type:
// 'ask', n, ...} and is answered in the reply area; the worker waits there for answer n.
const HEAD = 0; // events written by the page
const TAIL = 1; // events taken by the worker
const REPLY_N = 2; // the number of the question last answered
const REPLY_TEXT = 3; // bytes of the answer's text
const REPLY_DATA = 4; // bytes of the answer's data (a chosen file)
const ASK_N = 5; // the worker's last question
const WORDS = 16;
const SLOTS = 64;
const SLOT_BYTES = 2048;
const SLOTS_OFFSET = WORDS * 4;
const REPLY_OFFSET = SLOTS_OFFSET + SLOTS * SLOT_BYTES;
const REPLY_TEXT_BYTES = 4096;
// The largest file the page hands to the core in one answer.
export const kLargestFile = 4 * 1024 * 1024;

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export function createRingBuffer() {
    return new SharedArrayBuffer(REPLY_OFFSET + REPLY_TEXT_BYTES + kLargestFile);
}

// One clock for the page and the worker, whose performance.now() start apart.
export function now() {
    return performance.timeOrigin + performance.now();
}

// An event as the ring carries it: "win\tid\tkind\tbyKey\tatMs\tseq\tvalue".
export function eventLine(e) {
    const value = e.value === undefined || e.value === null ? '' : String(e.value);
    return [e.win, e.id, e.kind, e.byKey ? 1 : 0, e.at, e.seq, value.replace(/[\t\n]/g, ' ')].join('\t');
}

export class PageRing {
    constructor(sab) {
        this.ctl = new Int32Array(sab, 0, WORDS);
        this.bytes = new Uint8Array(sab);
    }

    // false: the ring is full (the core has not looked for a long time); the event is lost, as
    // input made during an action is.
    push(e) {
        const head = Atomics.load(this.ctl, HEAD);
        if (head - Atomics.load(this.ctl, TAIL) >= SLOTS) {
            return false;
        }
        const at = SLOTS_OFFSET + (head % SLOTS) * SLOT_BYTES;
        const text = encoder.encode(eventLine(e)).subarray(0, SLOT_BYTES - 4);
        new DataView(this.bytes.buffer, at, 4).setInt32(0, text.length, true);
        this.bytes.set(text, at + 4);
        Atomics.store(this.ctl, HEAD, head + 1);
        Atomics.notify(this.ctl, HEAD);
        return true;
    }

    answer(n, text, data = null) {
        const t = encoder.encode(text).subarray(0, REPLY_TEXT_BYTES);
        this.bytes.set(t, REPLY_OFFSET);
        Atomics.store(this.ctl, REPLY_TEXT, t.length);
        const length = data ? data.length : 0;
        if (data) {
            this.bytes.set(data, REPLY_OFFSET + REPLY_TEXT_BYTES);
        }
        Atomics.store(this.ctl, REPLY_DATA, length);
        Atomics.store(this.ctl, REPLY_N, n);
        Atomics.notify(this.ctl, REPLY_N);
    }
}

// The worker's half, as Module.korvaldPage: post(json) never waits; nextEvent and ask block.
// fs() gives the core's file system, where a chosen file is put for the core to read.
export function workerRing(sab, { post, fs, exportBytes }) {
    const ctl = new Int32Array(sab, 0, WORDS);
    const bytes = new Uint8Array(sab);
    return {
        last: '',
        now,
        post(json) {
            post(json);
        },
        nextEvent(timeoutMs) {
            const tail = Atomics.load(ctl, TAIL);
            if (Atomics.load(ctl, HEAD) === tail) {
                if (timeoutMs === 0) {
                    return '';
                }
                Atomics.wait(ctl, HEAD, tail, timeoutMs < 0 ? Infinity : timeoutMs);
                if (Atomics.load(ctl, HEAD) === tail) {
                    return '';
                }
            }
            const at = SLOTS_OFFSET + (tail % SLOTS) * SLOT_BYTES;
            const length = new DataView(bytes.buffer, at, 4).getInt32(0, true);
            const text = decoder.decode(bytes.slice(at + 4, at + 4 + length));
            Atomics.store(ctl, TAIL, tail + 1);
            return text;
        },
        // The answer's text; a chosen file's data goes to /picked/<its name>, whose path is the
        // answer then.
        ask(json) {
            const n = (Atomics.load(ctl, ASK_N) + 1) | 0;
            Atomics.store(ctl, ASK_N, n);
            post(JSON.stringify({ ...JSON.parse(json), type: 'ask', n }));
            while (Atomics.load(ctl, REPLY_N) !== n) {
                Atomics.wait(ctl, REPLY_N, Atomics.load(ctl, REPLY_N));
            }
            const textLength = Atomics.load(ctl, REPLY_TEXT);
            const text = decoder.decode(bytes.slice(REPLY_OFFSET, REPLY_OFFSET + textLength));
            const dataLength = Atomics.load(ctl, REPLY_DATA);
            if (dataLength > 0 || text.startsWith('/picked/')) {
                const start = REPLY_OFFSET + REPLY_TEXT_BYTES;
                const FS = fs();
                FS.mkdirTree('/picked');
                FS.writeFile(text, bytes.slice(start, start + dataLength));
            }
            if (text.startsWith('/export/')) {
                fs().mkdirTree('/export');
            }
            return text;
        },
        exportFile(path) {
            const FS = fs();
            let data;
            try {
                data = FS.readFile(path);
            } catch {
                return false;
            }
            exportBytes(path, data);
            return true;
        },
    };
}
