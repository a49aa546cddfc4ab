// Cross-origin isolation on each kind of host: at once where the host sends the headers, after
// one reload where the service worker adds them, and never a loop where it cannot.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { browser, headerHost, mainWindow, plainHost, settle, siteCopy, stateOf } from './harness.mjs';

let site;
let chromium;
const hosts = {};
before(async () => {
    site = siteCopy();
    chromium = await browser();
    hosts.plain = await plainHost(site.dir);
    hosts.headers = await headerHost(site.dir);
});
after(async () => {
    await chromium?.close();
    await Promise.all(Object.values(hosts).map((h) => h.close()));
    site?.remove();
});

// A window without service workers, as a private window of some browsers has.
const noWorkers = () => {
    delete Navigator.prototype.serviceWorker;
};
// A browser that does not honour the worker's headers: isolation stays out whatever it does.
const neverIsolated = () => {
    Object.defineProperty(window, 'crossOriginIsolated', { get: () => false });
};

const cases = [
    { name: 'the host sends the headers', host: 'headers', isolated: true, loads: 1, how: 'host' },
    { name: 'a plain host: the worker adds them after one reload', host: 'plain', isolated: true, loads: 2, how: 'worker' },
    { name: 'a plain host, service workers blocked by the browser', host: 'plain', options: { serviceWorkers: 'block' },
        isolated: false, loads: 1, how: /^(refused|no-answer)$/, says: 'Cross-Origin-Opener-Policy' },
    { name: 'a plain host, a window without service workers', host: 'plain', init: noWorkers,
        isolated: false, loads: 1, how: 'no-service-worker', says: 'does not allow service workers' },
    { name: 'a plain host, isolation impossible: one reload, no loop', host: 'plain', init: neverIsolated,
        isolated: false, loads: 2, how: 'still-not-isolated', says: 'still not cross-origin isolated' },
    { name: 'the host sends the headers, service workers blocked', host: 'headers', options: { serviceWorkers: 'block' },
        isolated: true, loads: 1, how: 'host' },
];

for (const c of cases) {
    test(c.name, async () => {
        const context = await chromium.newContext(c.options || {});
        if (c.init) {
            await context.addInitScript(c.init);
        }
        try {
            const { page, loads } = await settle(context, `${hosts[c.host].url}/index.html`);
            let state = await stateOf(page);
            // A worker that never answers is told after a while, not at once.
            for (const end = Date.now() + 10000; !state.how && Date.now() < end;) {
                await new Promise((ok) => setTimeout(ok, 200));
                state = await stateOf(page);
            }
            assert.equal(state.isolated, c.isolated, JSON.stringify(state));
            assert.equal(loads(), c.loads, 'loads of the page');
            if (c.how instanceof RegExp) {
                assert.match(state.how, c.how);
            } else {
                assert.equal(state.how, c.how);
            }
            if (c.says) {
                // Said on the page, where the page tells that it is not isolated.
                assert.ok(state.notice, 'the page shows its notice');
                assert.ok(state.why.includes(c.says), state.why);
            } else {
                assert.equal(state.why, '');
            }
            // The page itself still works: its program starts only when isolated.
            if (c.isolated) {
                await mainWindow(page).getByRole('button', { name: 'Read', exact: true }).waitFor({ timeout: 30000 });
            } else {
                assert.equal(await page.locator('.k-window').count(), 0, 'no program without isolation');
            }
        } finally {
            await context.close();
        }
    });
}

test('a second visit on a plain host is isolated at once', async () => {
    const context = await chromium.newContext();
    try {
        await (await settle(context, `${hosts.plain.url}/`)).page.close();
        const { page, loads } = await settle(context, `${hosts.plain.url}/`);
        const state = await stateOf(page);
        assert.equal(state.isolated, true);
        assert.equal(state.controlled, true);
        assert.equal(loads(), 1);
    } finally {
        await context.close();
    }
});
