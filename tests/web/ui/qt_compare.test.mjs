// The page against the Qt host (test_qt_geometry_export's record): the same controls at the same
// places in dialog units (each side's own units, so its font's metrics do not count), the same
// focus order and first focus, the same menu keys, and the names korvald-script --list prints.
// Pictures of each window from both hosts side by side go to the test's folder.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { drawnControls, fmtPlace, outDir, qtCounterparts, start, templates, unitsIn } from './browser.mjs';

const qt = JSON.parse(readFileSync(process.env.KORVALD_QT_GEOMETRY || join(outDir, 'qt-geometry.json'), 'utf8'));
const scriptNames = readFileSync(process.env.KORVALD_SCRIPT_NAMES || join(outDir, 'script-names.txt'), 'utf8');
const all = templates();
let s;
const pages = {};

before(async () => {
    s = await start();
    for (const name of Object.keys(all)) {
        pages[name] = await s.page(`gallery.html?window=${name}`);
    }
});
after(async () => {
    assert.deepEqual(s.foreign, []);
    await s.close();
});

// The names each window's controls go by in korvald-script --list, by window title.
function listed() {
    const out = {};
    let current = null;
    for (const line of scriptNames.split('\n')) {
        const open = line.match(/^window open "(.*)"$/);
        const control = line.match(/^ {2}"(.*)" [a-z -]+$/);
        if (open) {
            current = open[1];
            out[current] = out[current] || [];
        } else if (control && current !== null && !out[current].done) {
            out[current].push(control[1]);
        } else if (current !== null && out[current].length > 0) {
            out[current].done = true; // the first time a window opened is enough
        }
    }
    return out;
}

const focusedId = (page) => page.evaluate(() => {
    const c = document.activeElement && document.activeElement.closest('[data-control]');
    return c ? Number(c.dataset.control) : -1;
});

for (const [name, q] of Object.entries(qt)) {
    describe(`the ${name} window beside the Qt host's`, () => {
        test('has the same controls at the same places in dialog units', async () => {
            const page = pages[name];
            assert.equal(await page.locator('.k-title').textContent(), q.title);
            const du = await unitsIn(page, name);
            const drawn = await drawnControls(page, name);
            assert.equal(drawn.length, q.controls.length);
            for (const { qt: c, page: best, samePlace } of qtCounterparts(q, drawn, du)) {
                assert.ok(best, `${c.class} "${c.text}" (${c.id}) of the Qt window is not on the page`);
                assert.ok(samePlace,
                    `${c.class} "${c.text}" (${c.id}): page ${fmtPlace(best.du)}, Qt ${fmtPlace(c.place)} dialog units`);
                assert.equal(!best.disabled, c.enabled, `${c.text} (${c.id}) enabled`);
                assert.equal(!best.hidden, c.visible, `${c.text} (${c.id}) shown`);
                if (c.id !== -1 && c.text !== '' && c.class !== 'bitmap') {
                    assert.equal(best.text, c.text);
                }
            }
        });

        test('opens with the focus where Qt puts it and tabs in Qt\'s order', async () => {
            const page = pages[name];
            await page.reload();
            await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
            assert.equal(await focusedId(page), q.focus);
            const seen = [await focusedId(page)];
            for (let i = 1; i < q.tabOrder.length; ++i) {
                await page.keyboard.press('Tab');
                seen.push(await focusedId(page));
            }
            assert.deepEqual(seen, q.tabOrder);
        });

        test('names its controls and menu items as korvald-script --list does', async () => {
            const names = listed()[q.title];
            assert.ok(names && names.length > 0, `korvald-script listed no controls of "${q.title}"`);
            const page = pages[name];
            // The window's controls, then its menu items, as the script host holds them.
            const ids = await page.evaluate((name) => [
                ...document.querySelectorAll(`[data-template="${name}"] .k-client > [data-control]`),
                ...document.querySelectorAll(`[data-template="${name}"] .k-menubar [data-control]`),
            ].map((e) => e.dataset.control), name);
            const shown = [];
            for (const id of ids) {
                const el = page.locator(`[data-template="${name}"] [data-control="${id}"]`);
                if (!(await el.isVisible())) {
                    // Hidden (and closed menus): no accessible name; its text stands in.
                    shown.push(await el.evaluate((e) => (e.querySelector('.k-text') || e).textContent));
                    continue;
                }
                const snapshot = await el.ariaSnapshot();
                const named = snapshot.match(/^- \w+ "((?:[^"\\]|\\.)*)"/);
                assert.ok(named, `no accessible name for ${id}: ${snapshot}`);
                shown.push(JSON.parse(`"${named[1]}"`));
            }
            // The accessibility tree trims a name's ends; the script keeps them.
            assert.deepEqual(shown.map((n) => n.trim()), names.map((n) => n.trim()));
        });

        test('opens its menus with the letters Qt underlines', { skip: q.menuBar.length === 0 }, async () => {
            const page = pages[name];
            const keys = await page.evaluate((name) => [...document.querySelectorAll(`[data-template="${name}"] .k-bar-entry`)]
                .map((e) => (e.querySelector('u') ? `${e.querySelector('u').textContent}` : e.title)), name);
            const qtKeys = q.menuBar.map((text) => text[text.indexOf('&') + 1]);
            assert.deepEqual(keys, [...qtKeys, q.cornerKey]);
        });

        test('pictures of both side by side', async () => {
            const page = pages[name];
            const web = await page.locator(`[data-template="${name}"] .k-window`).screenshot();
            const qtPicture = readFileSync(join(outDir, 'qt', `qt-${name}.png`));
            const pair = await s.context.newPage();
            for (const [file, body] of [['qt.png', qtPicture], ['web.png', web]]) {
                await pair.route(`**/ui/pair-${file}`, (r) => r.fulfill({ body, contentType: 'image/png' }));
            }
            await pair.goto(`${s.url}/ui/pair.html?a=pair-qt.png&captionA=Qt&b=pair-web.png&captionB=${encodeURIComponent('browser')}`);
            await pair.waitForFunction(() => document.documentElement.dataset.ready === 'true');
            const sizes = await pair.evaluate(() => [...document.images].map((i) => [i.naturalWidth, i.naturalHeight]));
            // The Qt picture is the client area and the bar, as wide as the window in Qt's units.
            assert.equal(sizes.length, 2);
            assert.equal(sizes[0][0], Math.floor((all[name].width * q.baseX + 2) / 4));
            await pair.screenshot({ path: join(outDir, `pair-${name}.png`), fullPage: true });
            await pair.close();
        });
    });
}
