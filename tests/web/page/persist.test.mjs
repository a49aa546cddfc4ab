// The person's files in the page as served: what the program saves comes back after a reload
// and a port change, and the File menu's "Backups..." lists, downloads and restores the backups
// the program's settings load makes, through that load's own question.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserForTests, eeprom, kMainTitle, openPage as openPageIn, status, win, withStandIn } from './driver.mjs';

const repo = resolve(import.meta.dirname, '../../..');
const settings = join(repo, 'tests/data/settings');
const kBackupName = /^type\d-[0-9A-F]{4}-[0-9A-F]{2}-\d{8}-\d{6}(-\d+)?\.ksettings$/;

const browser = browserForTests();

// Each test in a context of its own: its own storage, nothing kept from the test before.
const openPage = () => openPageIn(browser(), { acceptDownloads: true });

async function ready(page) {
    await page.waitForFunction(() => document.documentElement.dataset.ready === 'true', null, { timeout: 30000 });
}

// A box the action opens is what these tests answer: the action is waited out without one.
// Clicks and waits for the action it starts to end (the page counts every ended action).
async function act(page, target, timeout = 60000) {
    const done = await page.evaluate(() => window.korvald.page.actionsDone);
    await target.click();
    await page.waitForFunction((done) => window.korvald.page.actionsDone > done &&
        !document.body.classList.contains('k-busy'), done, { timeout });
}

async function readMain(page) {
    const main = win(page, kMainTitle);
    await act(page, main.getByRole('button', { name: 'Read', exact: true }));
    assert.equal((await status(main).inputValue()).trim(), 'OK');
    return main;
}

async function fileMenu(page, item) {
    const main = win(page, kMainTitle);
    await main.getByRole('menuitem', { name: 'File', exact: true }).click();
    return main.getByRole('menuitem', { name: item, exact: true });
}

async function openRpm(page) {
    const main = await readMain(page);
    await main.getByRole('button', { name: 'Set Up', exact: true }).click();
    const rpm = win(page, 'RPM-Control');
    await rpm.waitFor();
    return rpm;
}

const field = (w, name) => w.getByRole('textbox', { name, exact: true });

// What the page has kept of a file, as text, or null.
const kept = (page, path) => page.evaluate(async (path) => {
    const bytes = await (await import('./storage.js')).readPersisted(path);
    return bytes && new TextDecoder('latin1').decode(bytes);
}, path);

const again = [
    { how: 'a reload', go: async (page) => {
        await page.reload();
        await ready(page);
    } },
    // The port menu's new port starts a fresh core in a fresh worker.
    { how: 'a port change', go: async () => {} },
];
for (const a of again) {
    test(`motor data saved in RPM-Control are there after ${a.how}`, async () => {
        const page = await openPage();
        await withStandIn(page);
        let rpm = await openRpm(page);
        const before = { poles: await field(rpm, 'number of poles').inputValue(), gear: await field(rpm, 'gearbox ratio 1:').inputValue() };
        assert.notEqual(before.poles.trim(), '14', 'the value to save is not there already');
        await field(rpm, 'number of poles').fill('14');
        await field(rpm, 'gearbox ratio 1:').fill('3.7');
        await act(page, rpm.getByRole('button', { name: 'Save Input', exact: true }));
        assert.equal(await page.locator('dialog.k-box').count(), 0, 'the values were taken');
        await rpm.getByRole('button', { name: 'Done', exact: true }).click();
        await page.waitForFunction(() => document.querySelectorAll('.k-window').length === 1);
        const cfg = await kept(page, '/start/blsetup.cfg');
        assert.ok(cfg && cfg.length > 264, 'blsetup.cfg is kept whole');
        assert.equal(cfg.slice(256, 258), '14');
        assert.equal(cfg.slice(260, 264), '3.70');

        await a.go(page);
        await withStandIn(page);
        rpm = await openRpm(page);
        assert.equal((await field(rpm, 'number of poles').inputValue()).trim(), '14');
        assert.equal(Number((await field(rpm, 'gearbox ratio 1:').inputValue()).replace(',', '.')), 3.7);
        assert.deepEqual(page.errors, []);
        await page.close();
    });
}

// The program's Load Settings on a picked file: its question, answered `button`; the question's
// text and its detail (the backup's path).
async function loadPicked(page, file, button) {
    const chooser = page.waitForEvent('filechooser');
    await (await fileMenu(page, 'Load Settings...')).click();
    await (await chooser).setFiles(file);
    return answerLoad(page, button);
}

async function answerLoad(page, button) {
    const question = page.locator('dialog.k-box', { hasText: 'Write these differences?' });
    await question.waitFor({ timeout: 60000 });
    const seen = { text: await question.locator('.k-box-text').innerText(), detail: await question.locator('.k-box-detail').innerText() };
    const done = await page.evaluate(() => window.korvald.page.actionsDone);
    await question.getByRole('button', { name: button, exact: true }).click();
    await page.waitForFunction((done) => window.korvald.page.actionsDone > done &&
        !document.body.classList.contains('k-busy'), done, { timeout: 60000 });
    return seen;
}

async function openBackups(page) {
    await (await fileMenu(page, 'Backups...')).click();
    const dialog = page.locator('dialog.k-backups');
    await dialog.waitFor();
    return dialog;
}

const listed = (dialog) => dialog.locator('li .k-backup-name').allInnerTexts();

test('a settings load makes a backup that "Backups..." lists, downloads and restores', async () => {
    const page = await openPage();
    await withStandIn(page);
    await readMain(page);
    const original = await eeprom(page);

    // The load keeps the controller's settings as they were before it writes.
    const first = await loadPicked(page, join(settings, 'changed.ksettings'), 'OK');
    const backupPath = /backup of the settings: (\S+)/.exec(first.detail)?.[1];
    assert.ok(backupPath, `the question names its backup: ${first.detail}`);
    const backupName = backupPath.slice(backupPath.lastIndexOf('/') + 1);
    assert.match(backupName, kBackupName);
    const loaded = await eeprom(page);
    assert.notDeepEqual(loaded, original, 'the load wrote the controller');
    // The picked file and the help page are the core's, not kept.
    const keptPaths = await page.evaluate(async () => Object.keys(await (await import('./storage.js')).loadPersisted()).sort());
    assert.deepEqual(keptPaths, [backupPath, '/start/blsetup.cfg'].sort());

    let dialog = await openBackups(page);
    assert.deepEqual(await listed(dialog), [backupName]);
    const persisted = await page.evaluate(() => navigator.storage.persisted());
    assert.match(await dialog.locator('.k-backups-where').innerText(), persisted
        ? /has agreed to keep this storage\. Download the backups you want to keep for good\./
        : /may clear this storage .* Download the backups you want to keep for good\./);

    // Download: the backup's bytes, the settings as read before the load.
    const download = page.waitForEvent('download');
    await dialog.getByRole('button', { name: `Download ${backupName}` }).click();
    const got = await download;
    assert.equal(got.suggestedFilename(), backupName);
    const bytes = readFileSync(await got.path(), 'latin1');
    assert.equal(bytes, await kept(page, backupPath));
    assert.match(bytes, /^korvald-settings 1\n/);
    assert.match(bytes, /^control speed \(1 - 50\) = 20$/m, 'the value before the load');

    // Restore, then Cancel at the load's question: nothing written, no backup left of it.
    await dialog.getByRole('button', { name: `Restore ${backupName}` }).click();
    assert.equal(await page.locator('dialog.k-backups').count(), 0, 'the dialog makes way for the question');
    const cancelled = await answerLoad(page, 'Cancel');
    assert.match(cancelled.text, new RegExp(`^${backupName.replace(/\./g, '\\.')}\\n`));
    assert.match(cancelled.text, /control speed \(1 - 50\): 30 -> 20/);
    assert.deepEqual(await eeprom(page), loaded, 'Cancel writes nothing');
    dialog = await openBackups(page);
    assert.deepEqual(await listed(dialog), [backupName]);

    // Restore, then OK: the backup's values are the controller's again.
    await dialog.getByRole('button', { name: `Restore ${backupName}` }).click();
    const restored = await answerLoad(page, 'OK');
    const second = /backup of the settings: (\S+)/.exec(restored.detail)?.[1];
    assert.ok(second && second !== backupPath, 'the restore keeps a backup of its own');
    assert.deepEqual(await eeprom(page), original, 'the backup written back');
    const main = await readMain(page);
    assert.equal((await field(main, 'control speed (1 - 50)').inputValue()).trim(), '20');

    // Both backups come back after a reload, newest first.
    await page.reload();
    await ready(page);
    await withStandIn(page);
    dialog = await openBackups(page);
    assert.deepEqual(await listed(dialog), [second.slice(second.lastIndexOf('/') + 1), backupName]);
    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
    assert.deepEqual(page.errors, []);
    await page.close();
});

test('a restore of a backup removed since the list was shown ends in the load\'s refusal', async () => {
    const page = await openPage();
    await withStandIn(page);
    await readMain(page);
    const { detail } = await loadPicked(page, join(settings, 'changed.ksettings'), 'OK');
    const backupPath = /backup of the settings: (\S+)/.exec(detail)[1];
    const backupName = backupPath.slice(backupPath.lastIndexOf('/') + 1);
    const before = await eeprom(page);
    const dialog = await openBackups(page);
    // As another tab, or the browser clearing the site's data, would.
    await page.evaluate(async (name) => {
        let dir = await navigator.storage.getDirectory();
        for (const part of ['state', 'korvald-setup', 'backups']) {
            dir = await dir.getDirectoryHandle(part);
        }
        await dir.removeEntry(name);
    }, backupName);
    await dialog.getByRole('button', { name: `Restore ${backupName}` }).click();
    const box = page.locator('dialog.k-box');
    await box.waitFor({ timeout: 30000 });
    assert.match(await box.innerText(), new RegExp(`${backupName.replace(/\./g, '\\.')}\\s+cannot be read`));
    assert.equal(await page.locator('dialog.k-box', { hasText: 'Write these differences?' }).count(), 0);
    await box.getByRole('button').first().click();
    await page.waitForFunction(() => !document.body.classList.contains('k-busy'));
    assert.notEqual((await status(win(page, kMainTitle)).inputValue()).trim(), 'OK');
    assert.deepEqual(await eeprom(page), before, 'nothing written');
    assert.equal(await kept(page, backupPath), null);
    await page.close();
});

test('"Backups..." is a page item at the end of the File menu and waits while an action runs', async () => {
    const page = await openPage();
    // A slow adapter: a Read long enough to try the item during it.
    await withStandIn(page, { chip: 'ftdi', lineChangeMs: 1, pollMs: 1 });
    const item = await fileMenu(page, 'Backups...');
    const menu = win(page, kMainTitle).locator('.k-menu:not([hidden])');
    const texts = await menu.locator('.k-menu-item .k-text').allInnerTexts();
    assert.deepEqual(texts, ['Open Update File', 'Save Settings...', 'Load Settings...', 'Backups...']);
    assert.ok(await item.evaluate((e) => e.classList.contains('k-page-item')));
    await page.keyboard.press('Escape');
    const main = win(page, kMainTitle);
    await main.getByRole('button', { name: 'Read', exact: true }).click();
    await page.waitForFunction(() => document.body.classList.contains('k-busy'));
    // The busy page is inert to the pointer; the item is clicked as a script would.
    const busy = await page.evaluate(() => {
        [...document.querySelectorAll('.k-page-item')].find((r) => r.textContent === 'Backups...').click();
        return document.body.classList.contains('k-busy');
    });
    assert.ok(busy, 'clicked while the Read ran');
    await page.waitForTimeout(300);
    assert.equal(await page.locator('dialog.k-backups').count(), 0);
    await page.waitForFunction(() => !document.body.classList.contains('k-busy'), null, { timeout: 120000 });
    await (await fileMenu(page, 'Backups...')).click();
    await page.locator('dialog.k-backups').waitFor();
    assert.match(await page.locator('dialog.k-backups').innerText(), /No backups yet/);
    await page.close();
});
