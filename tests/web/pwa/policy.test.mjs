// The page's policy on both kinds of host: nothing of another origin gets in and nothing goes
// out; the service worker leaves another origin's answers as they came and keeps none of them.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { WATCH_VIOLATIONS, browser, chooseSimulated, foreignHost, headerHost, plainHost, settle, siteCopy, stateOf } from './harness.mjs';

let site;
let chromium;
let foreign;
const hosts = {};
before(async () => {
    site = siteCopy();
    chromium = await browser();
    hosts.plain = await plainHost(site.dir);
    hosts.headers = await headerHost(site.dir);
    foreign = await foreignHost();
});
after(async () => {
    await chromium?.close();
    await Promise.all([...Object.values(hosts), foreign].map((h) => h?.close()));
    site?.remove();
});

// Each way a page could reach another origin, and the directive that must stop it.
const reaches = [
    { what: 'fetch', directive: 'connect-src', run: (u) => fetch(u).catch(() => {}) },
    { what: 'image', directive: 'img-src', run: (u) => { new Image().src = u; } },
    { what: 'script', directive: 'script-src-elem', run: (u) => {
        const s = document.createElement('script');
        s.src = u;
        document.head.appendChild(s);
    } },
    { what: 'style sheet', directive: 'style-src-elem', run: (u) => {
        const l = document.createElement('link');
        l.rel = 'stylesheet';
        l.href = u;
        document.head.appendChild(l);
    } },
    { what: 'beacon', directive: 'connect-src', run: (u) => { navigator.sendBeacon(u, 'x'); } },
];

for (const host of ['headers', 'plain']) {
    for (const r of reaches) {
        test(`${host} host: a ${r.what} to another origin is blocked and reported`, async () => {
            const context = await chromium.newContext();
            await context.addInitScript(WATCH_VIOLATIONS);
            try {
                const { page } = await settle(context, `${hosts[host].url}/index.html`);
                assert.equal((await stateOf(page)).isolated, true);
                const asked = foreign.requests.length;
                const target = `${foreign.url}/${r.what.replace(' ', '-')}`;
                await page.evaluate(`(${r.run})(${JSON.stringify(target)})`);
                await page.waitForFunction(() => window.violations.length > 0, null, { timeout: 5000 });
                const violations = await page.evaluate(() => window.violations);
                assert.deepEqual(violations.map((v) => [v.directive, v.blocked]), [[r.directive, target]]);
                assert.equal(foreign.requests.length, asked, 'the other origin was not reached');
            } finally {
                await context.close();
            }
        });
    }
}

test('the site loads and starts its program without one violation', async () => {
    for (const host of ['headers', 'plain']) {
        const context = await chromium.newContext();
        await context.addInitScript(WATCH_VIOLATIONS);
        try {
            for (const path of ['index.html', 'ui/gallery.html?window=main']) {
                const { page } = await settle(context, `${hosts[host].url}/${path}`);
                if (path === 'index.html') {
                    const main = await chooseSimulated(page);
                    assert.ok(await main.getByRole('button', { name: 'Read', exact: true }).isEnabled());
                }
                assert.deepEqual(await page.evaluate(() => window.violations), [], `${host}: ${path}`);
                await page.close();
            }
        } finally {
            await context.close();
        }
    }
});

// With the page's policy lifted (playwright's bypassCSP) the requests reach the worker.
const foreignCases = [
    { what: 'a read of its answer (cors)', run: (u) => fetch(u).then(async (r) => ({
        body: await r.text(), headers: [...r.headers.keys()].sort(),
    })) },
    { what: 'an opaque answer (no-cors)', run: (u) => fetch(u, { mode: 'no-cors' }).then((r) => ({ type: r.type })) },
];

for (const c of foreignCases) {
    test(`the service worker leaves another origin alone: ${c.what}`, async () => {
        const context = await chromium.newContext({ bypassCSP: true });
        try {
            const { page } = await settle(context, `${hosts.plain.url}/index.html`);
            assert.equal((await stateOf(page)).controlled, true);
            const target = `${foreign.url}/answer`;
            const seen = [];
            for (const body of ['foreign-1', 'foreign-2']) {
                foreign.body = body;
                seen.push(await page.evaluate(`(${c.run})(${JSON.stringify(target)})`));
            }
            if (seen[0].body !== undefined) {
                // Fresh each time and with nothing of ours added.
                assert.deepEqual(seen.map((s) => s.body), ['foreign-1', 'foreign-2']);
                for (const s of seen) {
                    assert.ok(s.headers.includes('x-foreign'), s.headers.join());
                    for (const ours of ['content-security-policy', 'cross-origin-embedder-policy',
                        'cross-origin-opener-policy']) {
                        assert.ok(!s.headers.includes(ours), `${ours} added to another origin's answer`);
                    }
                }
            } else {
                assert.deepEqual(seen, [{ type: 'opaque' }, { type: 'opaque' }]);
            }
            const kept = await page.evaluate(async () => {
                const urls = [];
                for (const name of await caches.keys()) {
                    urls.push(...(await (await caches.open(name)).keys()).map((r) => r.url));
                }
                return urls;
            });
            assert.ok(kept.length > 0);
            assert.deepEqual(kept.filter((u) => !u.startsWith(hosts.plain.url)), []);
        } finally {
            await context.close();
        }
    });
}
