// The worker that runs the core: a dedicated Worker in the page, a worker_threads Worker in node.
// It gets {type: 'run', sab, args, files, kick, sendAhead} and answers {type: 'out' | 'err', line}
// for each line the core prints and {type: 'done', status}; {type: 'kick'} wakes a server without
// Atomics.waitAsync; `sendAhead: false` makes the core wait for every line change even where it
// may send them ahead (web/port-bridge.js). Each run loads a fresh core (its own memory and files).
// {type: 'program', sab, ring, kick, files, times} runs the program itself, its windows drawn by
// the page, on the person's kept files ({path: Uint8Array}, each changed at times[path], ms): it
// answers {type: 'page', json} for what the windows show (web/page/ring.js), {type: 'export',
// path, bytes} for a file the core saved for the person, {type: 'persist', path, bytes | null}
// for each change of a kept file, in the order made, and {type: 'ended', status}.
import { workerBridge } from './port-bridge.js';
import { putKeptFile, workerRing } from './page/ring.js';

const isNode = typeof process === 'object' && typeof process.versions?.node === 'string';

let channel;
if (isNode) {
    const { parentPort } = await import('node:worker_threads');
    const { createRequire } = await import('node:module');
    // emscripten's glue reaches node's modules through require.
    globalThis.require = createRequire(import.meta.url);
    globalThis.__dirname = new URL('.', import.meta.url).pathname;
    channel = {
        post: (m, transfer) => parentPort.postMessage(m, transfer),
        listen: (f) => parentPort.on('message', f),
    };
} else {
    channel = {
        post: (m, transfer) => self.postMessage(m, transfer),
        listen: (f) => self.addEventListener('message', (e) => f(e.data)),
    };
}

const here = new URL('.', import.meta.url);

async function wasmBytes() {
    const url = new URL('korvald-core.wasm', here);
    if (isNode) {
        const { readFile } = await import('node:fs/promises');
        return new Uint8Array(await readFile(url));
    }
    const r = await fetch(url);
    if (!r.ok) {
        throw new Error(`korvald-core.wasm: ${r.status} ${r.statusText}`);
    }
    return new Uint8Array(await r.arrayBuffer());
}

let factory = null;
let binary = null;

// The kept files, each into the core's file system; one that cannot be is left out, and said.
function putKeptFiles(FS, files = {}, times = {}) {
    for (const [path, bytes] of Object.entries(files)) {
        try {
            putKeptFile(FS, path, bytes, times[path]);
        } catch (e) {
            channel.post({ type: 'err', line: `${path}: not given to the program: ${e && e.message}` });
        }
    }
}

async function run(message) {
    if (!factory) {
        factory = (await import(new URL('korvald-core.js', here).href)).default;
        binary = await wasmBytes();
    }
    const kick = message.kick ? () => channel.post({ type: 'kick' }) : null;
    const core = await factory({
        wasmBinary: binary,
        korvaldBridge: workerBridge(message.sab, kick, { sendAhead: message.sendAhead !== false }),
        print: (line) => channel.post({ type: 'out', line }),
        printErr: (line) => channel.post({ type: 'err', line }),
    });
    for (const [name, text] of Object.entries(message.files || {})) {
        const slash = name.lastIndexOf('/');
        if (slash > 0) {
            core.FS.mkdirTree(name.slice(0, slash));
        }
        core.FS.writeFile(name, text);
    }
    return core.ccall('korvaldWebRun', 'number', ['string'], [message.args.join('\n')]);
}

async function runProgram(message) {
    if (!factory) {
        factory = (await import(new URL('korvald-core.js', here).href)).default;
        binary = await wasmBytes();
    }
    const kick = message.kick ? () => channel.post({ type: 'kick' }) : null;
    let core = null;
    const page = workerRing(message.ring, {
        post: (json) => channel.post({ type: 'page', json }),
        fs: () => core.FS,
        exportBytes: (path, bytes) => channel.post({ type: 'export', path, bytes }),
    });
    core = await factory({
        wasmBinary: binary,
        korvaldBridge: workerBridge(message.sab, kick, { sendAhead: message.sendAhead !== false }),
        korvaldPage: page,
        // The bytes are the core's own copy: handed over, not copied again.
        korvaldPersist: (path, bytes) => channel.post({ type: 'persist', path, bytes },
            bytes ? [bytes.buffer] : []),
        print: (line) => channel.post({ type: 'out', line }),
        printErr: (line) => channel.post({ type: 'err', line }),
    });
    // The help page, where the core looks for its data files; the page opens the site's copy.
    core.FS.mkdirTree('/data');
    core.FS.writeFile('/data/pc-setup.htm', message.help || '');
    putKeptFiles(core.FS, message.files, message.times);
    return core.ccall('korvaldWebProgram', 'number', [], []);
}

channel.listen(async (message) => {
    if (message && message.type === 'program') {
        try {
            channel.post({ type: 'ended', status: await runProgram(message) });
        } catch (e) {
            channel.post({ type: 'err', line: `the core failed: ${e && e.stack ? e.stack : e}` });
            channel.post({ type: 'ended', status: 3 });
        }
        return;
    }
    if (!message || message.type !== 'run') {
        return;
    }
    try {
        const status = await run(message);
        channel.post({ type: 'done', status });
    } catch (e) {
        channel.post({ type: 'err', line: `the core failed: ${e && e.stack ? e.stack : e}` });
        channel.post({ type: 'done', status: 3 });
    }
});
channel.post({ type: 'ready' });
