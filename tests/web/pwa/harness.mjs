// The service worker's tests' harness: a copy of the built site whose page carries the lines
// that bring in web/pwa (added where a build lacks them), served by a plain static host
// (content types only, as any file host) or by web/serve.mjs, a server of another origin, and
// Debian's chromium as tests/web/ui/browser.mjs starts it.
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { site as builtSite } from '../ui/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const repo = resolve(here, '../../..');

// The lines the page adds to use the installable app; the report to index.html's owner names them.
export const PAGE_LINES = ['<link rel="manifest" href="manifest.webmanifest">', '<script src="pwa/register.js"></script>'];

// A copy of the site with the page's lines and sw.js written again for it; rebuild() after
// changing a file writes sw.js for the changed site, as a new build does.
export function siteCopy() {
    const dir = mkdtempSync(join(tmpdir(), 'korvald-pwa-'));
    cpSync(builtSite, dir, { recursive: true });
    const index = join(dir, 'index.html');
    let html = readFileSync(index, 'utf8');
    for (const line of PAGE_LINES) {
        if (!html.includes(line)) {
            html = html.replace('</head>', `${line}\n</head>`);
        }
    }
    writeFileSync(index, html);
    const rebuild = () => execFileSync(process.execPath, [join(repo, 'web/pwa/build.mjs'), dir]);
    rebuild();
    return { dir, rebuild, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

const types = {
    '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm',
    '.css': 'text/css', '.json': 'application/json', '.webmanifest': 'application/manifest+json',
    '.png': 'image/png',
};

function listen(server) {
    return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(`http://127.0.0.1:${server.address().port}`)));
}

// A host that sends nothing but the files and their types; `requests` holds every path asked for.
export async function plainHost(root) {
    const requests = [];
    const server = createServer((request, response) => {
        const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
        requests.push(path);
        let file = normalize(join(root, path));
        if (!file.startsWith(root + sep) && file !== root) {
            response.writeHead(403).end();
            return;
        }
        if (path.endsWith('/')) {
            file = join(file, 'index.html');
        }
        try {
            const body = readFileSync(file);
            response.writeHead(200, { 'Content-Type': types[extname(file)] || 'application/octet-stream' }).end(body);
        } catch {
            response.writeHead(404).end('not found');
        }
    });
    const url = await listen(server);
    return { url, requests, close: () => new Promise((ok) => server.close(ok)) };
}

// web/serve.mjs on a free port.
export async function headerHost(root) {
    const probe = createServer();
    const url = await listen(probe);
    await new Promise((ok) => probe.close(ok));
    const port = new URL(url).port;
    const server = spawn(process.execPath, [join(repo, 'web/serve.mjs'), root, '127.0.0.1', port],
        { stdio: ['ignore', 'pipe', 'inherit'] });
    await new Promise((ok, fail) => {
        server.stdout.on('data', (d) => String(d).includes('serving') && ok());
        server.once('exit', () => fail(new Error('web/serve.mjs ended')));
    });
    return { url, close: async () => server.kill() };
}

// Another origin (another port): it lets any page read its answers and embed them, so only the
// page's policy keeps them out; `body` is what it answers next, `requests` what it was asked.
export async function foreignHost() {
    const state = { requests: [], body: 'foreign-1' };
    const server = createServer((request, response) => {
        state.requests.push(request.url);
        response.writeHead(200, {
            'Content-Type': 'text/plain',
            'Access-Control-Allow-Origin': '*',
            'Access-Control-Expose-Headers': '*',
            'Cross-Origin-Resource-Policy': 'cross-origin',
            'Cache-Control': 'no-store',
            'X-Foreign': 'yes',
        }).end(state.body);
    });
    state.url = await listen(server);
    state.close = () => new Promise((ok) => server.close(ok));
    return state;
}

export async function browser() {
    return chromium.launch({
        executablePath: process.env.KORVALD_CHROMIUM || '/usr/bin/chromium',
        // As root (the test machines) chromium runs only without its sandbox.
        args: ['--no-sandbox'],
    });
}

// Every policy violation the page reports, kept from its first script on.
export const WATCH_VIOLATIONS = () => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push({
        directive: e.effectiveDirective, blocked: e.blockedURI, sample: e.sample,
    }));
};

// Opens url and waits until the page has settled: no load for `quiet` ms. Gives the page and how
// many times its document loaded.
export async function settle(context, url, { quiet = 1500, until = 15000 } = {}) {
    const page = await context.newPage();
    let loads = 0;
    let last = Date.now();
    page.on('load', () => {
        loads += 1;
        last = Date.now();
    });
    await page.goto(url);
    const end = Date.now() + until;
    while (Date.now() - last < quiet && Date.now() < end) {
        await new Promise((ok) => setTimeout(ok, 100));
    }
    await page.waitForLoadState('load');
    return { page, loads: () => loads };
}

// The page's state, retried while a reload replaces its document.
export async function stateOf(page) {
    for (let attempt = 0; ; ++attempt) {
        try {
            return await page.evaluate(() => ({
                isolated: self.crossOriginIsolated,
                controlled: !!(navigator.serviceWorker && navigator.serviceWorker.controller),
                how: document.documentElement.dataset.isolation,
                why: [...document.querySelectorAll('.isolation-why')].map((e) => e.textContent).join(''),
                notice: !document.getElementById('no-isolation')?.hidden,
            }));
        } catch (e) {
            if (attempt > 20) {
                throw e;
            }
            await new Promise((ok) => setTimeout(ok, 200));
        }
    }
}

// What the service worker's registration holds now: the states of its workers.
export async function registration(page) {
    return page.evaluate(async () => {
        const r = await navigator.serviceWorker.getRegistration();
        return r ? { installing: !!r.installing, waiting: !!r.waiting, active: r.active?.state ?? null } : null;
    });
}

// The program's main window, drawn once the page's program has started.
export const mainWindow = (page) => page.locator('.k-window').first();

// The simulated controller chosen in the Port menu, as a person without hardware does; resolves
// when the program has made it its port.
export async function chooseSimulated(page) {
    await page.waitForFunction(() => document.documentElement.dataset.ready === 'true', null, { timeout: 30000 });
    // The page's items are not taken while the program is busy, as on a busy machine it still
    // may be just after it started.
    await page.waitForFunction(() => !document.body.classList.contains('k-busy'), null, { timeout: 30000 });
    const main = mainWindow(page);
    await main.getByRole('menuitem', { name: 'Port', exact: true }).click();
    await page.evaluate(() => {
        const p = window.korvald.page;
        const use = p.usePort.bind(p);
        p.usePort = async (port) => {
            const name = await use(port);
            window.chosen = name;
            return name;
        };
    });
    await main.getByRole('menuitem', { name: 'Try without hardware' }).click();
    await page.waitForFunction(() => window.chosen !== undefined, null, { timeout: 60000 });
    await page.waitForFunction(() => document.querySelectorAll('.k-window').length === 1);
    return mainWindow(page);
}

// A Read of the controller in the main window; gives its status field's text once it ended.
export async function readMain(page) {
    const main = mainWindow(page);
    const done = await page.evaluate(() => window.korvald.page.actionsDone);
    await main.getByRole('button', { name: 'Read', exact: true }).click();
    await page.waitForFunction((done) => window.korvald.page.actionsDone > done
        && !document.body.classList.contains('k-busy'), done, { timeout: 60000 });
    return (await main.locator('input.k-status').inputValue()).trim();
}

// Polls check() (async) until it gives something true; fails after `within` ms.
export async function until(check, what, within = 20000) {
    for (const end = Date.now() + within; ;) {
        let v;
        try {
            v = await check();
        } catch (e) {
            // The page may load itself again meanwhile (the service worker taking it over):
            // the next look asks the new document.
            if (!/Execution context was destroyed/.test(String(e && e.message))) {
                throw e;
            }
            v = undefined;
        }
        if (v) {
            return v;
        }
        if (Date.now() > end) {
            throw new Error(`timed out waiting for ${what}`);
        }
        await new Promise((ok) => setTimeout(ok, 200));
    }
}
