// The page played by node's main thread: the core in a worker_threads Worker, the fake ports here.
import { Worker } from 'node:worker_threads';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { resolve } from 'node:path';

// The built site (./dev web --out DIR: DIR/site); by default the source folder's files.
export const site = resolve(process.env.KORVALD_SITE_DIR || fileURLToPath(new URL('../', import.meta.url)));
export const siteUrl = (file) => pathToFileURL(resolve(site, file)).href;

export async function korvaldOnNode(options = {}) {
    const { createKorvald } = await import(siteUrl('korvald.js'));
    return createKorvald({
        ...options,
        startWorker() {
            const w = new Worker(new URL(siteUrl('core-worker.js')));
            return {
                post: (m) => w.postMessage(m),
                listen: (f) => w.on('message', f),
                terminate: () => w.terminate(),
            };
        },
    });
}
