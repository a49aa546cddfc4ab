// node web/bench/plumbing.mjs [SITE] [CALLS]: the cost of one pin call from the worker through
// the port server and back, on a port whose calls cost nothing; microseconds per call.
import { Worker } from 'node:worker_threads';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { resolve } from 'node:path';

const site = process.argv[2] || fileURLToPath(new URL('../', import.meta.url));
const calls = Number(process.argv[3] || 20000);
const bridgeUrl = pathToFileURL(resolve(site, 'port-bridge.js')).href;
const { createBridgeBuffer, PortServer, Op } = await import(bridgeUrl);

const sab = createBridgeBuffer();
const server = new PortServer(sab);
const port = {
    open: async () => {},
    close: async () => {},
    setSignals: async () => {},
    getSignals: async () => ({ clearToSend: false, dataSetReady: true }),
    getInfo: () => ({}),
};
const serving = server.serve();
server.use(port);

const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
     import(workerData.bridgeUrl).then(({ workerBridge, Op }) => {
         const b = workerBridge(workerData.sab, null);
         b.call(Op.OPEN, 0);
         for (let i = 0; i < 1000; ++i) b.call(Op.DTR, i & 1); // warm up
         const t0 = performance.now();
         for (let i = 0; i < workerData.calls; ++i) {
             b.call(i % 2 ? Op.STATUS : Op.RTS, i & 1);
         }
         parentPort.postMessage((performance.now() - t0) * 1000 / workerData.calls);
     });`,
    { eval: true, workerData: { sab, calls, bridgeUrl } },
);
const us = await new Promise((done) => worker.once('message', done));
console.log(`${us.toFixed(1)} us per pin call (${calls} calls, ` +
    `${server.useWaitAsync ? 'Atomics.waitAsync' : 'messages'})`);
await worker.terminate();
server.stop();
await serving;
void Op;
