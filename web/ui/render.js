// The windows of the core as HTML: each template (src/web/template_json.h) drawn in dialog units
// of the page's font, as the Qt host draws it, with the same keys, boxes and progress strip. The
// page keeps no state of the program: the worker's mirror answers the core, the page shows and
// reports what the person does.

// Commands every window understands: Enter without a default button, and Escape or the close box.
export const kOkCommand = 1;
export const kEndCommand = 2;
// A box's answers: OK or Yes, and Cancel or No.
export const kAnswerOk = 1;
export const kAnswerCancel = 2;
// The status field keeps one identifier in every window; disabled, it stays readable.
export const kStatusFieldId = 1044;
const kNoId = -1;

const kLetters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';

// Dialog units of a font as the Windows dialog manager (and the Qt host's DialogUnits) measure
// them: a quarter of the average letter width, an eighth of the character height, in whole
// pixels. `lettersWidth` is the advance of the 52 letters, `height` the font's height.
export function dialogUnits(lettersWidth, height) {
    const baseX = Math.max(1, Math.trunc((Math.trunc(Math.round(lettersWidth) / 26) + 1) / 2));
    const baseY = Math.max(1, Math.round(height));
    const x = (du) => Math.trunc((du * baseX + 2) / 4);
    const y = (du) => Math.trunc((du * baseY + 4) / 8);
    return {
        baseX,
        baseY,
        x,
        y,
        // [x, y, w, h] in dialog units to pixels; the far edges are rounded, not the sizes.
        rect([cx, cy, cw, ch]) {
            const left = x(cx);
            const top = y(cy);
            return { left, top, width: x(cx + cw) - left, height: y(cy + ch) - top };
        },
    };
}

// The letters' advance and the font's height where `host` is, in CSS pixels: the content box of
// an inline run is the font's ascent plus descent, as Qt's QFontMetrics::height().
export function measureDialogFont(host) {
    const probe = host.ownerDocument.createElement('span');
    probe.textContent = kLetters;
    probe.style.cssText =
        'position:absolute;left:0;top:0;visibility:hidden;white-space:pre;padding:0;border:0;' +
        'margin:0;letter-spacing:normal';
    host.appendChild(probe);
    const box = probe.getBoundingClientRect();
    probe.remove();
    return dialogUnits(box.width, box.height);
}

// The keys of a menu bar: each title gets the first of its letters that no title before it has;
// an untitled popup takes its key from its first item. Gives one entry a popup: { letter, at }
// (the letter as written and its place in the text), or null.
export function menuKeys(menus) {
    const taken = new Set();
    return menus.map((m) => {
        const text = m.itemOnBar || m.title === '' ? (m.items[0] || { text: '' }).text : m.title;
        const chars = [...text];
        for (let at = 0; at < chars.length; ++at) {
            const lower = chars[at].toLowerCase();
            if (lower >= 'a' && lower <= 'z' && !taken.has(lower)) {
                taken.add(lower);
                return { letter: lower, at };
            }
        }
        return null;
    });
}

// "12 s", "17 min 34 s", as the core formats the time an action has left.
export function minutesAndSeconds(seconds) {
    const hair = 1e-6;
    if (!(seconds > hair)) {
        return '0 s';
    }
    const whole = Math.ceil(Math.min(seconds, 1e7) - hair);
    return whole < 60 ? `${whole} s` : `${Math.trunc(whole / 60)} min ${whole % 60} s`;
}

// The name a script and the accessibility tree know a control by (korvald-script --list).
export function controlName(c) {
    return c.name === '' ? c.label : c.name;
}

// Buttons of a box as the core names them: 'Ok', 'OkCancel', 'YesNo' (or 0, 1, 2 in that order).
function boxButtons(buttons) {
    const names = ['ok', 'okcancel', 'yesno'];
    const which = typeof buttons === 'number' ? names[buttons] : String(buttons || 'ok').toLowerCase();
    if (which === 'okcancel') {
        return { yes: 'OK', no: 'Cancel', question: false };
    }
    if (which === 'yesno') {
        return { yes: 'Yes', no: 'No', question: true };
    }
    return { yes: 'OK', no: null, question: false };
}

const svgNs = 'http://www.w3.org/2000/svg';

// The program's logo (src/qt/logo.cpp): a disc with three blades, every size a share of the
// disc's diameter.
function logoSvg(doc, side) {
    const margin = 1;
    const d = side - 2 * margin;
    const c = side / 2;
    const svg = doc.createElementNS(svgNs, 'svg');
    svg.setAttribute('width', String(side));
    svg.setAttribute('height', String(side));
    svg.setAttribute('viewBox', `0 0 ${side} ${side}`);
    svg.setAttribute('aria-hidden', 'true');
    const add = (name, attributes) => {
        const e = doc.createElementNS(svgNs, name);
        for (const [k, v] of Object.entries(attributes)) {
            e.setAttribute(k, String(v));
        }
        svg.appendChild(e);
    };
    add('circle', { cx: c, cy: c, r: d / 2, fill: '#22468c', stroke: '#14285a', 'stroke-width': 1.5 });
    const [length, lead, trail, root] = [0.42 * d, 0.1 * d, 0.06 * d, 0.16 * d];
    const blade = `M 0 0 C ${root} ${-lead} ${length} ${-lead} ${length} 0 ` +
        `C ${length} ${trail} ${root} ${trail} 0 0 Z`;
    for (let n = 0; n < 3; ++n) {
        add('path', { transform: `translate(${c} ${c}) rotate(${n * 120 + 15})`, fill: '#f0c83c', d: blade });
    }
    add('circle', { cx: c, cy: c, r: d * 0.07, fill: '#e6e6e6' });
    return svg;
}

const focusable = 'button:not([disabled]), input:not([disabled]), select:not([disabled])';

export class Renderer {
    // root: the element the windows go in. onEvent({win, id, kind, value, byKey}): what the
    // person did. keysFromPage: keys typed with the focus on the page itself (no window holds it)
    // go to the topmost window.
    constructor({ root, onEvent = () => {}, keysFromPage = true } = {}) {
        this.root = root;
        this.doc = root.ownerDocument;
        this.onEvent = onEvent;
        this.keysFromPage = keysFromPage;
        this.windows = new Map(); // win -> window record, in opening order
        this.progressWin = null;
        this.beeps = 0;
        this.boxCount = 0;
        this.audio = null;
        this.doc.addEventListener('keydown', (e) => this.onKey(e));
        this.doc.addEventListener('pointerdown', (e) => this.closeMenusOutside(e), true);
    }

    // ---- windows ----

    openWindow(win, owner, templateJson) {
        const t = typeof templateJson === 'string' ? JSON.parse(templateJson) : templateJson;
        if (this.windows.has(win)) {
            this.closeWindow(win);
        }
        const doc = this.doc;
        const w = {
            win, owner, t,
            controls: new Map(), // id -> { def, el, input }
            menuItems: new Map(), // id -> { el, text, key, note, checked, bar }
            popups: [], // { entry, menu, items }
            openPopup: null,
            focusBefore: doc.activeElement,
        };
        const el = doc.createElement('section');
        el.className = 'k-window';
        el.dataset.win = String(win);
        el.setAttribute('role', 'dialog');
        el.setAttribute('aria-modal', 'true');
        const titleId = `k-title-${win}`;
        el.setAttribute('aria-labelledby', titleId);
        const bar = doc.createElement('header');
        bar.className = 'k-titlebar';
        const title = doc.createElement('span');
        title.className = 'k-title';
        title.id = titleId;
        title.textContent = t.title;
        const close = doc.createElement('button');
        close.type = 'button';
        close.className = 'k-close';
        close.tabIndex = -1;
        close.setAttribute('aria-label', 'Close');
        close.textContent = '\u00d7';
        close.addEventListener('click', () => this.send(w, kEndCommand, 'command', undefined, false));
        bar.append(title, close);
        el.appendChild(bar);
        w.el = el;
        w.close = close;
        this.root.appendChild(el);

        const client = doc.createElement('div');
        client.className = 'k-client';
        if (t.menus.length > 0) {
            el.appendChild(this.buildMenuBar(w));
        }
        el.appendChild(client);
        w.client = client;
        // Measured inside the window, so the units follow the font the window's CSS gives.
        const du = measureDialogFont(client);
        w.du = du;
        client.dataset.baseX = String(du.baseX);
        client.dataset.baseY = String(du.baseY);
        client.style.width = `${du.x(t.width)}px`;
        client.style.height = `${du.y(t.height)}px`;
        for (const def of t.controls) {
            const c = this.makeControl(w, def);
            const r = du.rect(def.place);
            Object.assign(c.el.style, {
                left: `${r.left}px`, top: `${r.top}px`, width: `${r.width}px`, height: `${r.height}px`,
            });
            if (def.id !== kNoId) {
                w.controls.set(def.id, c);
            }
            client.appendChild(c.el);
            this.setEnabledOf(c, def.enabled);
            c.el.hidden = !def.visible;
        }
        el.appendChild(this.buildProgressStrip(w));
        this.windows.set(win, w);
        this.updateModality();
        // As a dialog does when shown: the focus on its first control that takes it.
        const first = this.tabbable(w)[0];
        if (first) {
            first.focus();
        }
        return el;
    }

    closeWindow(win) {
        const w = this.windows.get(win);
        if (!w) {
            return;
        }
        if (this.progressWin === win) {
            this.progressWin = null;
        }
        w.el.remove();
        this.windows.delete(win);
        this.updateModality();
        if (w.focusBefore && w.focusBefore.isConnected && typeof w.focusBefore.focus === 'function') {
            w.focusBefore.focus();
        }
    }

    // The element of an open window (for the page and tests).
    windowElement(win) {
        const w = this.windows.get(win);
        return w ? w.el : null;
    }

    topmost() {
        let top = null;
        for (const w of this.windows.values()) {
            top = w;
        }
        return top;
    }

    // Only the topmost window takes input: the others wait behind it, as modal windows do.
    updateModality() {
        const top = this.topmost();
        for (const w of this.windows.values()) {
            w.el.inert = w !== top;
            w.el.classList.toggle('k-active', w === top);
        }
    }

    send(w, id, kind, value, byKey) {
        if (!this.windows.has(w.win)) {
            return;
        }
        const event = { win: w.win, id, kind, byKey: !!byKey };
        if (value !== undefined) {
            event.value = value;
        }
        this.onEvent(event);
    }

    makeControl(w, def) {
        const doc = this.doc;
        const id = def.id;
        const mark = (e) => {
            e.classList.add('k-control', `k-${def.kind}`);
            e.dataset.kind = def.kind;
            if (id !== kNoId) {
                e.dataset.control = String(id);
            }
            return e;
        };
        switch (def.kind) {
        case 'button':
        case 'defaultButton': {
            const b = mark(doc.createElement('button'));
            b.type = 'button';
            b.textContent = def.label;
            if (def.kind === 'defaultButton') {
                b.classList.add('k-default');
                w.defaultButton = b;
            }
            // A click or Space; Enter is the window's (onKey), which says it came by key.
            b.addEventListener('click', () => this.send(w, id, 'click', undefined, false));
            return { def, el: b, input: b };
        }
        case 'tickBox':
        case 'optionButton': {
            const label = mark(doc.createElement('label'));
            const input = doc.createElement('input');
            input.type = def.kind === 'tickBox' ? 'checkbox' : 'radio';
            const text = doc.createElement('span');
            text.className = 'k-text';
            text.textContent = def.label;
            label.append(input, text);
            if (input.type === 'radio') {
                // Space on a selected option still tells the handler, as a click does on the
                // desktop; the browser would send nothing for it.
                input.addEventListener('keydown', (e) => {
                    if (e.key === ' ' && !e.ctrlKey && !e.altKey && !e.metaKey) {
                        e.preventDefault();
                        if (!e.repeat) {
                            this.send(w, id, 'click', undefined, false);
                        }
                    }
                });
                input.addEventListener('keyup', (e) => {
                    if (e.key === ' ') {
                        e.preventDefault();
                    }
                });
            }
            input.addEventListener('click', (e) => {
                if (input.type === 'radio') {
                    // An option button does not select itself; the handler decides.
                    e.preventDefault();
                    this.send(w, id, 'click', undefined, false);
                } else {
                    this.send(w, id, 'click', input.checked, false);
                }
            });
            return { def, el: label, input, text };
        }
        case 'edit':
        case 'digitsEdit':
        case 'readOnlyEdit': {
            const input = mark(doc.createElement('input'));
            input.type = 'text';
            input.spellcheck = false;
            input.autocomplete = 'off';
            input.setAttribute('aria-label', controlName(def));
            if (def.kind === 'readOnlyEdit') {
                input.readOnly = true;
            }
            if (def.id === kStatusFieldId) {
                input.classList.add('k-status');
            }
            if (def.kind === 'digitsEdit') {
                input.inputMode = 'numeric';
                // Digits only from the keyboard; the program may set any text.
                input.addEventListener('keydown', (e) => {
                    if (e.key.length === 1 && !(e.key >= '0' && e.key <= '9') && !e.ctrlKey && !e.metaKey) {
                        e.preventDefault();
                        this.beep();
                    }
                });
                input.addEventListener('beforeinput', (e) => {
                    if (e.inputType === 'insertText' && e.data !== null && !/^[0-9]*$/.test(e.data)) {
                        e.preventDefault();
                        this.beep();
                    }
                });
            }
            input.addEventListener('input', () => this.send(w, id, 'text', input.value, false));
            return { def, el: input, input };
        }
        case 'dropList': {
            const select = mark(doc.createElement('select'));
            select.setAttribute('aria-label', controlName(def));
            select.selectedIndex = -1;
            select.addEventListener('change', () => this.send(w, id, 'select', select.selectedIndex, false));
            return { def, el: select, input: select };
        }
        case 'groupFrame': {
            const frame = mark(doc.createElement('fieldset'));
            const legend = doc.createElement('legend');
            legend.textContent = def.label;
            frame.appendChild(legend);
            return { def, el: frame, text: legend };
        }
        case 'bitmap': {
            const picture = mark(doc.createElement('div'));
            picture.setAttribute('role', 'img');
            picture.setAttribute('aria-label', def.label);
            const r = w.du.rect(def.place);
            picture.appendChild(logoSvg(doc, Math.min(r.width, r.height)));
            return { def, el: picture };
        }
        default: {
            const text = mark(doc.createElement('span'));
            text.classList.add('k-label');
            text.textContent = def.label;
            return { def, el: text, text };
        }
        }
    }

    // ---- menus ----

    buildMenuBar(w) {
        const doc = this.doc;
        const bar = doc.createElement('nav');
        bar.className = 'k-menubar';
        bar.setAttribute('role', 'menubar');
        const keys = menuKeys(w.t.menus);
        w.t.menus.forEach((m, index) => {
            const key = keys[index];
            const entry = doc.createElement('button');
            entry.type = 'button';
            entry.tabIndex = -1;
            entry.className = 'k-bar-entry';
            entry.setAttribute('role', 'menuitem');
            if (m.itemOnBar && m.items.length > 0) {
                const item = m.items[0];
                entry.dataset.control = String(item.id);
                const record = { el: entry, textEl: entry, text: item.text, key, bar: true, enabled: item.enabled };
                w.menuItems.set(item.id, record);
                this.showMenuText(record);
                this.setMenuItemEnabled(record, item.enabled);
                entry.addEventListener('click', () => {
                    if (record.enabled) {
                        this.closeMenus(w);
                        this.send(w, item.id, 'command', undefined, false);
                    }
                });
                w.popups.push({ entry, menu: null, items: [], key, index });
                bar.appendChild(entry);
                return;
            }
            entry.setAttribute('aria-haspopup', 'menu');
            entry.setAttribute('aria-expanded', 'false');
            if (m.title === '') {
                // An untitled popup stands at the bar's right end, opened from a small arrow.
                entry.classList.add('k-corner');
                entry.textContent = '\u25be';
                if (key) {
                    entry.title = `Alt+${key.letter.toUpperCase()}`;
                }
            } else {
                this.markKey(entry, m.title, key);
            }
            const menu = doc.createElement('div');
            menu.className = 'k-menu';
            menu.setAttribute('role', 'menu');
            menu.hidden = true;
            const items = [];
            for (const item of m.items) {
                const row = doc.createElement('button');
                row.type = 'button';
                row.tabIndex = -1;
                row.className = 'k-menu-item';
                row.setAttribute('role', 'menuitem');
                row.dataset.control = String(item.id);
                const tick = doc.createElement('span');
                tick.className = 'k-tick';
                tick.setAttribute('aria-hidden', 'true');
                const text = doc.createElement('span');
                text.className = 'k-text';
                const note = doc.createElement('span');
                note.className = 'k-note';
                row.append(tick, text, note);
                const record = { el: row, textEl: text, noteEl: note, tickEl: tick, text: item.text, key: null, bar: false, enabled: item.enabled };
                w.menuItems.set(item.id, record);
                this.showMenuText(record);
                this.setMenuItemEnabled(record, item.enabled);
                row.addEventListener('click', () => {
                    if (record.enabled) {
                        this.closeMenus(w);
                        // A click never ticks an item; the handler does.
                        this.send(w, item.id, 'command', undefined, false);
                    }
                });
                row.addEventListener('pointerenter', () => {
                    if (record.enabled) {
                        row.focus();
                    }
                });
                menu.appendChild(row);
                items.push(record);
            }
            const popup = { entry, menu, items, key, index };
            entry.addEventListener('click', () => {
                if (w.openPopup === popup) {
                    this.closeMenus(w);
                } else {
                    this.openMenu(w, popup);
                }
            });
            entry.addEventListener('pointerenter', () => {
                if (w.openPopup && w.openPopup !== popup) {
                    this.openMenu(w, popup);
                }
            });
            w.popups.push(popup);
            bar.appendChild(entry);
            bar.appendChild(menu);
        });
        return bar;
    }

    // A text with its key letter underlined; the texts themselves stay as the template gives them.
    markKey(el, text, key) {
        el.textContent = '';
        const chars = [...text];
        if (!key) {
            el.textContent = text;
            return;
        }
        const u = this.doc.createElement('u');
        u.textContent = chars[key.at];
        el.append(chars.slice(0, key.at).join(''), u, chars.slice(key.at + 1).join(''));
        el.setAttribute('aria-keyshortcuts', `Alt+${key.letter.toUpperCase()}`);
    }

    showMenuText(record) {
        // The key stays with the letter it was given; a changed text without it shows none.
        const key = record.key && [...record.text][record.key.at] &&
            [...record.text][record.key.at].toLowerCase() === record.key.letter ? record.key : null;
        this.markKey(record.textEl, record.text, key);
        if (record.noteEl) {
            record.noteEl.textContent = (record.note || '').replace(/\t/g, ' ');
        }
    }

    setMenuItemEnabled(record, enabled) {
        record.enabled = enabled;
        record.el.setAttribute('aria-disabled', String(!enabled));
        record.el.classList.toggle('k-disabled', !enabled);
    }

    openMenu(w, popup) {
        if (!popup.menu) {
            return;
        }
        this.closeMenus(w, false);
        if (!w.menuFocusBefore) {
            w.menuFocusBefore = this.doc.activeElement;
        }
        w.openPopup = popup;
        popup.menu.hidden = false;
        popup.entry.setAttribute('aria-expanded', 'true');
        popup.entry.classList.add('k-open');
        const barBox = popup.entry.parentElement.getBoundingClientRect();
        const entryBox = popup.entry.getBoundingClientRect();
        const menuWidth = popup.menu.getBoundingClientRect().width;
        let left = entryBox.left - barBox.left;
        left = Math.max(0, Math.min(left, barBox.width - menuWidth));
        popup.menu.style.left = `${left}px`;
        popup.menu.style.top = `${entryBox.bottom - barBox.top}px`;
        const first = popup.items.find((i) => i.enabled);
        if (first) {
            first.el.focus();
        } else {
            popup.entry.focus();
        }
    }

    closeMenus(w, restoreFocus = true) {
        const popup = w.openPopup;
        if (!popup) {
            return;
        }
        popup.menu.hidden = true;
        popup.entry.setAttribute('aria-expanded', 'false');
        popup.entry.classList.remove('k-open');
        w.openPopup = null;
        if (restoreFocus) {
            const before = w.menuFocusBefore;
            w.menuFocusBefore = null;
            if (before && before.isConnected && w.el.contains(before)) {
                before.focus();
            } else {
                const first = this.tabbable(w)[0];
                if (first) {
                    first.focus();
                }
            }
        }
    }

    closeMenusOutside(e) {
        for (const w of this.windows.values()) {
            if (w.openPopup && !w.openPopup.menu.contains(e.target) && !w.openPopup.entry.contains(e.target)) {
                this.closeMenus(w);
            }
        }
    }

    menuKey(w, e) {
        const popup = w.openPopup;
        const enabled = popup.items.filter((i) => i.enabled);
        const at = enabled.findIndex((i) => i.el === this.doc.activeElement);
        const step = (by) => {
            if (enabled.length > 0) {
                enabled[(at + by + enabled.length) % enabled.length].el.focus();
            }
        };
        const next = (by) => {
            const withPopups = w.popups;
            const i = withPopups.indexOf(popup);
            for (let k = 1; k <= withPopups.length; ++k) {
                const p = withPopups[(i + by * k + withPopups.length * k) % withPopups.length];
                if (p.menu) {
                    this.openMenu(w, p);
                    return;
                }
            }
        };
        switch (e.key) {
        case 'ArrowDown': step(at < 0 ? 0 : 1); break;
        case 'ArrowUp': step(at < 0 ? 0 : -1); break;
        case 'ArrowRight': next(1); break;
        case 'ArrowLeft': next(-1); break;
        case 'Home': step(-at); break;
        case 'End': step(enabled.length - 1 - at); break;
        case 'Escape': this.closeMenus(w); break;
        case 'Enter':
        case ' ':
            if (at >= 0) {
                enabled[at].el.click();
            }
            break;
        case 'Tab': this.closeMenus(w); break;
        default:
            return false;
        }
        return true;
    }

    // ---- keys ----

    windowOfEvent(e) {
        const target = e.target;
        const el = target && target.closest ? target.closest('.k-window') : null;
        if (el) {
            for (const w of this.windows.values()) {
                if (w.el === el) {
                    return w;
                }
            }
            return null;
        }
        const onPage = target === this.doc.body || target === this.doc.documentElement || target === this.doc;
        return onPage && this.keysFromPage ? this.topmost() : null;
    }

    tabbable(w) {
        return [...w.client.querySelectorAll(focusable)].filter(
            (e) => !e.closest('[hidden]') && e.tabIndex >= 0);
    }

    onKey(e) {
        if (e.defaultPrevented) {
            return;
        }
        const w = this.windowOfEvent(e);
        if (!w || w.el.inert) {
            return;
        }
        if (w.openPopup) {
            if (this.menuKey(w, e)) {
                e.preventDefault();
            }
            return;
        }
        const mods = e.ctrlKey || e.metaKey || e.shiftKey;
        if (e.altKey && !e.ctrlKey && !e.metaKey && w.popups.length > 0) {
            const letter = e.code && e.code.startsWith('Key') ? e.code.slice(3).toLowerCase() : e.key.toLowerCase();
            const popup = w.popups.find((p) => p.key && p.key.letter === letter);
            if (popup) {
                e.preventDefault();
                if (popup.menu) {
                    this.openMenu(w, popup);
                } else {
                    popup.entry.click();
                }
            }
            return;
        }
        if (e.key === 'F10' && !mods && !e.altKey && w.popups.length > 0) {
            e.preventDefault();
            const first = w.popups.find((p) => p.menu) || w.popups[0];
            if (first.menu) {
                this.openMenu(w, first);
            }
            return;
        }
        if (e.key === 'Enter') {
            e.preventDefault();
            if (mods || e.altKey) {
                return;
            }
            const focused = this.doc.activeElement;
            const pushButton = focused && focused.classList && focused.classList.contains('k-control') &&
                focused.tagName === 'BUTTON' && w.client.contains(focused);
            if (pushButton) {
                this.send(w, Number(focused.dataset.control), 'click', undefined, true);
            } else if (w.defaultButton && !w.defaultButton.hidden) {
                if (!w.defaultButton.disabled) {
                    this.send(w, Number(w.defaultButton.dataset.control), 'click', undefined, true);
                }
            } else {
                this.send(w, kOkCommand, 'command', undefined, true);
            }
            return;
        }
        if (e.key === 'Escape' && !mods && !e.altKey) {
            e.preventDefault();
            this.send(w, kEndCommand, 'command', undefined, true);
            return;
        }
        if (e.key === 'Tab' && !e.ctrlKey && !e.metaKey && !e.altKey) {
            // The focus goes round the window's controls, never out of it.
            const order = this.tabbable(w);
            if (order.length === 0) {
                e.preventDefault();
                return;
            }
            const at = order.indexOf(this.doc.activeElement);
            const next = e.shiftKey ? (at <= 0 ? order.length - 1 : at - 1) : (at + 1) % order.length;
            e.preventDefault();
            order[next].focus();
            if (order[next].select && order[next].tagName === 'INPUT' && order[next].type === 'text') {
                order[next].select();
            }
        }
    }

    // ---- what the core sets ----

    // ops: [{win, id, op, value}], op one of setText, setEnabled, setChecked, addListEntry,
    // setListSelection, setStatusTip, setMenuItemNote, setVisible (or text, enabled, checked,
    // addEntry, select, tip, note, visible).
    applyOps(ops) {
        for (const o of ops) {
            const w = this.windows.get(o.win);
            if (!w) {
                continue;
            }
            const op = aliases[o.op] || o.op;
            const item = w.menuItems.get(o.id);
            if (item) {
                this.applyMenuOp(item, op, o.value);
                continue;
            }
            const c = w.controls.get(o.id);
            if (c) {
                this.applyControlOp(c, op, o.value);
            }
        }
    }

    applyMenuOp(item, op, value) {
        switch (op) {
        case 'setText': item.text = String(value); this.showMenuText(item); break;
        case 'setEnabled': this.setMenuItemEnabled(item, !!value); break;
        case 'setChecked':
            if (!item.bar) {
                item.el.setAttribute('role', value ? 'menuitemcheckbox' : 'menuitem');
                if (value) {
                    item.el.setAttribute('aria-checked', 'true');
                } else {
                    item.el.removeAttribute('aria-checked');
                }
                item.tickEl.textContent = value ? '\u2713' : '';
            }
            break;
        case 'setStatusTip': item.el.title = String(value); break;
        case 'setMenuItemNote': item.note = String(value); this.showMenuText(item); break;
        case 'setVisible': item.el.hidden = !value; break;
        default: break;
        }
    }

    setEnabledOf(c, enabled) {
        if (c.input) {
            c.input.disabled = !enabled;
        }
        c.el.classList.toggle('k-disabled', !enabled);
        if (!c.input) {
            c.el.setAttribute('aria-disabled', String(!enabled));
        }
    }

    applyControlOp(c, op, value) {
        const kind = c.def.kind;
        switch (op) {
        case 'setText': {
            const text = String(value);
            if (kind === 'edit' || kind === 'digitsEdit' || kind === 'readOnlyEdit') {
                if (c.input.value !== text) {
                    c.input.value = text;
                    // The start of a long text shows, as the desktop shows it.
                    c.input.setSelectionRange(0, 0);
                    c.input.scrollLeft = 0;
                }
            } else if (kind === 'button' || kind === 'defaultButton') {
                c.input.textContent = text;
            } else if (c.text) {
                c.text.textContent = text;
            }
            break;
        }
        case 'setEnabled': this.setEnabledOf(c, !!value); break;
        case 'setChecked':
            if (kind === 'tickBox' || kind === 'optionButton') {
                c.input.checked = !!value;
            }
            break;
        case 'setVisible': c.el.hidden = !value; break;
        case 'addListEntry': {
            if (kind !== 'dropList') {
                break;
            }
            // A sorted list, by the bytes of the text as the core compares: a selection stays with
            // its entry. An option's text drops its leading spaces, its value keeps them.
            const entry = String(value);
            const options = [...c.input.options];
            let at = 0;
            while (at < options.length && !(byteLess(entry, options[at].value))) {
                ++at;
            }
            const selected = c.input.selectedIndex;
            const option = this.doc.createElement('option');
            option.text = entry;
            option.value = entry;
            c.input.add(option, at < options.length ? options[at] : null);
            c.input.selectedIndex = selected < 0 ? -1 : (selected >= at ? selected + 1 : selected);
            break;
        }
        case 'setListSelection': {
            if (kind === 'dropList') {
                const index = Number(value);
                c.input.selectedIndex = index >= 0 && index < c.input.options.length ? index : -1;
            }
            break;
        }
        case 'setStatusTip': c.el.title = String(value); break;
        default: break;
        }
    }

    // ---- boxes ----

    // A box over everything: title, text, an optional detail line below it, and its buttons. A
    // question defaults to No, and Escape (or the close box) gives the "no" answer. Resolves to
    // kAnswerOk or kAnswerCancel.
    messageBox({ owner = 0, title = '', text = '', detail = '', buttons = 'Ok' } = {}) {
        const doc = this.doc;
        const kind = boxButtons(buttons);
        const box = doc.createElement('dialog');
        box.className = 'k-box';
        const n = ++this.boxCount;
        box.setAttribute('aria-labelledby', `k-box-title-${n}`);
        box.setAttribute('aria-describedby', `k-box-text-${n}`);
        box.dataset.owner = String(owner);
        const bar = doc.createElement('header');
        bar.className = 'k-titlebar';
        const titleEl = doc.createElement('span');
        titleEl.className = 'k-title';
        titleEl.id = `k-box-title-${n}`;
        titleEl.textContent = title;
        const close = doc.createElement('button');
        close.type = 'button';
        close.className = 'k-close';
        close.tabIndex = -1;
        close.setAttribute('aria-label', 'Close');
        close.textContent = '\u00d7';
        bar.append(titleEl, close);
        const body = doc.createElement('div');
        body.className = 'k-box-body';
        if (kind.question) {
            const icon = doc.createElement('span');
            icon.className = 'k-question';
            icon.setAttribute('aria-hidden', 'true');
            icon.textContent = '?';
            body.appendChild(icon);
        }
        const texts = doc.createElement('div');
        texts.className = 'k-box-texts';
        const textEl = doc.createElement('p');
        textEl.className = 'k-box-text';
        textEl.id = `k-box-text-${n}`;
        textEl.textContent = text;
        texts.appendChild(textEl);
        if (detail) {
            const detailEl = doc.createElement('p');
            detailEl.className = 'k-box-detail';
            detailEl.textContent = detail;
            texts.appendChild(detailEl);
        }
        body.appendChild(texts);
        const row = doc.createElement('div');
        row.className = 'k-box-buttons';
        const yes = doc.createElement('button');
        yes.type = 'button';
        yes.textContent = kind.yes;
        yes.dataset.answer = String(kAnswerOk);
        row.appendChild(yes);
        let no = null;
        if (kind.no) {
            no = doc.createElement('button');
            no.type = 'button';
            no.textContent = kind.no;
            no.dataset.answer = String(kAnswerCancel);
            row.appendChild(no);
        }
        const defaultButton = kind.question ? no : yes;
        defaultButton.classList.add('k-default');
        defaultButton.autofocus = true;
        const escapeAnswer = no ? kAnswerCancel : kAnswerOk;
        box.append(bar, body, row);
        (this.root.isConnected ? this.root : doc.body).appendChild(box);
        return new Promise((resolve) => {
            const answer = (a) => {
                if (!box.isConnected) {
                    return;
                }
                box.close();
                box.remove();
                resolve(a);
            };
            yes.addEventListener('click', () => answer(kAnswerOk));
            if (no) {
                no.addEventListener('click', () => answer(kAnswerCancel));
            }
            close.addEventListener('click', () => answer(escapeAnswer));
            box.addEventListener('cancel', (e) => {
                e.preventDefault();
                answer(escapeAnswer);
            });
            box.addEventListener('keydown', (e) => {
                if (e.key === 'Enter' && !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey) {
                    e.preventDefault();
                    const focused = doc.activeElement;
                    const pressed = focused && focused.parentElement === row ? focused : defaultButton;
                    pressed.click();
                } else if (e.key === 'Escape') {
                    e.preventDefault();
                    answer(escapeAnswer);
                }
                // The windows behind the box never see its keys.
                e.stopPropagation();
            });
            box.showModal();
            defaultButton.focus();
        });
    }

    // ---- progress ----

    buildProgressStrip(w) {
        const doc = this.doc;
        const strip = doc.createElement('div');
        strip.className = 'k-progress';
        strip.hidden = true;
        const bar = doc.createElement('div');
        bar.className = 'k-progress-bar';
        bar.setAttribute('role', 'progressbar');
        bar.setAttribute('aria-valuemin', '0');
        const fill = doc.createElement('div');
        fill.className = 'k-progress-fill';
        const percent = doc.createElement('span');
        percent.className = 'k-progress-percent';
        bar.append(fill, percent);
        const left = doc.createElement('span');
        left.className = 'k-progress-left';
        strip.append(bar, left);
        w.strip = { strip, bar, fill, percent, left };
        return strip;
    }

    // The strip at the foot of the window an action runs in (the topmost unless `win` says):
    // `done` of `all`, and `left` seconds to go (null: not known yet; a text shows as it is).
    showProgress({ win, done = 0, all = 0, left = null } = {}) {
        if (!(all > 0)) {
            this.hideProgress();
            return;
        }
        const w = win !== undefined && win !== null ? this.windows.get(win) : this.topmost();
        if (!w) {
            return;
        }
        if (this.progressWin !== null && this.progressWin !== w.win) {
            this.hideProgress();
        }
        this.progressWin = w.win;
        const s = w.strip;
        s.strip.hidden = false;
        const shown = Math.min(done, all);
        const share = Math.floor((100 * shown) / all);
        s.bar.setAttribute('aria-valuemax', String(all));
        s.bar.setAttribute('aria-valuenow', String(shown));
        s.fill.style.width = `${(100 * shown) / all}%`;
        s.percent.textContent = `${share}%`;
        s.left.textContent = typeof left === 'number' ? `${minutesAndSeconds(left)} left`
            : typeof left === 'string' ? left : '';
    }

    hideProgress() {
        const w = this.progressWin === null ? null : this.windows.get(this.progressWin);
        if (w) {
            w.strip.strip.hidden = true;
        }
        this.progressWin = null;
    }

    // ---- sound ----

    beep() {
        ++this.beeps;
        // The first tone makes the page's audio, which takes tens of milliseconds: after what
        // the program has already said (an action's end, its "OK"), not before it.
        setTimeout(() => {
            try {
                const Audio = globalThis.AudioContext || globalThis.webkitAudioContext;
                if (!Audio) {
                    return;
                }
                this.audio = this.audio || new Audio();
                const a = this.audio;
                const tone = a.createOscillator();
                const gain = a.createGain();
                tone.frequency.value = 800;
                gain.gain.value = 0.05;
                tone.connect(gain).connect(a.destination);
                tone.start();
                tone.stop(a.currentTime + 0.1);
            } catch {
                // A page that may not play sound yet stays silent.
            }
        }, 0);
    }
}

const aliases = {
    text: 'setText', enabled: 'setEnabled', checked: 'setChecked', addEntry: 'addListEntry',
    select: 'setListSelection', tip: 'setStatusTip', note: 'setMenuItemNote', visible: 'setVisible',
};

// Whether a comes before b as the core's std::string compares them: by their UTF-8 bytes.
const encoder = new TextEncoder();
function byteLess(a, b) {
    const x = encoder.encode(a);
    const y = encoder.encode(b);
    const n = Math.min(x.length, y.length);
    for (let i = 0; i < n; ++i) {
        if (x[i] !== y[i]) {
            return x[i] < y[i];
        }
    }
    return x.length < y.length;
}

export function createRenderer(options) {
    return new Renderer(options);
}
