// Pictures of the gallery's windows as a person sees them: the main window in the light scheme
// for the documentation, in the dark one and every window together into the test's folder.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { outDir, start } from './browser.mjs';

const docs = process.env.KORVALD_SCREENSHOTS;

test('the main window in the light and the dark scheme, and every window', async () => {
    mkdirSync(outDir, { recursive: true });
    const pictures = {};
    for (const colorScheme of ['light', 'dark']) {
        const s = await start({ colorScheme });
        try {
            const page = await s.page('gallery.html?window=main');
            const win = page.locator('.k-window');
            const box = await win.boundingBox();
            const path = colorScheme === 'light' && docs ? join(docs, 'web-main-window.png')
                : join(outDir, `web-main-window-${colorScheme}.png`);
            pictures[colorScheme] = await win.screenshot({ path });
            // A PNG's width and height stand at bytes 16 and 20: the window, whole.
            assert.equal(pictures[colorScheme].readUInt32BE(16), Math.ceil(box.width));
            assert.equal(pictures[colorScheme].readUInt32BE(20), Math.ceil(box.height));
            if (colorScheme === 'light') {
                const every = await s.page('gallery.html');
                await every.screenshot({ path: join(outDir, 'web-gallery.png'), fullPage: true });
            }
            assert.deepEqual(page.errors, []);
            assert.deepEqual(s.foreign, []);
        } finally {
            await s.close();
        }
    }
    assert.notDeepEqual(pictures.light, pictures.dark);
});
