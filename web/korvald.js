// The page's side of the core: the worker that runs it, the server that answers its port calls,
// and the ports it may use. `startWorker()` gives {post(message), listen(f), terminate()} on a
// fresh web/core-worker.js (a module Worker in the page, a worker_threads Worker in node).
import { createBridgeBuffer, PortServer } from './port-bridge.js';

// `sendAhead: false` has the core wait for every line change even on a port that may send them
// ahead: for measuring what that gains.
export function createKorvald({ startWorker, onCall, sendAhead = true } = {}) {
    const sab = createBridgeBuffer();
    const server = new PortServer(sab, { onCall });
    let worker = null;
    let pending = null; // the run in progress: {resolve, out, err, onLine}
    let program = null; // the program in progress: {onMessage}
    // Where the changes of kept files go: kept past a restart, so that one the old worker told
    // just before it ended still reaches the page's storage.
    let onPersist = null;
    let ready = null;
    const hire = () => {
        worker = startWorker();
        ready = new Promise((resolve) => {
            worker.listen((m) => {
                if (m.type === 'ready') {
                    resolve();
                } else if (m.type === 'kick') {
                    server.poke();
                } else if (m.type === 'persist') {
                    if (onPersist) {
                        onPersist(m.path, m.bytes);
                    }
                } else if (program && (m.type === 'page' || m.type === 'export' || m.type === 'ended' ||
                    m.type === 'out' || m.type === 'err')) {
                    program.onMessage(m);
                } else if (pending && (m.type === 'out' || m.type === 'err')) {
                    pending[m.type].push(m.line);
                    if (pending.onLine) {
                        pending.onLine(m.type, m.line);
                    }
                } else if (pending && m.type === 'done') {
                    const p = pending;
                    pending = null;
                    p.resolve({ status: m.status, out: p.out, err: p.err });
                }
            });
        });
    };
    hire();
    const serving = server.serve();
    let queue = Promise.resolve();

    const korvald = {
        sab,
        server,
        // Makes any object with the SerialPort interface the current port, as choosing a
        // granted port does; gives the name the core knows it by.
        usePort(port) {
            korvald.current = server.use(port);
            return korvald.portName();
        },
        current: -1,
        portName(i = korvald.current) {
            return i >= 0 ? `COM${i + 1}` : '';
        },
        // Runs korvald-script with these arguments; files are written into the core's own file
        // system first ({'/run/x.script': text}). Runs go one after another.
        run(args, { files = {}, onLine } = {}) {
            const go = async () => {
                await ready;
                return new Promise((resolve) => {
                    pending = { resolve, out: [], err: [], onLine };
                    worker.post({ type: 'run', sab, args, files, kick: !server.useWaitAsync, sendAhead });
                });
            };
            const result = queue.then(go, go);
            queue = result.catch(() => {});
            return result;
        },
        // The main window's Read on the current port: the transcript and the boxes.
        read(options = {}) {
            const script = `start\nmenu "${korvald.portName()}"\nclick Read\n`;
            return korvald.run(['--dir', '/run/start', '/run/read.script'], {
                ...options,
                files: { '/run/read.script': script },
            });
        },
        // The ports as the core names them: "COM1 web:ftdi FTDI USB-serial (0403:6001)".
        listPorts() {
            return korvald.run(['--ports']);
        },
        // The program itself, its windows drawn by the page: onMessage gets the worker's
        // messages (web/core-worker.js); `ring` is the block of web/page/ring.js. `files`
        // ({path: Uint8Array}, changed at times[path]) are put in the core's file system before
        // it starts; persist(path, bytes | null) gets each change it makes to them, in order.
        async startProgram({ ring, help = '', onMessage, files = {}, times = {}, persist = null }) {
            await ready;
            program = { onMessage };
            onPersist = persist;
            worker.post({
                type: 'program', sab, ring, help, files, times, kick: !server.useWaitAsync, sendAhead,
            });
        },
        // A fresh core in a fresh worker: the ports it held are given back first.
        async restart() {
            program = null;
            pending = null;
            worker.terminate();
            await server.closeAll();
            hire();
            await ready;
        },
        async close() {
            server.stop();
            await serving;
            worker.terminate();
        },
    };
    return korvald;
}
