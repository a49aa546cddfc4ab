// The page running the desktop program in headless chromium, driven as a person would, on the
// native-class stand-in: what happens on the page's side of the program (its files, the browser's
// port chooser and permissions, a port lost mid-action, repainting, no Web Serial). The program's
// actions on every class of adapter are classes.test.mjs.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { act, browserForTests, eeprom, kMainTitle, openMenu, openPage as openPageIn, readMain, repo, shots, status, win, withStandIn, work } from './driver.mjs';

const browser = browserForTests();

const openPage = (options) => openPageIn(browser(), options);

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

// The browser's save chooser as a stand-in: the handle it gives is named `name`, and the bytes
// written to it are kept in window.savedFiles.
function saveChooser(name) {
    window.savedFiles = {};
    window.showSaveFilePicker = async () => ({
        name,
        async createWritable() {
            const parts = [];
            return {
                async write(bytes) {
                    parts.push(...new Uint8Array(bytes));
                },
                async close() {
                    window.savedFiles[name] = parts;
                },
            };
        },
    });
}

// A chooser that the browser will not show: the click that led to it counts no longer.
function refusedSaveChooser() {
    window.showSaveFilePicker = async () => {
        throw new DOMException('Must be handling a user gesture to show a file picker.', 'SecurityError');
    };
}

function noSaveChooser() {
    delete Window.prototype.showSaveFilePicker;
    delete window.showSaveFilePicker;
}

// The settings file saved as a download, under the name the page asks for.
async function download(page) {
    const ask = page.locator('dialog.k-box', { has: page.getByRole('textbox', { name: 'File name' }) });
    await ask.getByRole('textbox').fill('mine');
    const downloaded = page.waitForEvent('download', { timeout: 60000 });
    await ask.getByRole('button', { name: 'OK', exact: true }).click();
    const d = await downloaded;
    assert.equal(d.suggestedFilename(), 'mine.ksettings');
    const path = join(work, 'downloaded.ksettings');
    await d.saveAs(path);
    return [...readFileSync(path)];
}

// Saves the settings file and loads it back once the controller holds other values: the file
// holds what the native runner saves, the load asks with the differences and the backup it made,
// nothing is written before the answer and the controller holds the file's values after it.
const saves = [
    { how: 'the browser\'s save chooser', init: saveChooser, initArg: 'mine.ksettings', file: 'mine.ksettings',
        saved: async (page) => {
            await page.waitForFunction(() => window.savedFiles['mine.ksettings'], null, { timeout: 60000 });
            return page.evaluate(() => window.savedFiles['mine.ksettings']);
        } },
    // The core adds the ending to a name without one; the file still goes to the chosen handle.
    { how: 'the save chooser given a name without its ending', init: saveChooser, initArg: 'mine', file: 'mine',
        saved: async (page) => {
            await page.waitForFunction(() => window.savedFiles.mine, null, { timeout: 60000 });
            return page.evaluate(() => window.savedFiles.mine);
        } },
    { how: 'a download', init: noSaveChooser, file: 'mine.ksettings', saved: download },
    { how: 'a download where the save chooser is refused', init: refusedSaveChooser, file: 'mine.ksettings', saved: download },
];
for (const s of saves) {
    test(`settings saved through ${s.how} load back with a backup first`, async () => {
        const page = await openPage({ init: s.init, initArg: s.initArg, acceptDownloads: true });
        const downloads = [];
        page.on('download', (d) => downloads.push(d.suggestedFilename()));
        await withStandIn(page);
        const main = win(page, kMainTitle);
        const atSave = await eeprom(page);
        await openMenu(main, 'File', 'Save Settings...');
        const bytes = await s.saved(page);
        assert.equal(Buffer.from(bytes).toString(), readFileSync(join(repo, 'tests/data/settings/default.ksettings'), 'utf8'));
        await page.waitForFunction(() => !document.body.classList.contains('k-busy'));
        assert.deepEqual(downloads, s.saved === download ? ['mine.ksettings'] : [], 'a chosen file is no download');
        // Another control speed on the controller (cell 14; the file has 20).
        await page.evaluate(() => window.testPort.writeEeprom([30], 14));
        const file = join(work, s.file);
        writeFileSync(file, Buffer.from(bytes));
        const chooser = page.waitForEvent('filechooser');
        await openMenu(main, 'File', 'Load Settings...');
        await (await chooser).setFiles(file);
        const question = page.locator('dialog.k-box', { hasText: 'Write these differences?' });
        await question.waitFor({ timeout: 60000 });
        const asked = await question.locator('.k-box-text').innerText();
        assert.match(asked, new RegExp(`^${s.file.replace('.', '\\.')}\\n`));
        assert.match(asked, /control speed \(1 - 50\): 30 -> 20/);
        assert.match(await question.locator('.k-box-detail').innerText(), /^backup of the settings: \/state\/\S*backups\/\S+\.ksettings$/);
        assert.equal((await eeprom(page))[14], 30, 'nothing is written before the answer');
        await act(page, question.getByRole('button', { name: 'OK', exact: true }));
        assert.equal(await page.locator('dialog.k-box').count(), 0);
        assert.deepEqual(await eeprom(page), atSave, 'the controller holds the file\'s values');
        assert.equal((await status(main).inputValue()).trim(), 'OK');
        assert.equal((await main.getByRole('textbox', { name: 'control speed (1 - 50)', exact: true }).inputValue()).trim(), '20');
        assert.deepEqual(page.errors, []);
        await page.close();
    });
}

test('a save chooser the person cancels saves nothing and asks nothing more', async () => {
    const page = await openPage({
        init: () => {
            window.showSaveFilePicker = async () => {
                throw new DOMException('The user aborted a request.', 'AbortError');
            };
        },
        acceptDownloads: true,
    });
    const downloads = [];
    page.on('download', (d) => downloads.push(d.suggestedFilename()));
    await withStandIn(page);
    const main = win(page, kMainTitle);
    await act(page, () => openMenu(main, 'File', 'Save Settings...'));
    assert.equal(await page.locator('dialog.k-box').count(), 0);
    assert.deepEqual(downloads, []);
    assert.equal((await status(main).inputValue()).trim(), '');
    assert.deepEqual(page.errors, []);
    await page.close();
});

// The browser's port chooser refused or closed: the page says what happened and what to do, and
// the program goes on with the port it had.
const refusals = [
    { name: 'SecurityError', message: 'Access to the feature "serial" is disallowed by permissions policy.',
        told: /^The browser refused the port \(Access to the feature "serial" is disallowed by permissions policy\.\)\. Allow this site to use serial ports/ },
    { name: 'NotAllowedError', message: '',
        told: /^The browser refused the port\. Allow this site to use serial ports/ },
    { name: 'NotFoundError', message: 'No port selected by the user.',
        told: /^No port was chosen\. Plug the adapter in, open the Port menu, click "Choose adapter\.\.\." and pick its port\.$/ },
];
for (const r of refusals) {
    test(`a port chooser ending in ${r.name} is explained and the program goes on`, async () => {
        const page = await openPage({
            init: ({ name, message }) => {
                navigator.serial.requestPort = async () => {
                    throw new DOMException(message, name);
                };
            },
            initArg: r,
        });
        await withStandIn(page);
        const main = win(page, kMainTitle);
        await openMenu(main, 'Port', 'Choose adapter...');
        const told = page.locator('#what-happened');
        await told.waitFor();
        assert.match(await told.innerText(), r.told);
        const main2 = await readMain(page);
        assert.equal((await status(main2).inputValue()).trim(), 'OK');
        assert.deepEqual(page.errors, []);
        await page.close();
    });
}

test('a port another program holds is said so, and works once it is free', async () => {
    const page = await openPage();
    // Chosen while held: the program tries the port as it selects it.
    await page.evaluate(async () => {
        const { createStandInPort } = await import('./standin/standin-port.js');
        window.testPort = await createStandInPort({ preset: 'default', heldByOtherProgram: true });
        window.chosen = window.korvald.usePort(window.testPort);
    });
    const box = page.locator('dialog.k-box');
    await box.waitFor({ timeout: 30000 });
    assert.match(await box.innerText(), /COM1 \(built-in serial port\): the port is in use by another program or browser tab\. Close it there \(or end its connection\), then try again/);
    await box.getByRole('button').first().click();
    await page.evaluate(() => window.chosen);
    const main = win(page, kMainTitle);
    await page.evaluate(() => window.testPort.holdByOtherProgram(false));
    await readMain(page);
    assert.equal((await status(main).inputValue()).trim(), 'OK');
    assert.deepEqual(page.errors, []);
    await page.close();
});

// Headless chromium draws no chooser of its own: the picture is the Port menu with the ports the
// browser granted earlier, each named by its USB chip.
test('the Port menu names each granted port by its chip', async () => {
    const granted = ['ftdi', 'cp210x', 'ch341', 'pl2303'];
    const page = await openPage({
        init: (chips) => {
            let ports = null;
            navigator.serial.getPorts = () => {
                ports ??= import('./standin/standin-port.js')
                    .then(({ createStandInPort }) => Promise.all(chips.map((chip) => createStandInPort({ chip }))));
                return ports;
            };
        },
        initArg: granted,
    });
    const main = win(page, kMainTitle);
    await main.locator('.k-bar-entry', { hasText: 'Port' }).click();
    const menu = main.locator('.k-menu:visible');
    const rows = await menu.locator('.k-menu-item').evaluateAll((items) => items.map((i) => [
        i.querySelector('.k-text').textContent, i.querySelector('.k-note')?.textContent || '']));
    assert.deepEqual(rows, [
        ['COM1', 'FTDI USB-serial (0403:6001)'], ['COM2', 'CP210x USB-serial (10c4:ea60)'],
        ['COM3', 'CH34x USB-serial (1a86:7523)'], ['COM4', 'PL2303 USB-serial (067b:2303)'],
        ['COM5', 'no device'], ['COM6', 'no device'], ['COM7', 'no device'], ['COM8', 'no device'],
        ['Choose adapter...', ''], ['Try without hardware', ''],
    ]);
    const a = await main.boundingBox();
    const m = await menu.boundingBox();
    const clip = { x: a.x, y: a.y, width: Math.max(a.x + a.width, m.x + m.width) - a.x, height: Math.max(a.y + a.height, m.y + m.height) - a.y };
    await page.screenshot({ path: join(shots, 'web-port-chooser.png'), clip });
    assert.deepEqual(page.errors, []);
    await page.close();
});
