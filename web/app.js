// The page: the desktop program's windows, drawn by web/ui/render.js, with the core running
// synchronously in a worker (web/core-worker.js). The page holds the ports and the person's
// files (web/storage.js) between visits; the Port menu also offers the browser's adapters and
// the simulated controller, the File menu the backups the browser keeps.
import { openBackupsDialog } from './backups.js';
import { createKorvald } from './korvald.js';
import { Renderer } from './ui/render.js';
import { createRingBuffer, now, PageRing } from './page/ring.js';
import { pickOpenFile, SaveTargets } from './page/files.js';
import { BACKUPS, downloadFile, isKept, listBackups, loadPersisted, persist, readPersisted,
    requestPersistence, storageKind } from './storage.js';

const $ = (id) => document.getElementById(id);
const hasSerial = 'serial' in navigator;
const kChoiceKey = 'korvald.port';
const kTextKinds = new Set(['edit', 'digitsEdit', 'readOnlyEdit']);

function startWorker() {
    const w = new Worker(new URL('./core-worker.js', import.meta.url), { type: 'module' });
    return {
        post: (m) => w.postMessage(m),
        listen: (f) => w.addEventListener('message', (e) => f(e.data)),
        terminate: () => w.terminate(),
    };
}

function tell(text) {
    $('what-happened').hidden = !text;
    $('what-happened').textContent = text || '';
}

// The choice remembered for this origin: 'standin', or a granted port by its USB ids.
function portKey(port) {
    if (port.korvaldStandIn) {
        return 'standin';
    }
    const info = (port.getInfo && port.getInfo()) || {};
    return info.usbVendorId === undefined ? 'native' : `usb:${info.usbVendorId}:${info.usbProductId || 0}`;
}

class Page {
    constructor() {
        this.korvald = createKorvald({ startWorker });
        this.renderer = new Renderer({ root: $('desktop'), onEvent: (e) => this.onEvent(e) });
        this.saves = new SaveTargets(document);
        this.seq = 0;
        this.localEdits = new Map(); // "win:id" -> seq of the person's last edit there
        this.busy = false;
        this.main = null; // the main window's number
        this.chosen = -1; // the port index to select once the main window is there
        this.standIn = null;
        this.help = '';
        this.started = null;
        this.mainShown = null;
        this.selecting = null; // the selection of the chosen port, until the core has made it
        this.actionEnded = []; // waiting for the core's next 'busy off'
        this.actionsDone = 0; // the core's actions ended so far, however short they were
        this.keeping = 0; // changes of kept files not yet in the browser's storage
        this.persistent = null; // whether the browser agreed to keep the storage (a promise)
        this.restoring = null; // {path, modified}: the backup the next file question is answered with
        window.addEventListener('beforeunload', (e) => {
            if (this.busy || this.keeping > 0) {
                e.preventDefault();
                e.returnValue = '';
            }
        });
    }

    onEvent(e) {
        if (!this.ring) {
            return;
        }
        const event = { ...e, at: now(), seq: ++this.seq };
        if (e.kind === 'text') {
            this.localEdits.set(`${e.win}:${e.id}`, event.seq);
        }
        this.ring.push(event);
    }

    async start() {
        if (!this.help) {
            const r = await fetch('pc-setup.htm');
            this.help = r.ok ? await r.text() : '';
        }
        const sab = createRingBuffer();
        this.ring = new PageRing(sab);
        this.seq = 0;
        this.localEdits.clear();
        this.started = new Promise((resolve) => {
            this.mainShown = resolve;
        });
        this.selecting = null;
        const times = {};
        let files = {};
        try {
            files = await loadPersisted({ times });
        } catch (e) {
            tell(`Your saved files could not be read from this browser's storage (${e && e.message}): the `
                + 'program starts without them. Reload the page to try again.');
        }
        await this.korvald.startProgram({
            ring: sab,
            help: this.help,
            files,
            times,
            persist: (path, bytes) => this.keep(path, bytes),
            onMessage: (m) => this.onMessage(m),
        });
        await this.started;
        await this.selecting;
    }

    async restart() {
        for (const win of [...this.renderer.windows.keys()].reverse()) {
            this.renderer.closeWindow(win);
        }
        for (const box of document.querySelectorAll('dialog.k-box')) {
            box.remove();
        }
        this.renderer.hideProgress();
        this.setBusy(false);
        this.ring = null;
        this.main = null;
        await this.korvald.restart();
        return this.start();
    }

    // A change the core made to a kept file, into the browser's storage in the order made.
    keep(path, bytes) {
        if (!isKept(path)) {
            console.warn(`not kept between visits: ${path}`);
            return;
        }
        ++this.keeping;
        persist(path, bytes).catch((e) => {
            const name = path.slice(path.lastIndexOf('/') + 1);
            tell(`${name} could not be kept in this browser's storage (${e && e.message}): it is lost when `
                + 'the page is closed or the port is changed. Free some disk space or allow this site to '
                + 'store data, then save it again.');
        }).finally(() => {
            --this.keeping;
        });
    }

    setBusy(on) {
        this.busy = on;
        document.body.classList.toggle('k-busy', on);
        if (!on) {
            // A restore whose action asked no file question (no port chosen) is over.
            this.restoring = null;
            ++this.actionsDone;
            for (const resolve of this.actionEnded.splice(0)) {
                resolve();
            }
        }
    }

    onMessage(m) {
        if (m.type === 'page') {
            this.onCore(JSON.parse(m.json));
        } else if (m.type === 'export') {
            this.saves.deliver(m.path, m.bytes).catch((e) => tell(`The file could not be saved: ${e && e.message}`));
        } else if (m.type === 'ended') {
            this.setBusy(false);
            tell('The program has ended. Reload the page to start it again.');
        } else if (m.type === 'err') {
            console.warn(m.line);
        }
    }

    onCore(m) {
        const r = this.renderer;
        switch (m.type) {
        case 'open':
            r.openWindow(m.win, m.owner, m.template);
            this.place(m.win, m.owner);
            if (this.main === null) {
                this.main = m.win;
                this.addPageEntries(m.win);
                if (this.chosen >= 0) {
                    this.selecting = this.selectPort(this.chosen);
                }
                this.mainShown();
            }
            break;
        case 'close':
            r.closeWindow(m.win);
            break;
        case 'ui':
            r.applyOps(m.ops.filter((o) => this.takes(o, m.seen)));
            for (const o of m.ops) {
                if (o.op === 'focus') {
                    this.focus(o.win, o.id);
                }
            }
            break;
        case 'busy':
            this.setBusy(m.on);
            break;
        case 'progress':
            if (m.all > 0) {
                r.showProgress(m);
            } else {
                r.hideProgress();
            }
            break;
        case 'beep':
            r.beep();
            break;
        case 'openUrl': {
            const name = m.file.slice(m.file.lastIndexOf('/') + 1);
            window.open(new URL(name, location.href).href, '_blank', 'noopener');
            break;
        }
        case 'ask':
            this.answer(m);
            break;
        default:
            break;
        }
    }

    // A text the program set is shown unless the person has typed there since the worker last
    // looked: their own typing is on its way to the core.
    takes(o, seen) {
        if (o.op !== 'setText') {
            return o.op !== 'focus';
        }
        const w = this.renderer.windows.get(o.win);
        const c = w && w.controls.get(o.id);
        if (!c || !kTextKinds.has(c.def.kind)) {
            return true;
        }
        const edit = this.localEdits.get(`${o.win}:${o.id}`);
        return edit === undefined || edit <= seen;
    }

    focus(win, id) {
        const w = this.renderer.windows.get(win);
        const c = w && w.controls.get(id);
        if (c && c.input && !c.input.disabled) {
            c.input.focus();
            if (c.input.select) {
                c.input.select();
            }
        }
    }

    place(win, owner) {
        const el = this.renderer.windowElement(win);
        const below = owner ? this.renderer.windowElement(owner) : null;
        const left = below ? parseFloat(below.style.left || '0') + 40 : 0;
        const top = below ? parseFloat(below.style.top || '0') + 40 : 0;
        el.style.left = `${left}px`;
        el.style.top = `${top}px`;
    }

    async answer(m) {
        const ring = this.ring;
        if (m.op === 'box') {
            const a = await this.renderer.messageBox(m);
            ring.answer(m.n, String(a));
        } else if (m.op === 'openFile' && this.restoring) {
            const { path, modified } = this.restoring;
            this.restoring = null;
            try {
                // Gone since the list was shown: the core's copy goes too, and its load says so.
                ring.answerKept(m.n, path, await readPersisted(path), modified);
            } catch (e) {
                // The core waits for an answer whatever happened: it is told the load is cancelled.
                tell(`The backup could not be read from this browser's storage (${e && e.message}). `
                    + 'Reload the page and restore it again.');
                ring.answer(m.n, '');
            }
        } else if (m.op === 'openFile') {
            const file = await pickOpenFile($('open-file'), m.filter);
            if (file) {
                ring.answer(m.n, `/picked/${file.name}`, file.bytes);
            } else {
                ring.answer(m.n, '');
            }
        } else if (m.op === 'saveFile') {
            const path = await this.saves.choose({ title: m.title, ending: m.ending, askName: (t) => this.askName(t) });
            ring.answer(m.n, path);
        } else {
            ring.answer(m.n, '');
        }
    }

    // Where the browser has no save chooser: the name of the file to download.
    askName(title) {
        const box = document.createElement('dialog');
        box.className = 'k-box';
        box.innerHTML = '<header class="k-titlebar"><span class="k-title"></span></header>' +
            '<form method="dialog" class="k-box-body"><input type="text" aria-label="File name">' +
            '<div class="k-box-buttons"><button value="ok" class="k-default">OK</button>' +
            '<button value="cancel" type="button">Cancel</button></div></form>';
        box.querySelector('.k-title').textContent = title;
        document.body.appendChild(box);
        const input = box.querySelector('input');
        return new Promise((resolve) => {
            box.querySelector('button[value=cancel]').addEventListener('click', () => box.close('cancel'));
            box.addEventListener('close', () => {
                const name = box.returnValue === 'ok' ? input.value : '';
                box.remove();
                resolve(name);
            });
            box.showModal();
            input.focus();
        });
    }

    // ---- the page's own menu items ----

    menuOf(win, title) {
        const w = this.renderer.windows.get(win);
        const index = w.t.menus.findIndex((m) => m.title === title);
        const popup = w.popups.find((p) => p.index === index);
        return { w, popup };
    }

    portMenu(win) {
        return this.menuOf(win, 'Port');
    }

    // Items of the page's at the end of the menu of that title, after a separator: [[text,
    // action]]. An item does nothing while an action runs.
    addPageItems(win, title, entries) {
        const { w, popup } = this.menuOf(win, title);
        if (!popup || !popup.menu) {
            return;
        }
        const separator = document.createElement('div');
        separator.className = 'k-menu-separator';
        separator.setAttribute('role', 'separator');
        popup.menu.appendChild(separator);
        const add = (text, action) => {
            const row = document.createElement('button');
            row.type = 'button';
            row.tabIndex = -1;
            row.className = 'k-menu-item k-page-item';
            row.setAttribute('role', 'menuitem');
            const tick = document.createElement('span');
            tick.className = 'k-tick';
            const label = document.createElement('span');
            label.className = 'k-text';
            label.textContent = text;
            row.append(tick, label, document.createElement('span'));
            row.addEventListener('click', () => {
                this.renderer.closeMenus(w);
                if (!this.busy) {
                    action().catch((e) => tell(String(e && e.message)));
                }
            });
            row.addEventListener('pointerenter', () => row.focus());
            popup.menu.appendChild(row);
            popup.items.push({ el: row, enabled: true });
        };
        for (const [text, action] of entries) {
            add(text, action);
        }
    }

    addPageEntries(win) {
        const port = [];
        if (hasSerial) {
            port.push(['Choose adapter...', () => this.chooseAdapter()]);
        }
        port.push(['Try without hardware', () => this.tryWithoutHardware()]);
        this.addPageItems(win, 'Port', port);
        this.addPageItems(win, 'File', [['Backups...', () => this.showBackups()]]);
    }

    // ---- backups ----

    async showBackups() {
        tell('');
        let backups;
        try {
            backups = await listBackups();
        } catch (e) {
            tell(`The backups could not be listed (${e && e.message}). Reload the page and try again.`);
            return;
        }
        openBackupsDialog(document.body, {
            backups,
            persistent: await this.persistent,
            sessionOnly: storageKind() === 'session',
            download: (name) => this.downloadBackup(name).catch((e) => tell(String(e && e.message))),
            restore: (path) => this.restoreBackup(backups.find((b) => b.path === path)),
        });
    }

    async downloadBackup(name) {
        const bytes = await readPersisted(`${BACKUPS}/${name}`);
        if (!bytes) {
            tell(`The backup ${name} is no longer kept in this browser. Open "Backups..." again for the `
                + 'ones there are.');
            return;
        }
        downloadFile(name, bytes);
    }

    // The program's own load of a settings file, its file question answered with the backup: it
    // compares, asks and writes as for any file the person picks.
    restoreBackup(backup) {
        if (!backup || this.main === null) {
            return;
        }
        if (this.busy) {
            tell('The program is busy: wait until it is done, then restore the backup again.');
            return;
        }
        const w = this.renderer.windows.get(this.main);
        const item = w.t.menus.flatMap((m) => m.items).find((i) => i.text === 'Load Settings...');
        if (item) {
            this.restoring = { path: backup.path, modified: backup.modified };
            this.onEvent({ win: this.main, id: item.id, kind: 'command', byKey: false });
        }
    }

    // ---- ports ----

    // Resolves once the core has made the selection: a click made while it opens the port
    // would be dropped as input made during an action.
    selectPort(index) {
        const w = this.renderer.windows.get(this.main);
        const popup = this.portMenu(this.main).popup;
        const item = popup && w.t.menus[popup.index].items[index];
        if (!item) {
            return Promise.resolve();
        }
        const done = new Promise((resolve) => this.actionEnded.push(resolve));
        this.onEvent({ win: this.main, id: item.id, kind: 'command', byKey: false });
        return done;
    }

    // The port becomes one the core knows (a fresh core when it is new, since the Port menu
    // names the ports as the program starts) and the chosen one.
    async usePort(port) {
        const known = this.korvald.server.ports.includes(port);
        const index = this.korvald.server.use(port);
        try {
            localStorage.setItem(kChoiceKey, portKey(port));
        } catch {
            // Storage refused: the choice lasts as long as the page.
        }
        this.chosen = index;
        if (!known || this.main === null) {
            await this.restart();
        } else {
            await this.selectPort(index);
        }
        return this.korvald.portName(index);
    }

    async chooseAdapter() {
        tell('');
        let port;
        try {
            port = await navigator.serial.requestPort();
        } catch (e) {
            if (e && e.name === 'NotFoundError') {
                tell('No port was chosen. Plug the adapter in, open the Port menu, click "Choose adapter..." and pick its port.');
            } else {
                const why = e && e.message ? ` (${e.message})` : '';
                tell(`The browser refused the port${why}. Allow this site to use serial ports (the site's settings, ` +
                    'at the icon left of the address) and try again.');
            }
            return;
        }
        await this.usePort(port);
    }

    async standInPort() {
        if (!this.standIn) {
            const { createStandInPort } = await import('./standin/standin-port.js');
            this.standIn = await createStandInPort({ chip: 'native' });
            this.standIn.korvaldStandIn = true;
        }
        return this.standIn;
    }

    async tryWithoutHardware() {
        tell('');
        await this.usePort(await this.standInPort());
    }

    async boot() {
        // Asked once, early: the Backups dialog tells what the browser said.
        this.persistent = requestPersistence();
        let remembered = null;
        try {
            remembered = localStorage.getItem(kChoiceKey);
        } catch {
            remembered = null;
        }
        if (hasSerial) {
            navigator.serial.addEventListener('disconnect', (e) => this.korvald.server.lose(e.target));
            const granted = await navigator.serial.getPorts();
            for (const p of granted) {
                const i = this.korvald.server.use(p);
                if (portKey(p) === remembered && this.chosen < 0) {
                    this.chosen = i;
                }
            }
        }
        if (!hasSerial || remembered === 'standin') {
            try {
                this.chosen = this.korvald.server.use(await this.standInPort());
            } catch (e) {
                tell(`The simulated controller could not be started: ${e && e.message}`);
            }
        }
        await this.start();
    }
}

if (!self.crossOriginIsolated) {
    $('no-isolation').hidden = false;
} else {
    if (!hasSerial) {
        $('no-serial').hidden = false;
    }
    const page = new Page();
    // For tests and the console: korvald.usePort(port) makes any SerialPort-shaped object the
    // chosen port.
    window.korvald = {
        page,
        core: page.korvald,
        usePort: (port) => page.usePort(port),
        renderer: page.renderer,
    };
    window.korvaldReady = page.boot().then(() => {
        document.documentElement.dataset.ready = 'true';
    });
}
