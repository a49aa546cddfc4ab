// web/backups.js in Debian's chromium: the list, a download of the right bytes, a restore's
// callback, the keyboard, Escape, and what the person is told of where backups live.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { start } from '../ui/browser.mjs';

let h;
before(async () => {
    h = await start();
    await h.context.route(`${h.url}/backups-check.html`, (route) => route.fulfill({
        contentType: 'text/html; charset=utf-8',
        body: '<!doctype html><html lang="en"><head><title>check</title></head><body><main id="app"></main></body></html>',
    }));
});
after(async () => {
    assert.deepEqual(h.foreign, []);
    await h.close();
});

const BASE = '/state/korvald-setup/backups/';
const MADE = [
    ['type4-4012-1F-20240101-120000.ksettings', 'first\r\n'],
    ['type4-4012-1F-20240102-090000.ksettings', 'second\r\n\u0000\u00ff'],
    ['type2-3005-00-20240102-090000-2.ksettings', 'third'],
];

// A page with the backups kept and the dialog open, wired as the page wires it: Download reads
// the kept bytes and downloads them, Restore is recorded.
async function opened(options = {}) {
    const p = await h.context.newPage();
    p.errors = [];
    p.on('pageerror', (e) => p.errors.push(String(e)));
    await p.goto(`${h.url}/backups-check.html`);
    await p.evaluate(async ([base, made, options]) => {
        const s = await import('/storage.js');
        const { openBackupsDialog } = await import('/backups.js');
        const root = await navigator.storage.getDirectory();
        for await (const [name] of root.entries()) {
            await root.removeEntry(name, { recursive: true });
        }
        for (const [name, text] of made) {
            await s.persist(base + name, Uint8Array.from(text, (c) => c.charCodeAt(0)));
            await new Promise((ok) => setTimeout(ok, 30));
        }
        window.restored = [];
        window.dialog = openBackupsDialog(document.getElementById('app'), {
            backups: await s.listBackups(),
            download: async (name) => s.downloadFile(name, await s.readPersisted(base + name)),
            restore: (path) => window.restored.push(path),
            ...options,
        });
        window.closedCount = 0;
        window.dialog.closed.then(() => ++window.closedCount);
    }, [BASE, MADE, options]);
    return p;
}

test('each backup is listed by its name, newest first, with buttons named for it', async () => {
    const p = await opened();
    const dialog = p.getByRole('dialog', { name: 'Backups' });
    await dialog.waitFor();
    const names = await dialog.locator('.k-backup-name').allTextContents();
    assert.deepEqual(names, MADE.map(([n]) => n).reverse());
    for (const [name] of MADE) {
        assert.equal(await dialog.getByRole('button', { name: `Download ${name}`, exact: true }).count(), 1);
        assert.equal(await dialog.getByRole('button', { name: `Restore ${name}`, exact: true }).count(), 1);
    }
    assert.equal(await dialog.getByRole('button', { name: 'Close', exact: true }).count(), 1);
    const where = await dialog.locator('.k-backups-where').textContent();
    assert.match(where, /this browser's storage for this site/);
    assert.match(where, /Download the backups you want to keep for good/);
    assert.match(where, /may clear/);
    // Modal: the page behind it is inert.
    assert.equal(await p.evaluate(() => document.querySelector('dialog').open
        && document.querySelector('dialog').matches(':modal')), true);
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('what the person is told of where backups live', async () => {
    const cases = [
        [{ persistent: true }, /has agreed to keep this storage/, /may clear/],
        [{ persistent: false }, /may clear/, /has agreed/],
        [{ sessionOnly: true }, /only until this page is closed/, /for good/],
    ];
    for (const [options, says, saysNot] of cases) {
        const p = await opened(options);
        const where = await p.locator('.k-backups-where').textContent();
        assert.match(where, says, JSON.stringify(options));
        assert.doesNotMatch(where, saysNot, JSON.stringify(options));
        await p.close();
    }
});

test('Download saves the backup\'s own bytes under its name', async () => {
    const p = await opened();
    for (const [name, text] of MADE) {
        const [download] = await Promise.all([
            p.waitForEvent('download'),
            p.getByRole('button', { name: `Download ${name}`, exact: true }).click(),
        ]);
        assert.equal(download.suggestedFilename(), name);
        const chunks = [];
        for await (const c of await download.createReadStream()) {
            chunks.push(c);
        }
        assert.equal(Buffer.concat(chunks).toString('latin1'), text);
    }
    // The dialog stays for the next one.
    assert.equal(await p.evaluate(() => window.closedCount), 0);
    await p.close();
});

test('Restore gives the backup\'s path and makes way for the question', async () => {
    const p = await opened();
    await p.getByRole('button', { name: `Restore ${MADE[1][0]}`, exact: true }).click();
    assert.deepEqual(await p.evaluate(() => window.restored), [BASE + MADE[1][0]]);
    await p.waitForFunction(() => window.closedCount === 1);
    assert.equal(await p.locator('dialog').count(), 0);
    await p.close();
});

test('the keyboard alone: Tab to a button, Enter restores, Escape closes', async () => {
    const ways = [
        ['Escape', async (p) => p.keyboard.press('Escape'), []],
        ['Close', async (p) => p.getByRole('button', { name: 'Close', exact: true }).click(), []],
        ['Tab, Enter', async (p) => {
            // The first control has the focus; the next is the newest backup's Restore.
            assert.equal(await p.evaluate(() => document.activeElement.getAttribute('aria-label')),
                `Download ${MADE[2][0]}`);
            await p.keyboard.press('Tab');
            await p.keyboard.press('Enter');
        }, [BASE + MADE[2][0]]],
    ];
    for (const [way, act, restored] of ways) {
        const p = await opened();
        await act(p);
        await p.waitForFunction(() => window.closedCount === 1, null, { timeout: 5000 });
        assert.equal(await p.locator('dialog').count(), 0, way);
        assert.deepEqual(await p.evaluate(() => window.restored), restored, way);
        await p.close();
    }
});

test('no backups: it says so, and Escape still closes', async () => {
    const p = await h.context.newPage();
    await p.goto(`${h.url}/backups-check.html`);
    await p.evaluate(async () => {
        const { openBackupsDialog } = await import('/backups.js');
        window.dialog = openBackupsDialog(document.body, { backups: [] });
    });
    assert.match(await p.locator('.k-backups-none').textContent(), /No backups yet/);
    assert.equal(await p.evaluate(() => document.activeElement.textContent), 'Close');
    await p.keyboard.press('Escape');
    assert.equal(await p.locator('dialog').count(), 0);
    await p.close();
});
