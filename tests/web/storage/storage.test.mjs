// web/storage.js in Debian's chromium: the kept files across a reload, a write cut short by the
// page closing, removal, the backups' order, and a browser without the origin's private storage.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { start } from '../ui/browser.mjs';

let h;
before(async () => {
    h = await start();
    // A blank page of the site's origin for the modules to run in.
    await h.context.route(`${h.url}/storage-check.html`, (route) => route.fulfill({
        contentType: 'text/html; charset=utf-8',
        body: '<!doctype html><html lang="en"><head><title>check</title></head><body></body></html>',
    }));
});
after(async () => {
    assert.deepEqual(h.foreign, []);
    await h.close();
});

async function page({ withoutOpfs = false } = {}) {
    const p = await h.context.newPage();
    p.errors = [];
    p.on('pageerror', (e) => p.errors.push(String(e)));
    if (withoutOpfs) {
        await p.addInitScript(() => {
            delete StorageManager.prototype.getDirectory;
        });
    }
    await p.goto(`${h.url}/storage-check.html`);
    return p;
}

// Runs f(storage module, arg) in the page; bytes travel as arrays of numbers.
function inPage(p, f, arg) {
    return p.evaluate(async ([source, arg]) => {
        const storage = await import('/storage.js');
        // eslint-disable-next-line no-new-func
        return new Function('storage', 'arg', `return (${source})(storage, arg);`)(storage, arg);
    }, [f.toString(), arg]);
}

const asText = (found) => Object.fromEntries(Object.entries(found).map(([k, v]) => [k, Buffer.from(v).toString('latin1')]));

async function loadAll(p) {
    const found = await inPage(p, async (s) => Object.fromEntries(Object.entries(await s.loadPersisted())
        .map(([k, v]) => [k, Array.from(v)])));
    return asText(found);
}

async function clearAll(p) {
    await p.evaluate(async () => {
        const root = await navigator.storage.getDirectory();
        for await (const [name] of root.entries()) {
            await root.removeEntry(name, { recursive: true });
        }
    });
}

test('kept files come back whole after a reload, and a removal stays removed', async () => {
    const p = await page();
    await clearAll(p);
    const cases = [
        ['/start/blsetup.cfg', 'COM3\r\n1\r\n'],
        ['/start/sim-memory.bin', '\u0000\u00ff\u0001binary\u0000'],
        ['/config/korvald-setup/ports', 'one\n'],
        ['/state/korvald-setup/backups/type4-4012-1F-20240101-120000.ksettings', 'x'.repeat(200000)],
        ['/start/empty.txt', ''],
    ];
    assert.equal(await inPage(p, (s) => s.storageKind()), 'opfs');
    await inPage(p, async (s, cases) => {
        // Not awaited one by one: the writes must still land in the order asked.
        const writes = cases.map(([path, text]) => s.persist(path, Uint8Array.from(text, (c) => c.charCodeAt(0))));
        writes.push(s.persist('/start/blsetup.cfg', Uint8Array.from('COM4\r\n', (c) => c.charCodeAt(0))));
        writes.push(s.persist('/start/empty.txt', null));
        writes.push(s.persist('/start/never-there', null));
        await Promise.all(writes);
    }, cases);
    await p.reload();
    const expected = Object.fromEntries(cases);
    expected['/start/blsetup.cfg'] = 'COM4\r\n';
    delete expected['/start/empty.txt'];
    assert.deepEqual(await loadAll(p), expected);

    // Outside the kept folders: refused, nothing written.
    for (const path of ['/tmp/x', '/start', '/start/../etc/x', 'start']) {
        await assert.rejects(inPage(p, (s, path) => s.persist(path, new Uint8Array(1)), path), /not a kept file/);
    }
    assert.deepEqual(await loadAll(p), expected);
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('a write still under way when the page closes leaves the old file whole', async () => {
    const p = await page();
    await clearAll(p);
    const path = '/state/korvald-setup/backups/big.ksettings';
    await inPage(p, (s, path) => s.persist(path, new Uint8Array(1000).fill(0x61)), path);
    const watcher = await page();
    // A write large enough to be caught half way: its swap file shows it is under way.
    await p.evaluate((path) => {
        import('/storage.js').then((s) => {
            window.writing = s.persist(path, new Uint8Array(256 * 1024 * 1024).fill(0x62));
        });
    }, path);
    const sawSwap = await watcher.evaluate(async () => {
        const deadline = Date.now() + 20000;
        while (Date.now() < deadline) {
            try {
                let dir = await navigator.storage.getDirectory();
                for (const n of ['state', 'korvald-setup', 'backups']) {
                    dir = await dir.getDirectoryHandle(n);
                }
                for await (const [name] of dir.entries()) {
                    if (name.endsWith('.crswap')) {
                        return true;
                    }
                }
            } catch {
                // not made yet
            }
            await new Promise((ok) => setTimeout(ok, 1));
        }
        return false;
    });
    await p.close();
    assert.ok(sawSwap, 'the write was never seen under way');
    const found = await inPage(watcher, async (s, path) => {
        const all = await s.loadPersisted();
        const b = all[path];
        return { names: Object.keys(all), size: b.length, first: b[0], last: b[b.length - 1],
            same: b.every((x) => x === b[0]) };
    }, path);
    // The old file, or (had the write ended before the close) the new one: never a part of one.
    assert.deepEqual(found.names, [path]);
    assert.ok(found.same, 'a mixed file');
    if (found.first === 0x61) {
        assert.equal(found.size, 1000);
    } else {
        assert.equal(found.first, 0x62);
        assert.equal(found.size, 256 * 1024 * 1024);
    }
    const listed = await inPage(watcher, (s) => s.listBackups());
    assert.deepEqual(listed.map((b) => b.name), ['big.ksettings']);
    await watcher.close();
});

test('backups are listed newest first, with their sizes', async () => {
    const p = await page();
    await clearAll(p);
    const base = '/state/korvald-setup/backups/';
    // Written in this order; their names sort otherwise.
    const made = [
        'type4-4012-1F-20240301-000000.ksettings',
        'type4-4012-1F-20240101-000000.ksettings',
        'type2-3005-00-20231231-235959-2.ksettings',
        'type4-4012-1F-20240101-000000-2.ksettings',
    ];
    await inPage(p, async (s, [base, made]) => {
        for (const [i, name] of made.entries()) {
            await s.persist(base + name, new Uint8Array(10 + i));
            // Apart by more than the times' grain.
            await new Promise((ok) => setTimeout(ok, 30));
        }
        await s.persist('/state/korvald-setup/other.txt', new Uint8Array(1));
        await s.persist(base + 'sub/inner.ksettings', new Uint8Array(1));
    }, [base, made]);
    const listed = await inPage(p, (s) => s.listBackups());
    assert.deepEqual(listed.map((b) => b.name), [...made].reverse());
    assert.deepEqual(listed.map((b) => b.size), [13, 12, 11, 10]);
    assert.deepEqual(listed.map((b) => b.path), [...made].reverse().map((n) => base + n));
    for (let i = 1; i < listed.length; ++i) {
        assert.ok(listed[i - 1].modified > listed[i].modified);
    }
    const times = await inPage(p, async (s) => {
        const t = {};
        await s.loadPersisted({ times: t });
        return t;
    });
    assert.equal(times[base + made[0]], listed[3].modified);
    await inPage(p, (s, path) => s.persist(path, null), base + made[3]);
    assert.deepEqual((await inPage(p, (s) => s.listBackups())).map((b) => b.name), [made[2], made[1], made[0]]);
    await p.close();
});

test('without the private storage the files last for the page alone, and it says so', async () => {
    const p = await page({ withoutOpfs: true });
    const warned = [];
    p.on('console', (m) => warned.push(m.text()));
    assert.equal(await inPage(p, (s) => s.storageKind()), 'session');
    assert.match(await inPage(p, (s) => s.storageNote()), /only until this page is closed/);
    await inPage(p, async (s) => {
        await s.persist('/start/blsetup.cfg', Uint8Array.of(1, 2, 3));
        await s.persist('/state/korvald-setup/backups/a.ksettings', Uint8Array.of(9));
        await s.persist('/start/gone', Uint8Array.of(1));
        await s.persist('/start/gone', null);
    });
    assert.deepEqual(await loadAll(p), { '/start/blsetup.cfg': '\u0001\u0002\u0003',
        '/state/korvald-setup/backups/a.ksettings': '\u0009' });
    assert.deepEqual((await inPage(p, (s) => s.listBackups())).map((b) => b.name), ['a.ksettings']);
    assert.equal(await inPage(p, (s) => s.requestPersistence().then((r) => typeof r)), 'boolean');
    await p.reload();
    assert.deepEqual(await loadAll(p), {});
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('a download carries the bytes under the name given', async () => {
    const p = await page();
    const bytes = [0, 1, 2, 250, 255, 10, 13];
    const [download] = await Promise.all([
        p.waitForEvent('download'),
        inPage(p, (s, bytes) => s.downloadFile('type4-4012-1F-20240101-120000.ksettings', Uint8Array.from(bytes)), bytes),
    ]);
    assert.equal(download.suggestedFilename(), 'type4-4012-1F-20240101-120000.ksettings');
    const stream = await download.createReadStream();
    const chunks = [];
    for await (const c of stream) {
        chunks.push(c);
    }
    assert.deepEqual([...Buffer.concat(chunks)], bytes);
    await p.close();
});
