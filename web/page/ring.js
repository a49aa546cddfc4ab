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
const REPLY_FILE = 6; // what the answer says of the kept file it names (FILE_*)
const REPLY_MODIFIED_AT = 32; // a float64 (words 8, 9): that file's last change, ms since the epoch
const WORDS = 16;
// An answer naming a file the page keeps (web/storage.js): the core's copy is made the same as
// the kept one before the core reads it, since another tab or the browser may have changed it.
const FILE_AS_IS = 0;
const FILE_KEPT = 1; // the answer's data are the file's bytes
const FILE_GONE = 2; // the page keeps no such file any more
const KEPT_ROOTS = ['/start/', '/config/', '/state/'];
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

    answer(n, text, data = null, file = FILE_AS_IS, modified = 0) {
        const t = encoder.encode(text).subarray(0, REPLY_TEXT_BYTES);
        this.bytes.set(t, REPLY_OFFSET);
        Atomics.store(this.ctl, REPLY_TEXT, t.length);
        const length = data ? data.length : 0;
        if (data) {
            this.bytes.set(data, REPLY_OFFSET + REPLY_TEXT_BYTES);
        }
        Atomics.store(this.ctl, REPLY_DATA, length);
        Atomics.store(this.ctl, REPLY_FILE, file);
        new Float64Array(this.ctl.buffer, REPLY_MODIFIED_AT, 1)[0] = modified;
        Atomics.store(this.ctl, REPLY_N, n);
        Atomics.notify(this.ctl, REPLY_N);
    }

    // The answer is the path of a file the page keeps: `bytes` as the page holds it now (changed
    // at `modified`), or null when it holds none.
    answerKept(n, path, bytes, modified) {
        if (bytes && bytes.length > kLargestFile) {
            throw new Error(`${path} is larger than the ${kLargestFile} bytes an answer carries`);
        }
        this.answer(n, path, bytes, bytes ? FILE_KEPT : FILE_GONE, modified || 0);
    }
}

// A kept file (below /start, /config or /state) in the core's file system, as the core's store
// would have made it: folders 0700, backups 0600 (made private), other files 0644 (umask 022),
// where emscripten's own calls give 0777 and 0666. False for a path the page keeps none at.
export function putKeptFile(FS, path, bytes, modified = 0) {
    if (!KEPT_ROOTS.some((root) => path.startsWith(root)) || path.split('/').some((p) => p === '..' || p === '.')) {
        return false;
    }
    FS.mkdirTree(path.slice(0, path.lastIndexOf('/')), 0o700);
    FS.writeFile(path, bytes, { mode: path.startsWith('/state/') ? 0o600 : 0o644 });
    // The backups' order is their modification times.
    if (Number.isFinite(modified) && modified > 0) {
        FS.utime(path, modified, modified);
    }
    return true;
}

// The core's copy of a kept file made the same as the page's, as its answer says.
function matchKept(FS, path, file, data, modified) {
    if (file === FILE_KEPT) {
        putKeptFile(FS, path, data, modified);
        return;
    }
    if (KEPT_ROOTS.some((root) => path.startsWith(root))) {
        try {
            FS.unlink(path);
        } catch {
            // Not there either: the core finds it missing, as the page does.
        }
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
            const file = Atomics.load(ctl, REPLY_FILE);
            if (file !== FILE_AS_IS) {
                const start = REPLY_OFFSET + REPLY_TEXT_BYTES;
                const modified = new Float64Array(ctl.buffer, REPLY_MODIFIED_AT, 1)[0];
                matchKept(fs(), text, file, bytes.slice(start, start + dataLength), modified);
            } else if (dataLength > 0 || text.startsWith('/picked/')) {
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
