// What the renderer does besides placing controls: the menu bar and its keys, boxes and
// questions, the progress strip, the core's setters, tick boxes and option buttons, the status
// field, modality and the colour schemes.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { start, templates } from './browser.mjs';

const all = templates();
const main = all.main;
let s;
let page;

before(async () => {
    s = await start();
});
after(async () => {
    assert.deepEqual(s.foreign, []);
    await s.close();
});

// A fresh page with the renderer and no window; `open` windows are opened from the templates.
async function fresh(open = []) {
    page = await s.page('gallery.html?window=none');
    await page.evaluate(async ([open, all]) => {
        const { Renderer } = await import('./render.js');
        const root = document.getElementById('gallery');
        const events = [];
        const r = new Renderer({ root, onEvent: (e) => events.push(e) });
        globalThis.t = { r, events };
        for (const [win, owner, name] of open) {
            r.openWindow(win, owner, JSON.stringify(all[name]));
        }
    }, [open, all]);
    return page;
}
const events = () => page.evaluate(() => globalThis.t.events.splice(0));
const ops = (list) => page.evaluate((list) => globalThis.t.r.applyOps(list), list);
const focusedText = () => page.evaluate(() => document.activeElement.textContent);
const visibleMenu = () => page.evaluate(() => {
    const open = [...document.querySelectorAll('.k-menu')].filter((m) => !m.hidden);
    return open.map((m) => [...m.querySelectorAll('.k-menu-item .k-text')].map((e) => e.textContent));
});

describe('the menu bar', () => {
    // Each title's key: the first of its letters no title before it has; the untitled popup's
    // from its first item.
    const keys = [];
    const taken = new Set();
    for (const m of main.menus) {
        const text = m.title === '' || m.itemOnBar ? m.items[0].text : m.title;
        const letter = [...text.toLowerCase()].find((c) => c >= 'a' && c <= 'z' && !taken.has(c));
        taken.add(letter);
        keys.push({ m, letter });
    }

    test('opens each popup with Alt and its letter, its items as the template has them', async () => {
        await fresh([[1, 0, 'main']]);
        for (const { m, letter } of keys.filter(({ m }) => !m.itemOnBar)) {
            await page.keyboard.press(`Alt+${letter}`);
            assert.deepEqual(await visibleMenu(), [m.items.map((i) => i.text)], `Alt+${letter}`);
            assert.equal(await focusedText(), m.items.find((i) => i.enabled).text);
            await page.keyboard.press('Escape');
            assert.deepEqual(await visibleMenu(), []);
        }
        // Escape closed the menus only; the window got nothing.
        assert.deepEqual(await events(), []);
    });

    test('underlines each title\'s key', async () => {
        await fresh([[1, 0, 'main']]);
        const shown = await page.evaluate(() => [...document.querySelectorAll('.k-bar-entry')]
            .map((e) => [e.textContent, e.querySelector('u') ? e.querySelector('u').textContent : null]));
        const titled = keys.filter(({ m }) => m.title !== '' || m.itemOnBar);
        assert.deepEqual(shown.filter(([text]) => text !== '\u25be'),
            titled.map(({ m, letter }) => {
                const text = m.itemOnBar ? m.items[0].text : m.title;
                return [text, [...text].find((c) => c.toLowerCase() === letter)];
            }));
    });

    test('sends an item on the bar at once and a chosen item as a command, never a disabled one', async () => {
        await fresh([[1, 0, 'main']]);
        const onBar = keys.find(({ m }) => m.itemOnBar);
        await page.keyboard.press(`Alt+${onBar.letter}`);
        assert.deepEqual(await events(), [{ win: 1, id: onBar.m.items[0].id, kind: 'command', byKey: false }]);
        const withDisabled = keys.find(({ m }) => m.items.some((i) => !i.enabled));
        const enabled = withDisabled.m.items.filter((i) => i.enabled);
        await page.keyboard.press(`Alt+${withDisabled.letter}`);
        await page.keyboard.press('ArrowDown'); // over the disabled item
        assert.equal(await focusedText(), enabled[1].text);
        await page.keyboard.press('Enter');
        assert.deepEqual(await visibleMenu(), []);
        const disabled = withDisabled.m.items.find((i) => !i.enabled);
        await page.keyboard.press(`Alt+${withDisabled.letter}`);
        await page.locator(`[data-control="${disabled.id}"]`).click({ force: true });
        await page.keyboard.press('Escape');
        assert.deepEqual(await events(), [{ win: 1, id: enabled[1].id, kind: 'command', byKey: false }]);
    });

    test('opens the first menu on F10 and moves between popups with the arrows', async () => {
        await fresh([[1, 0, 'main']]);
        const popups = main.menus.filter((m) => !m.itemOnBar);
        await page.keyboard.press('F10');
        assert.deepEqual(await visibleMenu(), [popups[0].items.map((i) => i.text)]);
        await page.keyboard.press('ArrowRight');
        assert.deepEqual(await visibleMenu(), [popups[1].items.map((i) => i.text)]);
        await page.keyboard.press('ArrowLeft');
        await page.keyboard.press('ArrowLeft');
        assert.deepEqual(await visibleMenu(), [popups.at(-1).items.map((i) => i.text)]);
        await page.keyboard.press('Escape');
        // The focus is back where it was: the first field.
        assert.equal(await page.evaluate(() => document.activeElement.dataset.control), String(main.controls.find(
            (c) => c.kind === 'edit').id));
    });

    test('shows what the core sets on an item: a tick, a note, a text; a click never ticks it', async () => {
        await fresh([[1, 0, 'main']]);
        const port = main.menus.find((m) => m.title === 'Port');
        const [com1, com2] = port.items;
        await ops([
            { win: 1, id: com1.id, op: 'setChecked', value: true },
            { win: 1, id: com2.id, op: 'setMenuItemNote', value: 'FT232R\tUSB' },
            { win: 1, id: com2.id, op: 'setStatusTip', value: '/dev/ttyUSB0' },
        ]);
        const item = (id) => page.evaluate((id) => {
            const e = document.querySelector(`[data-control="${id}"]`);
            return { role: e.getAttribute('role'), checked: e.getAttribute('aria-checked'), text: e.querySelector('.k-text').textContent,
                note: e.querySelector('.k-note').textContent, tick: e.querySelector('.k-tick').textContent, tip: e.title };
        }, id);
        assert.deepEqual(await item(com1.id), { role: 'menuitemcheckbox', checked: 'true', text: com1.text, note: '', tick: '\u2713', tip: '' });
        assert.deepEqual(await item(com2.id), { role: 'menuitem', checked: null, text: com2.text, note: 'FT232R USB', tick: '', tip: '/dev/ttyUSB0' });
        await page.keyboard.press('Alt+p');
        await page.locator(`[data-control="${com2.id}"]`).click();
        assert.equal((await item(com2.id)).checked, null);
        await ops([{ win: 1, id: com1.id, op: 'setChecked', value: false }, { win: 1, id: com2.id, op: 'setEnabled', value: false }]);
        assert.deepEqual(await item(com1.id), { role: 'menuitem', checked: null, text: com1.text, note: '', tick: '', tip: '' });
        await page.keyboard.press('Alt+p');
        await page.locator(`[data-control="${com2.id}"]`).click({ force: true });
        await page.keyboard.press('Escape');
        assert.deepEqual(await events(), [{ win: 1, id: com2.id, kind: 'command', byKey: false }]);
    });
});

describe('boxes', () => {
    // [buttons, what the person does, answer]
    const cases = [
        ['Ok', 'Enter', 1], ['Ok', 'Escape', 1], ['Ok', 'close', 1],
        ['OkCancel', 'Enter', 1], ['OkCancel', 'Escape', 2], ['OkCancel', 'Cancel', 2], ['OkCancel', 'close', 2],
        ['YesNo', 'Enter', 2], ['YesNo', 'Escape', 2], ['YesNo', 'Yes', 1], ['YesNo', 'No', 2], ['YesNo', 'Shift+Tab Enter', 1],
        [2, 'Enter', 2], [1, 'Escape', 2],
    ];
    const labels = { Ok: ['OK'], OkCancel: ['OK', 'Cancel'], YesNo: ['Yes', 'No'], 1: ['OK', 'Cancel'], 2: ['Yes', 'No'] };
    for (const [buttons, act, answer] of cases) {
        test(`a ${buttons} box answers ${answer} to ${act}`, async () => {
            await fresh([[1, 0, 'main']]);
            await page.evaluate((buttons) => {
                globalThis.answer = globalThis.t.r.messageBox({
                    owner: 1, title: 'Write', text: 'Write the settings?\nAll of them.', detail: '/state/backups/a.ksettings', buttons,
                });
            }, buttons);
            const box = page.getByRole('dialog', { name: 'Write', exact: true });
            assert.equal(await box.locator('.k-box-text').textContent(), 'Write the settings?\nAll of them.');
            assert.equal(await box.locator('.k-box-detail').textContent(), '/state/backups/a.ksettings');
            assert.deepEqual(await box.locator('.k-box-buttons button').allTextContents(), labels[buttons]);
            const question = labels[buttons][0] === 'Yes';
            assert.equal(await focusedText(), question ? 'No' : 'OK');
            // The window behind waits: keys reach the box only.
            assert.equal(await page.evaluate(() => document.querySelector('.k-window').matches(':modal, :has(:focus)')), false);
            if (act === 'close') {
                await box.locator('.k-close').click();
            } else if (['Yes', 'No', 'Cancel'].includes(act)) {
                await box.getByRole('button', { name: act, exact: true }).click();
            } else {
                for (const key of act.split(' ')) {
                    await page.keyboard.press(key);
                }
            }
            assert.equal(await page.evaluate(() => globalThis.answer), answer);
            assert.equal(await page.locator('dialog.k-box').count(), 0);
            assert.deepEqual(await events(), [], 'the window saw none of the box\'s keys');
        });
    }

    test('a box without a detail line has none', async () => {
        await fresh([]);
        await page.evaluate(() => { globalThis.t.r.messageBox({ title: 'Error', text: 'pc-setup.htm not found!' }); });
        assert.equal(await page.locator('dialog.k-box .k-box-detail').count(), 0);
        assert.equal(await page.locator('dialog.k-box .k-box-text').textContent(), 'pc-setup.htm not found!');
    });
});

describe('the progress strip', () => {
    const cases = [
        [{ done: 3, all: 12, left: 75 }, '25%', '1 min 15 s left'],
        [{ done: 1, all: 3, left: 12.2 }, '33%', '13 s left'],
        [{ done: 0, all: 40, left: null }, '0%', ''],
        [{ done: 50, all: 40, left: 0 }, '100%', '0 s left'],
    ];
    test('shows the share done and the time left at the foot of the window, which grows by it', async () => {
        await fresh([[1, 0, 'main'], [2, 1, 'log']]);
        const height = (win) => page.evaluate((win) => document.querySelector(`[data-win="${win}"]`).getBoundingClientRect().height, win);
        const idle = await height(2);
        for (const [p, percent, left] of cases) {
            await page.evaluate((p) => globalThis.t.r.showProgress(p), p);
            assert.equal(await page.locator('[data-win="2"] .k-progress-percent').textContent(), percent);
            assert.equal(await page.locator('[data-win="2"] .k-progress-left').textContent(), left);
            assert.ok(await height(2) > idle);
            assert.equal(await page.locator('[data-win="1"] .k-progress').isVisible(), false, 'only the topmost window');
        }
        await page.evaluate(() => globalThis.t.r.hideProgress());
        assert.equal(await height(2), idle);
        await page.evaluate(() => globalThis.t.r.showProgress({ win: 1, done: 1, all: 2, left: 3 }));
        assert.equal(await page.locator('[data-win="1"] .k-progress').isVisible(), true);
        await page.evaluate(() => globalThis.t.r.showProgress({ done: 0, all: 0 }));
        assert.equal(await page.locator('.k-progress:visible').count(), 0);
    });
});

describe('controls', () => {
    const id = (name) => main.controls.find((c) => c.id !== -1 && (c.name || c.label) === name).id;

    test('a tick box ticks itself and says so; an option button leaves it to the core', async () => {
        await fresh([[1, 0, 'main']]);
        const lipos = page.getByRole('checkbox', { name: 'LiPo\'s', exact: true });
        const option = page.getByRole('radio', { name: 'reduce power', exact: true });
        await lipos.click();
        await option.click();
        assert.equal(await lipos.isChecked(), true);
        assert.equal(await option.isChecked(), false);
        await ops([{ win: 1, id: id('reduce power'), op: 'setChecked', value: true }, { win: 1, id: id('LiPo\'s'), op: 'checked', value: false }]);
        assert.equal(await option.isChecked(), true);
        assert.equal(await lipos.isChecked(), false);
        await page.keyboard.press('Space'); // the option button has the focus, selected
        const medium = page.getByRole('radio', { name: 'ignore', exact: true });
        await medium.focus();
        await page.keyboard.press('Space'); // and one not selected, which stays so
        assert.equal(await medium.isChecked(), false);
        assert.deepEqual(await events(), [
            { win: 1, id: id('LiPo\'s'), kind: 'click', value: true, byKey: false },
            { win: 1, id: id('reduce power'), kind: 'click', byKey: false },
            { win: 1, id: id('reduce power'), kind: 'click', byKey: false },
            { win: 1, id: id('ignore'), kind: 'click', byKey: false },
        ]);
    });

    test('a list keeps its entries sorted by their bytes, and a selection stays with its entry', async () => {
        await fresh([[1, 0, 'main']]);
        const list = id('timing');
        const entries = ['22,5°', '15,0°', '7,5°', '30,0°', '0,0°'];
        await ops(entries.slice(0, 2).map((value) => ({ win: 1, id: list, op: 'addListEntry', value })));
        await ops([{ win: 1, id: list, op: 'setListSelection', value: 1 }]);
        await ops(entries.slice(2).map((value) => ({ win: 1, id: list, op: 'addEntry', value })));
        const select = page.getByRole('combobox', { name: 'timing', exact: true });
        const sorted = [...entries].sort((a, b) => (Buffer.from(a) < Buffer.from(b) ? -1 : 1));
        assert.deepEqual(await select.locator('option').allTextContents(), sorted);
        assert.equal(await select.evaluate((e) => e.value), '22,5°');
        await select.selectOption('7,5°');
        await ops([{ win: 1, id: list, op: 'setListSelection', value: -1 }]);
        assert.equal(await select.evaluate((e) => e.selectedIndex), -1);
        assert.deepEqual(await events(), [{ win: 1, id: list, kind: 'select', value: sorted.indexOf('7,5°'), byKey: false }]);
    });

    test('the core\'s texts, states and tips reach the controls without an event', async () => {
        await fresh([[1, 0, 'main']]);
        await ops([
            { win: 1, id: id('full speed'), op: 'setText', value: '1.90' },
            { win: 1, id: id('Read'), op: 'setText', value: 'Lesen' },
            { win: 1, id: id('Write'), op: 'setEnabled', value: true },
            { win: 1, id: id('Set Up'), op: 'setVisible', value: false },
            { win: 1, id: id('Read'), op: 'setStatusTip', value: 'reads the controller' },
            { win: 7, id: id('Read'), op: 'setText', value: 'no such window' },
        ]);
        assert.equal(await page.getByRole('textbox', { name: 'full speed', exact: true }).inputValue(), '1.90');
        assert.equal(await page.locator(`[data-control="${id('Read')}"]`).textContent(), 'Lesen');
        assert.equal(await page.locator(`[data-control="${id('Read')}"]`).getAttribute('title'), 'reads the controller');
        assert.equal(await page.getByRole('button', { name: 'Write', exact: true }).isEnabled(), true);
        assert.equal(await page.locator(`[data-control="${id('Set Up')}"]`).isVisible(), false);
        assert.deepEqual(await events(), []);
    });

    test('a disabled status field stays as readable as an enabled field; another disabled field greys', async () => {
        await fresh([[1, 0, 'main']]);
        await ops([{ win: 1, id: 1044, op: 'setText', value: 'OK' }, { win: 1, id: id('max. frequency'), op: 'setText', value: '78' }]);
        const colour = (i) => page.evaluate((i) => getComputedStyle(document.querySelector(`[data-control="${i}"]`))
            .webkitTextFillColor, i);
        assert.equal(await page.locator('[data-control="1044"]').isDisabled(), true);
        assert.equal(await colour(1044), await colour(id('full speed')));
        assert.notEqual(await colour(id('max. frequency')), await colour(id('full speed')));
    });

    test('only the topmost window takes input; closing it gives the focus back to its owner', async () => {
        await fresh([[1, 0, 'main']]);
        await page.getByRole('button', { name: 'Set Up', exact: true }).focus();
        await page.evaluate((t) => globalThis.t.r.openWindow(2, 1, t), JSON.stringify(all.rpm));
        await page.locator('[data-win="1"] [data-control="1149"]').click({ force: true });
        await page.keyboard.press('Escape');
        assert.deepEqual(await events(), [{ win: 2, id: 2, kind: 'command', byKey: true }]);
        await page.evaluate(() => globalThis.t.r.closeWindow(2));
        assert.equal(await focusedText(), 'Set Up');
        await page.keyboard.press('Escape');
        assert.deepEqual(await events(), [{ win: 1, id: 2, kind: 'command', byKey: true }]);
    });
});

describe('colour schemes', () => {
    test('the windows follow the browser\'s light and dark schemes', async () => {
        const colours = {};
        for (const scheme of ['light', 'dark']) {
            await fresh([[1, 0, 'main']]);
            await page.emulateMedia({ colorScheme: scheme });
            colours[scheme] = await page.evaluate(() => {
                const w = getComputedStyle(document.querySelector('.k-window'));
                return [w.backgroundColor, w.color];
            });
        }
        const lightness = (c) => c.match(/\d+/g).slice(0, 3).reduce((a, b) => a + Number(b), 0);
        assert.ok(lightness(colours.light[0]) > lightness(colours.light[1]), `light: ${colours.light}`);
        assert.ok(lightness(colours.dark[0]) < lightness(colours.dark[1]), `dark: ${colours.dark}`);
    });
});
