// The page's main window after a Read beside the Qt host's after the same Read (the record
// test_qt_after_read_export writes): on the native stand-in with the default preset, every
// control shows the same text, tick and entry as in the Qt window, at the same place in each
// side's dialog units. The two pictures side by side go to docs/screenshots.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import { controlsOfClient, fmtPlace, qtCounterparts, unitsOfClient } from '../ui/browser.mjs';
import { browserForTests, openPage, pictureSideBySide, readMain, withStandIn } from './driver.mjs';

const repo = resolve(import.meta.dirname, '../../..');
const shots = process.env.KORVALD_SCREENSHOTS || join(repo, 'docs/screenshots');
const qtRecord = process.env.KORVALD_QT_AFTER_READ || join(repo, 'build/test/web-page/qt-after-read.json');
const qtPicture = process.env.KORVALD_QT_AFTER_READ_SHOT || join(repo, 'build/test/web-page/qt/qt-main-after-read.png');
const kVersion = 1029;

const browser = browserForTests();

// What a control shows a person, in the words of the Qt record.
const shownOf = (c) => ({
    text: c.id !== -1 && c.class !== 'bitmap' ? c.text : undefined,
    value: c.value, checked: c.checked, enabled: c.enabled, visible: c.visible,
});

test('after the same Read every control shows what the Qt window shows, where it shows it', async () => {
    const q = JSON.parse(readFileSync(qtRecord, 'utf8'));
    const page = await openPage(browser());
    await withStandIn(page, { chip: 'native' });
    const main = await readMain(page);
    assert.equal(await main.locator('.k-title').textContent(), q.title);
    const client = `.k-window[data-win="${await page.evaluate(() => window.korvald.page.main)}"] .k-client`;
    const du = await unitsOfClient(page, client);
    const drawn = await controlsOfClient(page, client);
    assert.equal(drawn.length, q.controls.length, 'as many controls as the Qt window has');
    const differences = [];
    for (const { qt: c, page: d, samePlace } of qtCounterparts(q, drawn, du)) {
        const what = `${c.class} "${c.text}" (${c.id})`;
        if (!d) {
            differences.push(`${what}: not on the page`);
            continue;
        }
        if (!samePlace) {
            differences.push(`${what}: page ${fmtPlace(d.du)}, Qt ${fmtPlace(c.place)} dialog units`);
        }
        const want = shownOf(c);
        const got = { text: d.text, value: d.value, checked: d.checked, enabled: !d.disabled, visible: !d.hidden };
        for (const [key, value] of Object.entries(want)) {
            if (value !== undefined && got[key] !== value) {
                differences.push(`${what}: ${key} ${JSON.stringify(got[key])} on the page, ${JSON.stringify(value)} in Qt`);
            }
        }
    }
    assert.deepEqual(differences, []);
    // Both sides read something: an empty window on both would compare equal.
    const version = q.controls.find((c) => c.id === kVersion);
    assert.ok(version && version.value.trim() !== '', 'the Qt window shows the version it read');
    assert.ok(q.controls.filter((c) => c.value !== undefined || c.checked !== undefined).length >= 20,
        'the record holds the fields, lists and ticks');

    mkdirSync(shots, { recursive: true });
    const web = await main.screenshot();
    const sizes = await pictureSideBySide(browser(), ['Qt', readFileSync(qtPicture)], ['browser', web],
        join(shots, 'qt-and-web-after-read.png'));
    assert.equal(sizes.length, 2);
    assert.deepEqual(page.errors, []);
    await page.close();
});
