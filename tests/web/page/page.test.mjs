// The page running the desktop program in headless chromium, driven as a person would: clicks
// and typing on the controls render.js draws (data-control, accessible names), the stand-in
// port with the simulated controller behind it.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { start } from '../ui/browser.mjs';

const repo = resolve(import.meta.dirname, '../../..');
const shots = process.env.KORVALD_SCREENSHOTS || join(repo, 'docs/screenshots');
const work = mkdtempSync(join(tmpdir(), 'korvald-page-'));
const kMainTitle = 'KORVALD-30  PC-Setup';

let b;
before(async () => {
    b = await start();
});
after(async () => {
    await b.close();
    assert.deepEqual(b.foreign, [], 'requests beyond the page\'s origin');
});

// Each page in a context of its own: nothing remembered from the test before.
async function openPage({ noSerial = false } = {}) {
    const context = await b.browser.newContext({ viewport: { width: 1600, height: 1000 } });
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
    await page.goto(`${b.url}/index.html`);
    await page.waitForFunction(() => document.documentElement.dataset.ready === 'true', null, { timeout: 30000 });
    return page;
}

// A stand-in port made in the page and chosen through korvald.usePort, as a granted port is.
async function withStandIn(page, options = {}) {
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

const win = (page, title) => page.locator('.k-window').filter({ has: page.locator('.k-title', { hasText: title }) }).last();
const status = (w) => w.locator('input.k-status');

async function eeprom(page) {
    return page.evaluate(async () => [...await window.testPort.readEeprom()]);
}

// Clicks the button and waits for the action it starts to end: an action can begin and end
// between two looks at the busy mark, the page's count of ended actions misses none.
async function act(page, button, timeout = 60000) {
    const done = await page.evaluate(() => window.korvald.page.actionsDone);
    await button.click();
    await page.waitForFunction((done) => window.korvald.page.actionsDone > done &&
        !document.body.classList.contains('k-busy'), done, { timeout });
}

async function readMain(page) {
    const main = win(page, kMainTitle);
    await act(page, main.getByRole('button', { name: 'Read', exact: true }));
    return main;
}

// What the native runner prints for `show` of these controls after a Read on the default preset.
function nativeShow(names, steps = ['click "Read"']) {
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
async function pageShow(page, main, name) {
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

test('Read fills the fields with the texts the native runner shows', async () => {
    const page = await openPage();
    await withStandIn(page);
    const main = await readMain(page);
    const names = ['full speed', 'neutral', 'stop/ret.', 'control speed (1 - 50)', 'startup-power (1 - 50)',
        'EMF brake', 'timing', 'Cut off at', 'Version/Typ', 'status', 'active free wheeling', 'forward / reverse',
        'overtemp. protect.', 'blocked motor protect.', '0,8V/cell'];
    const native = nativeShow(names);
    assert.equal(native.size, names.length, 'the native runner shows every control');
    for (const name of names) {
        const got = await pageShow(page, main, name);
        const want = native.get(name);
        for (const [key, value] of Object.entries(got)) {
            assert.ok(want.includes(`${key}=${value}`), `${name}: page ${key}=${value}, native ${want}`);
        }
    }
    mkdirSync(shots, { recursive: true });
    await main.screenshot({ path: join(shots, 'web-main-after-read.png') });
    assert.deepEqual(page.errors, []);
    await page.close();
});

test('Write of one changed value writes that one cell', async () => {
    const page = await openPage();
    await withStandIn(page);
    const main = await readMain(page);
    const write = main.getByRole('button', { name: 'Write', exact: true });
    // A Write of what was read stores the values as the window shows them (it rounds some):
    // after it only the change is left to differ.
    await act(page, write);
    const before = await eeprom(page);
    const field = main.getByRole('textbox', { name: 'control speed (1 - 50)', exact: true });
    const old = await field.inputValue();
    await field.fill(String(Number(old.trim()) === 21 ? 22 : 21));
    await act(page, write);
    assert.equal((await status(main).inputValue()).trim(), 'OK');
    const afterWrite = await eeprom(page);
    const changed = afterWrite.map((v, i) => (v !== before[i] ? i : -1)).filter((i) => i >= 0);
    assert.equal(changed.length, 1, `cells changed: ${changed.join(', ')}`);
    // Read back, the field shows what was written.
    const wrote = await field.inputValue();
    await readMain(page);
    assert.equal((await field.inputValue()).trim(), wrote.trim());
    await page.close();
});

// Opens a window from the main one, reads in it and closes it again.
const windows = [
    { title: 'RPM-Control', open: (main) => main.getByRole('button', { name: 'Set Up', exact: true }).click(), read: 'Read', close: 'Done',
        native: ['click "Set Up"', 'click "Read"'], fields: ['number of poles', 'gearbox ratio 1:'] },
    { title: 'Log File', open: (main) => main.locator('.k-bar-entry', { hasText: 'Log File' }).click(), read: 'Read', close: 'Done' },
];
for (const w of windows) {
    test(`${w.title} opens, reads and closes`, async () => {
        const page = await openPage();
        await withStandIn(page);
        const main = await readMain(page);
        await w.open(main);
        const child = win(page, w.title);
        await child.waitFor();
        assert.equal(await page.locator('.k-window').count(), 2);
        assert.ok(await main.evaluate((e) => e.inert), 'the main window waits behind it');
        await act(page, child.getByRole('button', { name: w.read, exact: true }), 30000);
        if (w.fields) {
            // What the controller holds, as the native runner shows it after the same steps.
            const native = nativeShow(w.fields, ['click "Read"', ...w.native]);
            for (const name of w.fields) {
                const got = await pageShow(page, child, name);
                assert.ok(native.get(name)?.includes(`text=${got.text}`), `${name}: page ${got.text}, native ${native.get(name)}`);
            }
        } else {
            assert.ok(await child.evaluate((c) => [...c.querySelectorAll('input[type=text]')]
                .some((i) => i.readOnly && i.value.trim() !== '')), 'the window shows what it read');
        }
        await child.getByRole('button', { name: w.close, exact: true }).click();
        await page.waitForFunction(() => document.querySelectorAll('.k-window').length === 1);
        assert.deepEqual(page.errors, []);
        await page.close();
    });
}

// Options windows: open, read, change, write; the controller's memory changes.
const options = [
    { item: 'Lock Functions', title: 'Lock Functions', change: (w) => w.getByRole('checkbox', { name: 'lock RC-setup' }).click(), close: 'End' },
    { item: 'Signal Tolerancy', title: 'Dialog', change: (w) => w.getByRole('radio', { name: 'high (for helicopters)' }).click(), close: 'OK' },
];
for (const o of options) {
    test(`${o.item} opens and writes`, async () => {
        const page = await openPage();
        await withStandIn(page);
        const main = await readMain(page);
        await main.locator('.k-bar-entry', { hasText: 'Options' }).click();
        await main.getByRole('menuitem', { name: o.item }).click();
        const child = win(page, o.title);
        await child.waitFor();
        await act(page, child.getByRole('button', { name: 'Read', exact: true }), 30000);
        await child.getByRole('button', { name: 'Write', exact: true }).waitFor();
        await page.waitForFunction((title) => {
            const c = [...document.querySelectorAll('.k-window')].find((e) => e.querySelector('.k-title').textContent === title);
            return c && [...c.querySelectorAll('button')].some((x) => x.textContent === 'Write' && !x.disabled);
        }, o.title, { timeout: 30000 });
        const before = await eeprom(page);
        await o.change(child);
        await child.getByRole('button', { name: 'Write', exact: true }).click();
        await page.waitForFunction(() => !document.body.classList.contains('k-busy'));
        await page.waitForTimeout(200);
        const box = page.locator('dialog.k-box');
        if (await box.count()) {
            await box.getByRole('button').first().click();
        }
        const afterWrite = await eeprom(page);
        assert.notDeepEqual(afterWrite, before, 'the write reached the controller');
        await child.getByRole('button', { name: o.close, exact: true }).click();
        await page.waitForFunction(() => document.querySelectorAll('.k-window').length === 1);
        await page.close();
    });
}

test('an update asks first and programs the controller', async () => {
    const tool = process.env.KORVALD_UPD_TOOL;
    const upd = join(work, 'V4012-4013.upd');
    execFileSync(tool, ['image', join(repo, 'data/demo-firmware.bin'), upd]);
    const page = await openPage();
    await withStandIn(page);
    const main = await readMain(page);
    const before = await page.evaluate(async () => [...await window.testPort.readProgramMemory()]);
    await main.getByRole('menuitem', { name: 'File', exact: true }).click();
    const chooser = page.waitForEvent('filechooser');
    await main.getByRole('menuitem', { name: 'Open Update File' }).click();
    await (await chooser).setFiles(upd);
    const question = page.locator('dialog.k-box', { hasText: 'Start update?' });
    await question.waitFor({ timeout: 30000 });
    await question.getByRole('button', { name: 'OK', exact: true }).click();
    await page.locator('.k-progress:not([hidden])').waitFor({ timeout: 30000 });
    assert.equal(await page.evaluate(() => { const e = new Event('beforeunload', { cancelable: true }); window.dispatchEvent(e); return e.defaultPrevented; }), true,
        'leaving during the update asks first');
    await main.screenshot({ path: join(shots, 'web-update-in-progress.png') });
    await page.waitForFunction(() => !document.body.classList.contains('k-busy'), null, { timeout: 240000 });
    for (let i = 0; i < 5 && await page.locator('dialog.k-box').count(); ++i) {
        await page.locator('dialog.k-box').last().getByRole('button').first().click();
        await page.waitForTimeout(300);
    }
    const afterUpdate = await page.evaluate(async () => [...await window.testPort.readProgramMemory()]);
    assert.notDeepEqual(afterUpdate, before, 'the program memory was written');
    await page.close();
});

test('a port lost in the middle of a Read ends in the port-lost box', async () => {
    const page = await openPage();
    await withStandIn(page);
    await page.evaluate(() => window.testPort.loseAfter(40));
    const main = win(page, kMainTitle);
    await main.getByRole('button', { name: 'Read', exact: true }).click();
    const box = page.locator('dialog.k-box');
    await box.waitFor({ timeout: 30000 });
    // The web port words the loss as a port that is gone.
    assert.match(await box.locator('.k-title').innerText(), /^Error$/);
    assert.match(await box.innerText(), /COM-Init-Error!\s+COM1 [^\n]*: the port is gone/);
    await box.getByRole('button').first().click();
    await page.waitForFunction(() => !document.body.classList.contains('k-busy'));
    assert.notEqual((await status(main).inputValue()).trim(), 'OK');
    await page.close();
});

test('the page repaints during a long Read: the strip shows and moves', async () => {
    const page = await openPage();
    await withStandIn(page, { chip: 'ftdi', lineChangeMs: 1, pollMs: 1 });
    const main = win(page, kMainTitle);
    await main.getByRole('button', { name: 'Read', exact: true }).click();
    const bar = main.locator('.k-progress:not([hidden]) [role=progressbar]');
    await bar.waitFor({ timeout: 30000 });
    const first = Number(await bar.getAttribute('aria-valuenow'));
    await page.waitForFunction((first) => {
        const b = document.querySelector('.k-progress:not([hidden]) [role=progressbar]');
        return b && Number(b.getAttribute('aria-valuenow')) > first;
    }, first, { timeout: 30000 });
    await page.waitForFunction(() => !document.body.classList.contains('k-busy'), null, { timeout: 120000 });
    assert.equal((await status(main).inputValue()).trim(), 'OK');
    assert.ok(await main.locator('.k-progress').evaluate((e) => e.hidden), 'the strip goes when the Read ends');
    await page.close();
});

test('without Web Serial the page says so and runs the simulated controller', async () => {
    const page = await openPage({ noSerial: true });
    assert.ok(await page.locator('#no-serial').isVisible());
    const main = win(page, kMainTitle);
    await main.locator('.k-bar-entry', { hasText: 'Port' }).click();
    assert.equal(await main.getByRole('menuitem', { name: 'Choose adapter...' }).count(), 0);
    assert.equal(await main.getByRole('menuitem', { name: 'Try without hardware' }).count(), 1);
    await page.keyboard.press('Escape');
    await readMain(page);
    assert.equal((await status(main).inputValue()).trim(), 'OK');
    assert.notEqual((await main.getByRole('textbox', { name: 'Version/Typ' }).inputValue()).trim(), '');
    await page.close();
});
