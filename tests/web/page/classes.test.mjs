// The page's actions on one class of adapter (KORVALD_CHIP: native, ftdi, cp210x, ch341,
// pl2303), each class a run of its own so the classes run side by side. The stand-in takes the
// class's own costs and USB ids, so the program's handling of each class is what is driven.
// The tests share one page while it is left as a Read leaves it; any other state gets a fresh one.
// They take turns: seven at once in one browser, the slower classes' Reads found their port lost.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    act, browserForTests, changedCells, eeprom, enabledButton, kMainTitle, nativeShow, openMenu, openPage, pageShow,
    programMemory, readMain, shots, status, win, withStandIn, work,
} from './driver.mjs';

const chip = process.env.KORVALD_CHIP || 'native';
// A class's tests come in two halves (KORVALD_PAGE_PART main or options; both when unset), so
// the slow classes take half as long in a run beside the others.
const part = process.env.KORVALD_PAGE_PART || '';
if (!['', 'main', 'options'].includes(part)) {
    throw new Error(`KORVALD_PAGE_PART ${part}: main or options`);
}
const partTest = (p, name, body) => (part === '' || part === p ? test(name, body) : undefined);
// The slowest class reads the controller for about 16 s on a quiet machine.
const kActionMs = 120000;

const browser = browserForTests();
let current = null;

async function freshPage() {
    if (current) {
        await current.close();
    }
    current = await openPage(browser());
    await withStandIn(current, { chip });
    return current;
}

// The page as a good Read on this class leaves it: the main window alone, nothing asked.
async function readPage() {
    const page = current;
    const left = page && !page.isClosed() && await page.evaluate(() => document.querySelectorAll('.k-window').length === 1 &&
        !document.querySelector('dialog.k-box') && !document.body.classList.contains('k-busy'));
    if (left && (await status(win(page, kMainTitle)).inputValue()).trim() === 'OK') {
        return { page, main: win(page, kMainTitle) };
    }
    const fresh = await freshPage();
    return { page: fresh, main: await readMain(fresh, kActionMs) };
}

partTest('main', `${chip}: the port is named by its chip and Read fills the fields as the native runner shows them`, async () => {
    const page = await freshPage();
    const main = win(page, kMainTitle);
    await main.locator('.k-bar-entry', { hasText: 'Port' }).click();
    // The chosen port's row is ticked, which makes it a checkbox item.
    const com1 = main.locator('.k-menu-item[data-control]').filter({ has: page.locator('.k-text', { hasText: /^COM1$/ }) });
    const named = {
        native: 'built-in serial port', ftdi: 'FTDI USB-serial (0403:6001)', cp210x: 'CP210x USB-serial (10c4:ea60)',
        ch341: 'CH34x USB-serial (1a86:7523)', pl2303: 'PL2303 USB-serial (067b:2303)',
    };
    assert.equal(await com1.locator('.k-note').innerText(), named[chip]);
    await page.keyboard.press('Escape');
    await readMain(page, kActionMs);
    const names = ['full speed', 'neutral', 'stop/ret.', 'control speed (1 - 50)', 'startup-power (1 - 50)',
        'EMF brake', 'timing', 'Cut off at', 'Version/Typ', 'status', 'active free wheeling', 'forward / reverse',
        'overtemp. protect.', 'blocked motor protect.', '0,8V/cell'];
    const native = nativeShow(names);
    assert.equal(native.size, names.length, 'the native runner shows every control');
    for (const name of names) {
        const got = await pageShow(main, name);
        const want = native.get(name);
        for (const [key, value] of Object.entries(got)) {
            assert.ok(want.includes(`${key}=${value}`), `${name}: page ${key}=${value}, native ${want}`);
        }
    }
    if (chip === 'native') {
        mkdirSync(shots, { recursive: true });
        await main.screenshot({ path: join(shots, 'web-main-after-read.png') });
    }
    assert.deepEqual(page.errors, []);
});

partTest('main', `${chip}: Write of two changed values writes exactly their cells`, async () => {
    const { page, main } = await readPage();
    const write = main.getByRole('button', { name: 'Write', exact: true });
    // A Write of what was read stores the values as the window shows them (it rounds some):
    // after it only the changes are left to differ.
    await act(page, write, kActionMs);
    const before = await eeprom(page);
    // Each field and the cell that holds it as a plain number.
    const changes = [
        { field: 'control speed (1 - 50)', cell: 14 },
        { field: 'startup-power (1 - 50)', cell: 19 },
    ];
    for (const c of changes) {
        const field = main.getByRole('textbox', { name: c.field, exact: true });
        c.value = Number((await field.inputValue()).trim()) === 21 ? 22 : 21;
        await act(page, () => field.fill(String(c.value)));
    }
    await act(page, write, kActionMs);
    assert.equal((await status(main).inputValue()).trim(), 'OK');
    const afterWrite = await eeprom(page);
    assert.deepEqual(changedCells(before, afterWrite), changes.map((c) => c.cell));
    for (const c of changes) {
        assert.equal(afterWrite[c.cell], c.value, `cell ${c.cell} holds ${c.field}`);
    }
    // Read back, the fields show what was written.
    await readMain(page, kActionMs);
    for (const c of changes) {
        assert.equal((await main.getByRole('textbox', { name: c.field, exact: true }).inputValue()).trim(), String(c.value));
    }
    assert.deepEqual(page.errors, []);
});

// Windows opened from the main one: read there, compared with the native runner where it
// shows fields, and closed again.
const windows = [
    { title: 'RPM-Control', open: (main) => main.getByRole('button', { name: 'Set Up', exact: true }).click(), close: 'Done',
        native: ['click "Set Up"', 'click "Read"'], fields: ['number of poles', 'gearbox ratio 1:'] },
    { title: 'Log File', open: (main) => main.locator('.k-bar-entry', { hasText: 'Log File' }).click(), close: 'Done' },
];
for (const w of windows) {
    partTest('main', `${chip}: ${w.title} opens, reads and closes`, async () => {
        const { page, main } = await readPage();
        await w.open(main);
        const child = win(page, w.title);
        await child.waitFor();
        assert.equal(await page.locator('.k-window').count(), 2);
        assert.ok(await main.evaluate((e) => e.inert), 'the main window waits behind it');
        await act(page, child.getByRole('button', { name: 'Read', exact: true }), kActionMs);
        assert.equal(await page.locator('dialog.k-box').count(), 0, 'the read asks nothing');
        if (w.fields) {
            // What the controller holds, as the native runner shows it after the same steps.
            const native = nativeShow(w.fields, ['click "Read"', ...w.native]);
            for (const name of w.fields) {
                const got = await pageShow(child, name);
                assert.ok(native.get(name)?.includes(`text=${got.text}`), `${name}: page ${got.text}, native ${native.get(name)}`);
            }
        } else {
            assert.ok(await child.evaluate((c) => [...c.querySelectorAll('input[type=text]')]
                .some((i) => i.readOnly && i.value.trim() !== '')), 'the window shows what it read');
        }
        await child.getByRole('button', { name: w.close, exact: true }).click();
        await page.waitForFunction(() => document.querySelectorAll('.k-window').length === 1);
        assert.deepEqual(page.errors, []);
    });
}

// Options windows: read, change one choice, write; exactly its cell changes, to the value the
// choice stands for.
const options = [
    { item: 'Lock Functions', title: 'Lock Functions', cell: 13, close: 'End',
        change: (w) => w.getByRole('checkbox', { name: 'lock RC-setup' }),
        // The tick is bit 0, set while unlocked; the other bits go back as read.
        want: (old) => old ^ 0x01 },
    { item: 'Signal Tolerancy', title: 'Dialog', cell: 26, close: 'OK',
        change: (w) => w.getByRole('radio', { name: 'high (for helicopters)' }),
        want: () => 3 },
];
for (const o of options) {
    partTest('options', `${chip}: ${o.item} reads and writes its cell alone`, async () => {
        const { page, main } = await readPage();
        await openMenu(main, 'Options', o.item);
        const child = win(page, o.title);
        await child.waitFor();
        await act(page, child.getByRole('button', { name: 'Read', exact: true }), kActionMs);
        await enabledButton(page, o.title, 'Write');
        const before = await eeprom(page);
        await act(page, o.change(child));
        await act(page, child.getByRole('button', { name: 'Write', exact: true }), kActionMs);
        assert.equal(await page.locator('dialog.k-box').count(), 0, 'the write asks nothing');
        const afterWrite = await eeprom(page);
        assert.deepEqual(changedCells(before, afterWrite), [o.cell]);
        assert.equal(afterWrite[o.cell], o.want(before[o.cell]));
        await child.getByRole('button', { name: o.close, exact: true }).click();
        await page.waitForFunction(() => document.querySelectorAll('.k-window').length === 1);
        assert.deepEqual(page.errors, []);
    });
}

// A small update: two pages of a few records, so every class programs one in reasonable time.
partTest('options', `${chip}: an update asks first and programs exactly its records`, async () => {
    const records = [[0x0000, 0x11], [0x0001, 0x22], [0x0040, 0x33]];
    const folder = join(work, 'small-update');
    mkdirSync(folder, { recursive: true });
    const upd = join(folder, 'V4012-4013.upd');
    writeFileSync(upd, records.map(([a, v]) => `${a.toString(16).padStart(4, '0')}:${v.toString(16).padStart(4, '0')}\n`).join(''));
    const { page, main } = await readPage();
    const before = await programMemory(page);
    await main.getByRole('menuitem', { name: 'File', exact: true }).click();
    const chooser = page.waitForEvent('filechooser');
    await main.getByRole('menuitem', { name: 'Open Update File' }).click();
    await (await chooser).setFiles(upd);
    const question = page.locator('dialog.k-box', { hasText: 'Start update?' });
    await question.waitFor({ timeout: kActionMs });
    assert.deepEqual(await programMemory(page), before, 'nothing is programmed before the answer');
    const done = await page.evaluate(() => window.korvald.page.actionsDone);
    await question.getByRole('button', { name: 'OK', exact: true }).click();
    await page.waitForFunction((done) => window.korvald.page.actionsDone > done &&
        !document.body.classList.contains('k-busy'), done, { timeout: kActionMs });
    assert.equal(await page.locator('dialog.k-box').count(), 0, 'the update ends without a box');
    assert.equal((await status(main).inputValue()).trim(), 'OK');
    const afterUpdate = await programMemory(page);
    const want = [...before];
    for (const [address, value] of records) {
        want[address] = value;
    }
    assert.deepEqual(changedCells(before, afterUpdate), changedCells(before, want));
    assert.deepEqual(afterUpdate, want);
    assert.deepEqual(page.errors, []);
});
