// After one visit the page starts without a network, its program and the simulated controller
// included; a new build replaces the cached one as a whole.
import assert from 'node:assert/strict';
import { appendFileSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { WATCH_VIOLATIONS, browser, chooseSimulated, plainHost, readMain, registration, settle, siteCopy, stateOf, until } from './harness.mjs';

let site;
let chromium;
let host;
before(async () => {
    site = siteCopy();
    chromium = await browser();
    host = await plainHost(site.dir);
});
after(async () => {
    await chromium?.close();
    await host?.close();
    site?.remove();
});

const versionOf = () => /"version": "([0-9a-f]+)"/.exec(readFileSync(join(site.dir, 'sw.js'), 'utf8'))[1];

async function cacheNames(page) {
    return page.evaluate(() => caches.keys());
}

// What the page's own files give when fetched now: ok or the failure.
async function fetched(page, paths) {
    return page.evaluate(async (paths) => Object.fromEntries(await Promise.all(paths.map(async (p) => {
        try {
            const r = await fetch(p);
            if (!r.ok) {
                return [p, `status ${r.status}`];
            }
            if (p.endsWith('.wasm')) {
                await WebAssembly.compile(await r.arrayBuffer());
                return [p, 'compiled'];
            }
            return [p, 'ok'];
        } catch (e) {
            return [p, 'failed'];
        }
    }))), paths);
}

test('offline after the first visit: the page, its wasm and a read of the simulated controller', async () => {
    const context = await chromium.newContext();
    await context.addInitScript(WATCH_VIOLATIONS);
    try {
        const { page } = await settle(context, `${host.url}/index.html`);
        assert.equal((await stateOf(page)).isolated, true);
        await context.setOffline(true);
        const asked = host.requests.length;
        await page.reload();
        const state = await stateOf(page);
        assert.equal(state.isolated, true);
        assert.deepEqual(await fetched(page, ['korvald-core.wasm', 'standin/korvald-standin.core.wasm',
            'ui/templates.json', 'not-in-the-build.txt']), {
            'korvald-core.wasm': 'compiled',
            'standin/korvald-standin.core.wasm': 'compiled',
            'ui/templates.json': 'ok',
            // Nothing outside the build is made up: the network is really gone.
            'not-in-the-build.txt': 'failed',
        });
        const main = await chooseSimulated(page);
        assert.equal(await readMain(page), 'OK');
        assert.notEqual((await main.getByRole('textbox', { name: 'Version/Typ' }).inputValue()).trim(), '');
        const told = await page.evaluate(() => document.getElementById('what-happened').textContent);
        assert.equal(told, '');
        assert.equal(await page.locator('dialog.k-box').count(), 0, 'no box: nothing went wrong');
        assert.deepEqual(await page.evaluate(() => window.violations), []);
        // Only the browser's own look for a new sw.js gets past the offline switch.
        assert.deepEqual(host.requests.slice(asked).filter((p) => p !== '/sw.js'), []);
    } finally {
        await context.close();
    }
});

test('a new build replaces the cached one whole, at the next start', async () => {
    const context = await chromium.newContext();
    try {
        const first = versionOf();
        let { page } = await settle(context, `${host.url}/index.html`);
        assert.deepEqual(await cacheNames(page), [`korvald-site-${first}`]);
        appendFileSync(join(site.dir, 'app.js'), '\n// build two\n');
        site.rebuild();
        const second = versionOf();
        assert.notEqual(second, first);
        // This start finds the new build and keeps running the old one ...
        await page.reload();
        await until(async () => (await registration(page)).waiting, 'the new build to wait');
        assert.ok(!(await (await page.evaluate(() => fetch('app.js').then((r) => r.text())))).includes('build two'));
        await page.close();
        // ... the next one takes it over (one reload) and only its cache is left.
        ({ page } = await settle(context, `${host.url}/index.html`));
        assert.equal((await stateOf(page)).isolated, true);
        assert.ok((await page.evaluate(() => fetch('app.js').then((r) => r.text()))).includes('build two'));
        assert.deepEqual(await cacheNames(page), [`korvald-site-${second}`]);
    } finally {
        await context.close();
    }
});

test('a host half way through an upload: the running build stays', async () => {
    const context = await chromium.newContext();
    const app = join(site.dir, 'app.js');
    const kept = readFileSync(app);
    try {
        const before = versionOf();
        const { page } = await settle(context, `${host.url}/index.html`);
        // sw.js of a new build while app.js is still the old one.
        writeFileSync(app, Buffer.concat([kept, Buffer.from('\n// build three\n')]));
        site.rebuild();
        writeFileSync(app, kept);
        const asked = host.requests.length;
        await page.reload();
        // The browser looks for the new sw.js, fetches the files and finds app.js not of its build.
        await until(() => host.requests.slice(asked).includes('/app.js'), 'the new build\'s fetch of app.js');
        await until(async () => {
            const r = await registration(page);
            return !r.installing && !r.waiting;
        }, 'the failed install to end');
        assert.deepEqual(await cacheNames(page), [`korvald-site-${before}`]);
        assert.equal((await stateOf(page)).isolated, true);
    } finally {
        writeFileSync(app, kept);
        site.rebuild();
        await context.close();
    }
});
