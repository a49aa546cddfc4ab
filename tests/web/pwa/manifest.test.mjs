// The app's manifest as chromium reads it, and its icons at the sizes it names.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { browser, plainHost, settle, siteCopy } from './harness.mjs';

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

test('chromium parses the manifest without an error and finds its icons at their sizes', async () => {
    const context = await chromium.newContext();
    try {
        const { page } = await settle(context, `${host.url}/index.html`);
        const cdp = await context.newCDPSession(page);
        const got = await cdp.send('Page.getAppManifest');
        assert.deepEqual(got.errors, []);
        assert.equal(got.url, `${host.url}/manifest.webmanifest`);
        const m = JSON.parse(got.data);
        assert.equal(m.name, 'KORVALD-30 PC-Setup');
        assert.ok(m.short_name && m.short_name.length <= 12, m.short_name);
        assert.equal(m.display, 'standalone');
        assert.match(m.theme_color, /^#[0-9a-f]{6}$/);
        assert.match(m.background_color, /^#[0-9a-f]{6}$/);
        const base = `${host.url}/manifest.webmanifest`;
        // The app starts on the page, inside the worker's reach.
        assert.equal(new URL(m.start_url, base).href, `${host.url}/index.html`);
        assert.equal(new URL(m.scope, base).href, `${host.url}/`);
        const sizes = m.icons.map((i) => i.sizes).sort();
        assert.deepEqual(sizes, ['192x192', '512x512']);
        for (const icon of m.icons) {
            const url = new URL(icon.src, base).href;
            const drawn = await page.evaluate(async (url) => {
                const r = await fetch(url);
                const type = r.headers.get('content-type');
                const bitmap = await createImageBitmap(await r.blob());
                const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
                const g = canvas.getContext('2d');
                g.drawImage(bitmap, 0, 0);
                const centre = [...g.getImageData(bitmap.width / 2, bitmap.height / 2, 1, 1).data];
                const corner = [...g.getImageData(0, 0, 1, 1).data];
                return { type, size: `${bitmap.width}x${bitmap.height}`, centre, corner };
            }, url);
            assert.equal(drawn.type, 'image/png');
            assert.equal(drawn.size, icon.sizes);
            // Something is drawn: an opaque centre, a see-through rounded corner.
            assert.equal(drawn.centre[3], 255);
            assert.equal(drawn.corner[3], 0);
        }
        // The worker keeps the manifest and icons for an installed app started offline.
        await context.setOffline(true);
        const offline = await page.evaluate(async (urls) => Promise.all(urls.map(async (u) => (await fetch(u)).ok)),
            [base, ...m.icons.map((i) => new URL(i.src, base).href)]);
        assert.deepEqual(offline, [true, true, true]);
    } finally {
        await context.close();
    }
});
