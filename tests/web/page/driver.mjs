// Driving the page as a person would, for the page's browser tests: clicks and typing on the
// controls render.js draws (data-control, accessible names), the stand-in port with the simulated
// controller behind it, and what the native runner shows for the same steps.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { start } from '../ui/browser.mjs';

export const repo = resolve(import.meta.dirname, '../../..');
export const shots = process.env.KORVALD_SCREENSHOTS || join(repo, 'docs/screenshots');
export const work = mkdtempSync(join(tmpdir(), 'korvald-page-'));
export const kMainTitle = 'KORVALD-30  PC-Setup';

// The test file's browser: started before its tests, closed after them, and never sent beyond
// the page's origin. The getter gives it once started.
export function browserForTests() {
    let b;
    before(async () => {
        b = await start();
    });
    after(async () => {
        await b.close();
        assert.deepEqual(b.foreign, [], 'requests beyond the page\'s origin');
    });
    return () => b;
}

// Each page in a context of its own: nothing remembered from the test before, and nothing beyond
// the page's origin fetched (b.foreign lists what was tried); `b` is what tests/web/ui/browser.mjs
// start() gives. `init` runs in the page before its own scripts, as a browser's own features are
// there before them.
export async function openPage(b, {
    noSerial = false, init = null, initArg, acceptDownloads = false, viewport = { width: 1600, height: 1000 },
} = {}) {
    const context = await b.browser.newContext({ viewport, acceptDownloads });
    await context.route('**/*', (route) => (route.request().url().startsWith(b.url)
        ? route.continue() : (b.foreign.push(route.request().url()), route.abort())));
    const page = await context.newPage();
    page.once('close', () => context.close());
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(String(e)));
    if (noSerial) {
        await page.addInitScript(() => {
            delete Navigator.prototype.serial;
        });
    }
    if (init) {
        await page.addInitScript(init, initArg);
    }
    await page.goto(`${b.url}/index.html`);
    await page.waitForFunction(() => document.documentElement.dataset.ready === 'true', null, { timeout: 30000 });
    return page;
}

// A stand-in port made in the page and chosen through korvald.usePort, as a granted port is.
export async function withStandIn(page, options = {}) {
    await page.evaluate(async (options) => {
        const { createStandInPort } = await import('./standin/standin-port.js');
        window.testPort = await createStandInPort({ preset: 'default', ...options });
        await window.korvald.usePort(window.testPort);
    }, options);
    await page.waitForFunction(() => {
        const main = document.querySelector('.k-window');
        return main && main.querySelector('.k-status');
    });
}

export const win = (page, title) => page.locator('.k-window').filter({ has: page.locator('.k-title', { hasText: title }) }).last();
export const status = (w) => w.locator('input.k-status');

export async function eeprom(page) {
    return page.evaluate(async () => [...await window.testPort.readEeprom()]);
}

export async function programMemory(page) {
    return page.evaluate(async () => [...await window.testPort.readProgramMemory()]);
}

// The cells where two memory images differ.
export function changedCells(before, after) {
    return after.map((v, i) => (v !== before[i] ? i : -1)).filter((i) => i >= 0);
}

// Clicks the control (or does what `what` does) and waits for the action it starts to end: an
// action can begin and end between two looks at the busy mark, the page's count of ended actions
// misses none. Each click, tick and typed text is an action of the core's; the next one's count
// is only right once this one has ended.
export async function act(page, what, timeout = 60000) {
    const done = await page.evaluate(() => window.korvald.page.actionsDone);
    await (typeof what === 'function' ? what() : what.click());
    // A box the action opens waits for an answer the caller does not give: said, not waited out.
    await page.waitForFunction((done) => document.querySelector('dialog.k-box') || (window.korvald.page.actionsDone > done &&
        !document.body.classList.contains('k-busy')), done, { timeout });
    const box = page.locator('dialog.k-box');
    if (await box.count()) {
        throw new Error(`the action asked: ${await box.first().innerText()}`);
    }
}

export async function readMain(page, timeout = 60000) {
    const main = win(page, kMainTitle);
    await act(page, main.getByRole('button', { name: 'Read', exact: true }), timeout);
    return main;
}

export async function openMenu(main, bar, item) {
    await main.getByRole('menuitem', { name: bar, exact: true }).click();
    await main.getByRole('menuitem', { name: item }).click();
}

// Waits until the window's button may be clicked: windows enable theirs once a Read has ended.
export async function enabledButton(page, title, name, timeout = 30000) {
    await page.waitForFunction(({ title, name }) => {
        const c = [...document.querySelectorAll('.k-window')].find((e) => e.querySelector('.k-title').textContent === title);
        return c && [...c.querySelectorAll('button')].some((x) => x.textContent === name && !x.disabled);
    }, { title, name }, { timeout });
}

// What the native runner prints for `show` of these controls after the steps on the default preset.
export function nativeShow(names, steps = ['click "Read"']) {
    const script = ['start', ...steps, ...names.map((n) => `show "${n}"`)].join('\n') + '\n';
    const file = join(work, 'read.script');
    writeFileSync(file, script);
    const runner = process.env.KORVALD_SCRIPT;
    const out = runner
        ? execFileSync(runner, ['--dir', join(work, 'native'), file], { encoding: 'utf8' })
        : execFileSync(process.execPath, [join(process.env.KORVALD_WEB_OUT || join(repo, 'build/web-out'), 'korvald-script.mjs'),
            '--dir', join(work, 'native'), file], { encoding: 'utf8' });
    const shown = new Map();
    for (const line of out.split('\n')) {
        const m = /^show "((?:[^"\\]|\\.)*)" (.*)$/.exec(line);
        if (m) {
            shown.set(m[1], m[2]);
        }
    }
    return shown;
}

// The page's control as `show` words it: text= for fields and lists, checked= for ticks.
export async function pageShow(main, name) {
    return main.evaluate((el, name) => {
        const q = (v) => `"${String(v).replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
        const field = el.querySelector(`input[type=text][aria-label="${name}"], select[aria-label="${name}"]`);
        if (field) {
            const text = field.tagName === 'SELECT' ? (field.selectedIndex >= 0 ? field.options[field.selectedIndex].value : '') : field.value;
            return { text: q(text), enabled: field.disabled ? 'no' : 'yes' };
        }
        const label = [...el.querySelectorAll('label.k-control')].find((l) => l.querySelector('.k-text').textContent === name);
        const input = label.querySelector('input');
        return { checked: input.checked ? 'yes' : 'no', enabled: input.disabled ? 'no' : 'yes' };
    }, name);
}

// Two pictures side by side at their own pixel sizes, each under its caption, as the site's
// pair page lays them out; the composed picture is written to `path`.
export async function pictureSideBySide(b, [captionA, pngA], [captionB, pngB], path) {
    const pair = await b.context.newPage();
    try {
        for (const [file, body] of [['a.png', pngA], ['b.png', pngB]]) {
            await pair.route(`**/ui/pair-${file}`, (r) => r.fulfill({ body, contentType: 'image/png' }));
        }
        await pair.goto(`${b.url}/ui/pair.html?a=pair-a.png&captionA=${encodeURIComponent(captionA)}` +
            `&b=pair-b.png&captionB=${encodeURIComponent(captionB)}`);
        await pair.waitForFunction(() => document.documentElement.dataset.ready === 'true');
        const sizes = await pair.evaluate(() => [...document.images].map((i) => [i.naturalWidth, i.naturalHeight]));
        // Only the pictures and their captions, not the rest of the viewport.
        const clip = await pair.evaluate(() => {
            const boxes = [...document.querySelectorAll('figure')].map((f) => f.getBoundingClientRect());
            const left = Math.min(...boxes.map((r) => r.left)) - 12;
            const top = Math.min(...boxes.map((r) => r.top)) - 12;
            return {
                x: Math.max(0, left), y: Math.max(0, top),
                width: Math.max(...boxes.map((r) => r.right)) + 12 - Math.max(0, left),
                height: Math.max(...boxes.map((r) => r.bottom)) + 12 - Math.max(0, top),
            };
        });
        await pair.screenshot({ path, clip, fullPage: true });
        return sizes;
    } finally {
        await pair.close();
    }
}
