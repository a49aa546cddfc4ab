// The page played by node's main thread: the core in a worker_threads Worker, the fake ports here.
import { Worker } from 'node:worker_threads';
import { fileURLToPath } from 'node:url';

export const site = process.env.KORVALD_SITE_DIR || fileURLToPath(new URL('../', import.meta.url));

export async function korvaldOnNode(options = {}) {
    const { createKorvald } = await import(new URL(`file://${site}/korvald.js`).href);
    return createKorvald({
        ...options,
        startWorker() {
            const w = new Worker(new URL(`file://${site}/core-worker.js`));
            return {
                post: (m) => w.postMessage(m),
                listen: (f) => w.on('message', f),
                terminate: () => w.terminate(),
            };
        },
    });
}
