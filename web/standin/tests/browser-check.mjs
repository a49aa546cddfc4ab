// The stand-in port in a real browser, on a page and in a worker of the page: served with the
// isolation headers SharedArrayBuffer needs, driven by headless Chromium, the result posted back.
//   node browser-check.mjs OUT CHROMIUM
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';

const [out, chromium] = process.argv.slice(2);
const site = join(out, 'site');
const types = { '.js': 'text/javascript', '.html': 'text/html', '.wasm': 'application/wasm' };

const check = `import { createStandInPort } from '/standin/standin-port.js';
export async function check() {
    const port = await createStandInPort({ chip: 'ftdi', lineChangeMs: 2 });
    await port.open({ baudRate: 9600 });
    const xs = [];
    for (let i = 0; i < 21; ++i) {
        const t = performance.now();
        await port.setSignals({ requestToSend: i % 2 === 0 });
        xs.push(performance.now() - t);
    }
    await port.setSignals({ dataTerminalReady: true });
    const on = (await port.getSignals()).dataSetReady;
    await port.setSignals({ dataTerminalReady: false });
    const off = (await port.getSignals()).dataSetReady;
    const lines = (await port.counters()).lineChanges;
    await port.dispose();
    return { info: port.getInfo(), median: xs.sort((a, b) => a - b)[10], on, off, lines };
}`;
const pages = {
    '/check/check.js': check,
    '/check/worker.js': `import { check } from './check.js';
        check().then((r) => postMessage(r), (e) => postMessage({ error: String(e) }));`,
    '/check/index.html': `<!doctype html><script type="module">
        import { check } from './check.js';
        const post = (where, r) => fetch('/result/' + where, { method: 'POST', body: JSON.stringify(r) });
        check().then((r) => post('page', r), (e) => post('page', { error: String(e) }));
        const w = new Worker('./worker.js', { type: 'module' });
        w.onmessage = (e) => post('worker', e.data);
        w.onerror = (e) => post('worker', { error: e.message });
        </script>`,
};

const results = {};
let finished;
const done = new Promise((resolve) => { finished = resolve; });
const server = http.createServer(async (req, res) => {
    const path = decodeURIComponent(req.url.split('?')[0]);
    if (req.method === 'POST') {
        let body = '';
        req.on('data', (c) => { body += c; });
        req.on('end', () => {
            results[path.slice('/result/'.length)] = JSON.parse(body);
            res.end();
            if (results.page && results.worker) {
                finished();
            }
        });
        return;
    }
    const headers = {
        'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp',
    };
    try {
        const text = pages[path] ?? await readFile(join(site, normalize(path)));
        res.writeHead(200, { ...headers, 'Content-Type': types[extname(path)] ?? 'application/octet-stream' });
        res.end(text);
    } catch {
        res.writeHead(404, headers);
        res.end();
    }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const profile = mkdtempSync(join(tmpdir(), 'standin-chromium-'));
const browser = spawn(chromium, ['--headless=new', '--no-sandbox', '--disable-gpu',
    `--user-data-dir=${profile}`, `http://127.0.0.1:${server.address().port}/check/index.html`],
{ stdio: 'ignore' });
const timeout = setTimeout(() => finished(), 60000);
await done;
clearTimeout(timeout);
browser.kill();
server.close();
await new Promise((r) => browser.once('exit', r));
rmSync(profile, { recursive: true, force: true });

for (const where of ['page', 'worker']) {
    const r = results[where];
    assert.ok(r, `no answer from the ${where}`);
    assert.equal(r.error, undefined, `${where}: ${r.error}`);
    assert.deepEqual(r.info, { usbVendorId: 0x0403, usbProductId: 0x6001 });
    assert.deepEqual([r.on, r.off], [true, false], `${where}: DSR after DTR on and off`);
    assert.equal(r.lines, 23);
    // The browser's clock is coarsened to 0.1 ms; a clamped timer would add whole milliseconds.
    assert.ok(r.median >= 1.9 && r.median <= 3.2, `${where}: a 2 ms call took ${r.median} ms`);
}
console.log(JSON.stringify(results));
