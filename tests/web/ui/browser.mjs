// The browser tests' harness: the built site served by web/serve.mjs on a free loopback port,
// Debian's chromium headless through playwright-core, and the page's own measure of the dialog
// units, made here apart from the renderer's.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../../..');

export const site = process.env.KORVALD_SITE || join(repo, 'build/web-out/site');
export const outDir = process.env.KORVALD_UI_OUT || join(repo, 'build/web-ui');

export function templates() {
    return JSON.parse(readFileSync(join(site, 'ui/templates.json'), 'utf8'));
}

function freePort() {
    return new Promise((ok, fail) => {
        const probe = createServer();
        probe.once('error', fail);
        probe.listen(0, '127.0.0.1', () => {
            const { port } = probe.address();
            probe.close(() => ok(port));
        });
    });
}

async function serve() {
    for (let attempt = 0; attempt < 5; ++attempt) {
        const port = await freePort();
        const server = spawn(process.execPath, [join(repo, 'web/serve.mjs'), site, '127.0.0.1', String(port)],
            { stdio: ['ignore', 'pipe', 'pipe'] });
        const up = await new Promise((ok) => {
            const timer = setTimeout(() => ok(false), 10000);
            server.stdout.on('data', (d) => {
                if (String(d).includes('serving')) {
                    clearTimeout(timer);
                    ok(true);
                }
            });
            server.once('exit', () => {
                clearTimeout(timer);
                ok(false);
            });
        });
        if (up) {
            return { server, url: `http://127.0.0.1:${port}` };
        }
        server.kill();
    }
    throw new Error('web/serve.mjs did not start');
}

// The served site and a browser; close() ends both.
export async function start({ colorScheme = 'light' } = {}) {
    const { server, url } = await serve();
    const browser = await chromium.launch({
        executablePath: process.env.KORVALD_CHROMIUM || '/usr/bin/chromium',
        // As root (the test machines) chromium runs only without its sandbox.
        args: ['--no-sandbox', '--font-render-hinting=none'],
    });
    const context = await browser.newContext({ colorScheme, viewport: { width: 1600, height: 1000 } });
    // Nothing but the page's own origin: any other request fails the test that made it.
    const foreign = [];
    await context.route('**/*', (route) => {
        if (route.request().url().startsWith(url)) {
            return route.continue();
        }
        foreign.push(route.request().url());
        return route.abort();
    });
    return {
        url,
        browser,
        context,
        foreign,
        async page(path) {
            const page = await context.newPage();
            const errors = [];
            page.on('pageerror', (e) => errors.push(String(e)));
            page.on('console', (m) => {
                if (m.type() === 'error') {
                    errors.push(m.text());
                }
            });
            await page.goto(`${url}/ui/${path}`);
            await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
            page.errors = errors;
            return page;
        },
        async close() {
            await browser.close();
            server.kill();
        },
    };
}

// The dialog units of the font the client area of the gallery's window `name` has, measured by
// the test: the 52 letters' advance and the font's height, as Qt's DialogUnits takes them.
export async function unitsIn(page, name) {
    return unitsOfClient(page, `[data-template="${name}"] .k-client`);
}

// The same for the client area `client` (a selector) of any page's window.
export async function unitsOfClient(page, client) {
    return page.evaluate((selector) => {
        const client = document.querySelector(selector);
        const probe = document.createElement('span');
        probe.textContent = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
        probe.style.position = 'absolute';
        probe.style.whiteSpace = 'pre';
        client.appendChild(probe);
        const box = probe.getBoundingClientRect();
        probe.remove();
        return { letters: Math.round(box.width), height: Math.round(box.height) };
    }, client).then(({ letters, height }) => {
        const baseX = Math.max(1, Math.floor((Math.floor(letters / 26) + 1) / 2));
        const baseY = Math.max(1, height);
        const x = (du) => Math.floor((du * baseX + 2) / 4);
        const y = (du) => Math.floor((du * baseY + 4) / 8);
        return {
            baseX, baseY, x, y,
            rect: ([cx, cy, cw, ch]) => ({ left: x(cx), top: y(cy), width: x(cx + cw) - x(cx), height: y(cy + ch) - y(cy) }),
        };
    });
}

// Every element of the client area that stands for a control: its place relative to the client
// area in CSS pixels, text, role-giving tag and state, in document order.
// A field's and a drop list's shown text is its value, a tick's its checked.
export async function drawnControls(page, name) {
    return controlsOfClient(page, `[data-template="${name}"] .k-client`);
}

export async function controlsOfClient(page, client) {
    return page.evaluate((selector) => {
        const client = document.querySelector(selector);
        const origin = client.getBoundingClientRect();
        return [...client.children].filter((e) => e.classList.contains('k-control')).map((e) => {
            // A hidden control has no box; its place is what the renderer gave it.
            const r = e.hidden ? {
                left: origin.left + parseFloat(e.style.left), top: origin.top + parseFloat(e.style.top),
                width: parseFloat(e.style.width), height: parseFloat(e.style.height),
            } : e.getBoundingClientRect();
            const input = e.matches('input, select, button') ? e : e.querySelector('input');
            return {
                id: e.dataset.control === undefined ? -1 : Number(e.dataset.control),
                kind: e.dataset.kind,
                text: e.matches('input, select') ? '' : (e.querySelector('legend, .k-text') || e).textContent,
                left: r.left - origin.left, top: r.top - origin.top, width: r.width, height: r.height,
                hidden: e.hidden,
                disabled: input ? input.disabled : e.getAttribute('aria-disabled') === 'true',
                readOnly: input ? !!input.readOnly : false,
                value: e.matches('input[type=text]') ? e.value
                    : e.matches('select') ? (e.selectedIndex >= 0 ? e.options[e.selectedIndex].textContent : '') : undefined,
                checked: input && ['checkbox', 'radio'].includes(input.type) ? input.checked : undefined,
            };
        });
    }, client);
}

// The page's drawing held to a Qt host's record of a window (q: baseX, baseY, controls with
// class, id, text and place in dialog units): each Qt control's counterpart on the page, the
// same kind and id (and text, for the controls without an id), nearest to its place. `du` is the
// page's units (unitsIn); each drawn control gets `du`, its place in the page's dialog units.
export function qtCounterparts(q, drawnOnPage, du) {
    const toDu = (d) => [d.left * 4 / du.baseX, d.top * 8 / du.baseY, d.width * 4 / du.baseX, d.height * 8 / du.baseY];
    // One pixel of each side, in dialog units: what rounding to pixels may move a place.
    const tolerance = [4 / q.baseX + 4 / du.baseX, 8 / q.baseY + 8 / du.baseY];
    const drawn = drawnOnPage.map((d) => ({ ...d, du: toDu(d) }));
    const used = new Set();
    return q.controls.map((c) => {
        const kindOk = (d) => (c.class === 'button' ? ['button', 'defaultButton'].includes(d.kind)
            : c.class === 'edit' ? ['edit', 'digitsEdit', 'readOnlyEdit'].includes(d.kind) : d.kind === c.class);
        const candidates = drawn.filter((d) => !used.has(d) && d.id === c.id && kindOk(d) &&
            (c.id !== -1 || d.text === c.text));
        const best = candidates.sort((a, b) => placeDistance(a.du, c.place) - placeDistance(b.du, c.place))[0];
        if (best) {
            used.add(best);
        }
        return {
            qt: c, page: best,
            samePlace: !!best && best.du.every((v, i) => Math.abs(v - c.place[i]) <= tolerance[i % 2] + 1e-9),
        };
    });
}

function placeDistance(a, b) {
    return a.reduce((sum, v, i) => sum + Math.abs(v - b[i]), 0);
}

export function fmtPlace(r) {
    return `[${r.map((v) => v.toFixed(1)).join(', ')}]`;
}

export const focusKinds = new Set(['button', 'defaultButton', 'tickBox', 'optionButton', 'edit', 'digitsEdit',
    'readOnlyEdit', 'dropList']);

// The role chromium must give each kind of control.
export const roleOf = {
    button: 'button', defaultButton: 'button', tickBox: 'checkbox', optionButton: 'radio', edit: 'textbox',
    digitsEdit: 'textbox', readOnlyEdit: 'textbox', dropList: 'combobox', bitmap: 'img', groupFrame: 'group',
};

export function nameOf(c) {
    return c.name === '' ? c.label : c.name;
}
