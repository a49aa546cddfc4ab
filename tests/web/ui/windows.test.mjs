// Every window drawn in chromium as its template says: each control by its identifier, role and
// name, at its place in dialog units of the page's font, tabbed through in template order, with
// Enter, Escape and the close box sending what the Qt host sends, and digits-only fields.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { drawnControls, focusKinds, nameOf, roleOf, start, templates, unitsIn } from './browser.mjs';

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
    assert.deepEqual(s.foreign, [], 'the page asked for something from another origin');
    for (const page of Object.values(pages)) {
        assert.deepEqual(page.errors, []);
    }
    await s.close();
});

const events = (page) => page.evaluate(() => globalThis.korvaldGallery.events.length);
const eventsSince = (page, n) => page.evaluate((n) => globalThis.korvaldGallery.events.slice(n)
    .map(({ window, ...e }) => e), n);
const focusedId = (page) => page.evaluate(() => {
    const e = document.activeElement;
    const c = e && e.closest('[data-control]');
    return c ? Number(c.dataset.control) : null;
});
// The controls Tab stops at: those that take the focus, enabled and shown, in template order.
const tabOrderOf = (t) => t.controls.filter((c) => c.id !== -1 && focusKinds.has(c.kind) && c.enabled && c.visible)
    .map((c) => c.id);

for (const [name, t] of Object.entries(all)) {
    describe(`the ${name} window`, () => {
        test('shows its title and every control of its template, and nothing else', async () => {
            const page = pages[name];
            const win = page.locator(`[data-template="${name}"] .k-window`);
            assert.equal(await win.locator('.k-title').textContent(), t.title);
            assert.equal(await page.getByRole('dialog', { name: t.title, exact: true }).count(), 1);
            const drawn = await drawnControls(page, name);
            assert.equal(drawn.length, t.controls.length);
            t.controls.forEach((c, i) => {
                const d = drawn[i];
                assert.equal(d.id, c.id, `control ${i} of ${name}`);
                assert.equal(d.kind, c.kind);
                assert.equal(d.hidden, !c.visible, `${nameOf(c)} shown`);
                assert.equal(d.disabled, !c.enabled, `${nameOf(c)} enabled`);
                assert.equal(d.readOnly, c.kind === 'readOnlyEdit', `${nameOf(c)} read-only`);
                if (['button', 'defaultButton', 'tickBox', 'optionButton', 'label', 'groupFrame'].includes(c.kind)) {
                    assert.equal(d.text, c.label, 'the template\'s text, byte for byte');
                }
            });
            // Every element that takes the focus stands for a control or a menu entry.
            const strays = await win.evaluate((w) => [...w.querySelectorAll('button, input, select, [tabindex]')]
                .filter((e) => e.tabIndex >= 0 && !e.closest('[data-control]')).map((e) => e.outerHTML));
            assert.deepEqual(strays, []);
        });

        test('gives each control its role and its name as korvald-script knows it', async () => {
            const win = pages[name].locator(`[data-template="${name}"] .k-client`);
            for (const c of t.controls.filter((c) => c.id !== -1)) {
                const found = win.getByRole(roleOf[c.kind], { name: nameOf(c), exact: true, includeHidden: !c.visible });
                const ids = await found.evaluateAll((els) => els.map((e) => e.closest('[data-control]').dataset.control));
                assert.ok(ids.includes(String(c.id)), `${c.kind} "${nameOf(c)}" (${c.id}) found as ${JSON.stringify(ids)}`);
            }
        });

        test('places every control in dialog units of the page\'s font', async () => {
            const page = pages[name];
            const du = await unitsIn(page, name);
            assert.ok(du.baseX >= 4 && du.baseY >= 8, `units ${du.baseX}x${du.baseY}`);
            const client = await page.locator(`[data-template="${name}"] .k-client`).boundingBox();
            assert.equal(client.width, du.x(t.width));
            assert.equal(client.height, du.y(t.height));
            const drawn = await drawnControls(page, name);
            t.controls.forEach((c, i) => {
                if (!c.visible) {
                    return;
                }
                const want = du.rect(c.place);
                const got = drawn[i];
                for (const side of ['left', 'top', 'width', 'height']) {
                    assert.ok(Math.abs(got[side] - want[side]) < 0.01,
                        `${c.kind} "${nameOf(c)}" ${side} ${got[side]}, expected ${want[side]}`);
                }
            });
        });

        test('fits every text into its control', async () => {
            const cut = await pages[name].evaluate((name) => [...document.querySelectorAll(
                `[data-template="${name}"] .k-client > .k-control`)]
                .filter((e) => !e.hidden && e.matches('button, label, .k-label'))
                .filter((e) => e.scrollWidth > e.clientWidth + 0.5 || e.scrollHeight > e.clientHeight + 0.5)
                .map((e) => `${e.textContent} needs ${e.scrollWidth}x${e.scrollHeight}, has ${e.clientWidth}x${e.clientHeight}`),
            name);
            assert.deepEqual(cut, []);
        });

        test('opens with the focus on the first control and tabs round them in template order', async () => {
            const page = pages[name];
            await page.reload();
            await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
            const order = tabOrderOf(t);
            assert.equal(await focusedId(page), order.length > 0 ? order[0] : null);
            const seen = [];
            for (let i = 0; i < order.length; ++i) {
                await page.keyboard.press('Tab');
                seen.push(await focusedId(page));
            }
            // Round the window and back to the first.
            assert.deepEqual(seen, [...order.slice(1), order[0]]);
            await page.keyboard.press('Shift+Tab');
            assert.equal(await focusedId(page), order[order.length - 1]);
        });

        test('sends the default button, a focused button or 1 on Enter, 2 on Escape and the close box', async () => {
            const page = pages[name];
            const def = t.controls.find((c) => c.kind === 'defaultButton' && c.visible);
            const onEnter = def ? (def.enabled ? [{ id: def.id, kind: 'click', byKey: true }] : [])
                : [{ id: 1, kind: 'command', byKey: true }];
            // From a field, a tick box, or the page itself when nothing in the window has the focus.
            const notButtons = t.controls.filter((c) => focusKinds.has(c.kind) && c.enabled && c.visible &&
                c.kind !== 'button' && c.kind !== 'defaultButton');
            for (const from of [...notButtons.slice(0, 3).map((c) => c.id), null]) {
                await page.evaluate((id) => {
                    const e = id === null ? null : document.querySelector(`[data-control="${id}"]`);
                    if (e) {
                        (e.matches('label') ? e.querySelector('input') : e).focus();
                    } else {
                        document.activeElement.blur();
                    }
                }, from);
                const n = await events(page);
                await page.keyboard.press('Enter');
                assert.deepEqual(await eventsSince(page, n), onEnter.map((e) => ({ win: 1, ...e })), `Enter from ${from}`);
            }
            // A focused button is the one Enter presses.
            for (const b of t.controls.filter((c) => c.kind === 'button' && c.enabled && c.visible)) {
                await page.locator(`[data-control="${b.id}"]`).focus();
                const n = await events(page);
                await page.keyboard.press('Enter');
                assert.deepEqual(await eventsSince(page, n), [{ win: 1, id: b.id, kind: 'click', byKey: true }]);
            }
            const n = await events(page);
            await page.keyboard.press('Escape');
            await page.locator(`[data-template="${name}"] .k-close`).click();
            const first = t.controls.find((c) => c.kind === 'button' && c.enabled && c.visible);
            await page.locator(`[data-control="${first.id}"]`).click();
            assert.deepEqual(await eventsSince(page, n), [
                { win: 1, id: 2, kind: 'command', byKey: true },
                { win: 1, id: 2, kind: 'command', byKey: false },
                { win: 1, id: first.id, kind: 'click', byKey: false },
            ]);
        });

        const digits = t.controls.filter((c) => c.kind === 'digitsEdit');
        const plain = t.controls.filter((c) => c.kind === 'edit' && c.id !== 1044);
        test('takes digits only in its digits fields, any text in the others', { skip: digits.length === 0 }, async () => {
            const page = pages[name];
            const cases = [
                ...digits.map((c) => ({ c, typed: 'a9,b0 -3', kept: '903', beeps: 5 })),
                ...plain.slice(0, 2).map((c) => ({ c, typed: 'a1,b2', kept: 'a1,b2', beeps: 0 })),
            ];
            for (const { c, typed, kept, beeps } of cases) {
                // The program may enable a field that starts disabled.
                await page.evaluate((id) => Object.values(globalThis.korvaldGallery.renderers)[0]
                    .applyOps([{ win: 1, id, op: 'setEnabled', value: true }]), c.id);
                const field = page.locator(`[data-control="${c.id}"]`);
                await field.fill('');
                const beepsBefore = await page.evaluate(() => Object.values(globalThis.korvaldGallery.renderers)[0].beeps);
                const n = await events(page);
                await field.pressSequentially(typed);
                assert.equal(await field.inputValue(), kept, nameOf(c));
                const after = await page.evaluate(() => Object.values(globalThis.korvaldGallery.renderers)[0].beeps);
                assert.equal(after - beepsBefore, beeps, `beeps in ${nameOf(c)}`);
                const texts = (await eventsSince(page, n)).filter((e) => e.kind === 'text');
                assert.equal(texts.length, kept.length);
                assert.deepEqual(texts.at(-1), { win: 1, id: c.id, kind: 'text', value: kept, byKey: false });
            }
        });

        const readOnly = t.controls.filter((c) => c.kind === 'readOnlyEdit' && c.enabled && c.visible);
        test('keeps its read-only fields as the program sets them', { skip: readOnly.length === 0 }, async () => {
            const page = pages[name];
            const c = readOnly[0];
            await page.evaluate((id) => Object.values(globalThis.korvaldGallery.renderers)[0]
                .applyOps([{ win: 1, id, op: 'setText', value: 'V 40.12-1F' }]), c.id);
            const field = page.locator(`[data-control="${c.id}"]`);
            await field.focus();
            const n = await events(page);
            await page.keyboard.type('99');
            assert.equal(await field.inputValue(), 'V 40.12-1F');
            assert.deepEqual(await eventsSince(page, n), []);
        });
    });
}
