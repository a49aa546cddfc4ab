// The core in its worker on the stand-in port of each chip class, the way the page drives a real
// adapter: node plays the page, the stand-in is the port given with usePort.
//   node --test standin-core.test.mjs   GROUP=read:CLASS | change:CLASS | loss-read:CLASS |
//                                       loss-update:CLASS | refused | ahead   (env KORVALD_GROUP)
// env: KORVALD_SITE_DIR (the built site), KORVALD_SCRIPT (the native korvald-script: what the
// desktop shows for the same controller).
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { korvaldOnNode, siteUrl } from './harness.mjs';

const { createStandInPort } = await import(siteUrl('standin/standin-port.js'));
const { Op, bridgeCounters } = await import(siteUrl('port-bridge.js'));

const group = process.env.KORVALD_GROUP || 'read:native';
const [kind, chip = 'native'] = group.split(':');
const nativeScript = process.env.KORVALD_SCRIPT;
const updDir = fileURLToPath(new URL('../../tests/data/upd/', import.meta.url));
const upd = readFileSync(join(updDir, 'two_pages.upd'), 'latin1');
const PAGE = 64;
const LINE_OPS = new Set([Op.RTS, Op.DTR, Op.BREAK, Op.STATUS]);
const WINDOW = 'KORVALD-30  PC-Setup';
const portLostBox = /^box title="Error" text="COM-Init-Error!" owner=(none|"KORVALD-30  PC-Setup") buttons=ok/;
const linkLostBox = /^box title="" text="Read\/write error!" owner=none buttons=ok/;

// The plain update file's bytes over an erased program memory.
function programmed(text, size) {
    const image = new Uint8Array(size).fill(0xff);
    for (const line of text.split(/\r?\n/)) {
        const m = line.match(/^([0-9A-Fa-f]{4}):([0-9A-Fa-f]{4})$/);
        if (m) {
            image[parseInt(m[1], 16)] = parseInt(m[2], 16);
        }
    }
    return image;
}

// The desktop's korvald-script on its simulated controller (on COM1, as the page's port).
function desktop(body, files = {}, args = []) {
    assert.ok(nativeScript, 'KORVALD_SCRIPT names the native korvald-script');
    const dir = mkdtempSync(join(tmpdir(), 'standin-core-'));
    try {
        for (const [name, text] of Object.entries({ 'blsetup.cfg': 'COM1\n', ...files })) {
            writeFileSync(join(dir, name), text, 'latin1');
        }
        writeFileSync(join(dir, 'run.script'), `sim on COM1\n${body}`);
        const out = execFileSync(nativeScript, [...args, '--dir', dir, join(dir, 'run.script')],
            // Its backups stay in the folder, never in the user's home.
            { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, XDG_STATE_HOME: dir } });
        return out.split('\n').filter((l) => l !== '');
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
}

// One run of the core on the stand-in, COM1 chosen in blsetup.cfg as the desktop keeps it.
// `onLineCall(i)` is told before the i-th line call (counting from 0) reaches the port; each
// call says whether it was sent ahead, and `bridge` holds the bridge's counters at the end.
async function web(port, body, { files = {}, onLineCall } = {}) {
    const calls = [];
    const k = await korvaldOnNode({
        onCall: (op, arg, p, ahead) => {
            if (LINE_OPS.has(op)) {
                onLineCall?.(calls.length);
                calls.push({ op, atMs: performance.now(), ahead: ahead === true });
            }
        },
    });
    try {
        assert.equal(k.usePort(port), 'COM1');
        const all = { '/run/start/blsetup.cfg': 'COM1\n', '/run/r.script': body };
        for (const [name, text] of Object.entries(files)) {
            all[`/run/start/${name}`] = text;
        }
        const r = await k.run(['--dir', '/run/start', '/run/r.script'], { files: all });
        return { ...r, calls, bridge: bridgeCounters(k.sab) };
    } finally {
        await k.close();
    }
}

const observed = (lines) => lines.filter((l) => /^(show|status|box|beep)/.test(l));
// "updating..." blinks once a second: how often depends on the clock, not on what is shown.
function withoutBlinks(lines) {
    const first = lines.findIndex((l) => l.endsWith('text="updating..."'));
    return lines.filter((l, i) => i <= first || !/ text="(updating\.\.\.)?"$/.test(l));
}
const boxesOf = (lines) => lines.filter((l) => l.startsWith('box '));
const okShown = (lines) => lines.some((l) => l.includes('text="OK"'));

// Every control of the main window as the desktop names them, each shown after a Read.
function readScript() {
    const listed = desktop('start\n', {}, ['--list']).join('\n');
    const names = [...listed.matchAll(/^ {2}("(?:[^"\\]|\\.)*") (?!button|menu)[a-z -]+$/gm)]
        .map((m) => m[1]);
    assert.ok(names.length >= 25, listed);
    return `start\nclick "Read"\n${[...names, 'status'].map((n) => `show ${n}`).join('\n')}\n`;
}

async function standIn(options = {}) {
    return createStandInPort({ chip, ...options });
}

async function withStandIn(options, body) {
    const port = await standIn(options);
    try {
        return await body(port);
    } finally {
        await port.dispose();
    }
}

if (kind === 'read') {
    test(`${chip}: the main window's Read shows what the desktop shows`, async () => {
        const script = readScript();
        const want = observed(desktop(script));
        assert.ok(want.includes(`status window="${WINDOW}" text="OK"`), want.join('\n'));
        await withStandIn({}, async (port) => {
            const before = await port.readEeprom();
            const r = await web(port, script);
            assert.equal(r.status, 0, r.err.join('\n'));
            assert.deepEqual(observed(r.out), want);
            const c = await port.counters();
            assert.ok(c.restarts >= 1 && c.inSetupMode, JSON.stringify(c));
            // A Read writes nothing.
            assert.deepEqual(await port.readEeprom(), before);
        });
    });
}

if (kind === 'change') {
    test(`${chip}: a Write of one changed value changes exactly that cell`, async () => {
        const plain = 'start\nclick "Read"\nclick "Write"\n';
        const script = 'start\nclick "Read"\ntype "startup-power (1 - 50)" "20"\nclick "Write"\n';
        const writes = (lines) => new Map([...lines.join('\n').matchAll(/^sim write cell=(\d+) value=0x([0-9A-F]{2}) echo=ok$/gm)]
            .map((m) => [Number(m[1]), parseInt(m[2], 16)]));
        const desk = desktop(script);
        const written = writes(desk);
        assert.ok(written.size > 1, desk.join('\n'));
        await withStandIn({}, async (port) => {
            // The cells as a Write of what was read leaves them (it stores the values as the
            // window shows them, which rounds some), so that only the change is left to differ.
            for (const [c, v] of writes(desktop(plain))) {
                await port.writeEeprom([v], c);
            }
            const before = await port.readEeprom();
            const r = await web(port, script);
            assert.equal(r.status, 0, r.err.join('\n'));
            assert.deepEqual(observed(r.out), observed(desk));
            const after = await port.readEeprom();
            const changed = [...after.keys()].filter((i) => after[i] !== before[i]);
            assert.equal(changed.length, 1, `cells changed: ${changed}`);
            const [cell] = changed;
            assert.equal(written.get(cell), 20, `cell ${cell}: the desktop wrote ${written.get(cell)}`);
            // Every cell holds what the desktop writes.
            for (const [c, v] of written) {
                assert.equal(after[c], v, `cell ${c}`);
            }
        });
    });

    test(`${chip}: an update file programs the program memory, as on the desktop`, async () => {
        const script = 'start\nclick "Read"\nchoose-file V4012-4013.upd\nmenu "Open Update File"\n';
        const files = { 'V4012-4013.upd': upd };
        // The RC setup lock the update lifts (cell 13), as the desktop's update test sets it.
        const desk = observed(desktop(`sim cell 13 0x06\n${script}`, files));
        await withStandIn({}, async (port) => {
            await port.writeEeprom([0x06], 13);
            const flashBefore = await port.readProgramMemory();
            assert.ok(flashBefore.every((b) => b === 0xff));
            const r = await web(port, script, { files });
            assert.equal(r.status, 0, r.err.join('\n'));
            assert.deepEqual(withoutBlinks(observed(r.out)), withoutBlinks(desk));
            assert.ok(boxesOf(r.out).some((b) => b.includes('Start update?')), r.out.join('\n'));
            assert.deepEqual(await port.readProgramMemory(), programmed(upd, flashBefore.length));
            assert.equal((await port.readEeprom())[13], 0x07);
        });
    });
}

// The line call a landmark falls on, from a clean run's calls.
function landmarks(calls, first) {
    const restart = calls.findIndex((c, i) => i >= first && c.op === Op.BREAK);
    let adapterTest = -1;
    for (let i = first + 1; i < calls.length && adapterTest < 0; ++i) {
        // The adapter test's 150 ms wait, before the status read that ends it.
        if (calls[i].atMs - calls[i - 1].atMs > 100 && calls[i].op === Op.STATUS) {
            adapterTest = i;
        }
    }
    assert.ok(restart > first && adapterTest > first, `restart ${restart}, adapter test ${adapterTest}`);
    return { restart, adapterTest };
}

// A loss at the landmark's call, by loseAfter or unplug; the run and its line calls.
async function lostAt(port, body, at, how, options = {}) {
    if (how === 'loseAfter') {
        await port.loseAfter(at);
        return web(port, body, options);
    }
    return web(port, body, {
        ...options,
        onLineCall: (i) => {
            if (i === at) {
                // Served before the call itself: the hooks take turns with the port's calls.
                port.unplug();
            }
        },
    });
}

function assertPortLost(r, label, from = 0) {
    const lines = r.out.slice(from);
    assert.equal(r.status, 0, label + r.err.join('\n'));
    assert.ok(!okShown(lines), `${label}: OK shown\n${lines.join('\n')}`);
    assert.ok(r.err.some((l) => /port lost|failed while|has been lost|disconnected/.test(l)),
        `${label}: ${r.err.join('\n')}`);
}

if (kind === 'loss-read') {
    test(`${chip}: a port lost anywhere in a Read ends in the port-lost box, never OK`, async () => {
        const body = 'start\nclick "Read"\n';
        const clean = await withStandIn({}, (port) => web(port, body));
        assert.ok(okShown(clean.out), clean.out.join('\n'));
        const n = clean.calls.length;
        const { restart, adapterTest } = landmarks(clean.calls, 0);
        const points = [
            ['the first line call of the open', 0],
            ['measuring the lines', 9],
            ['the adapter test', adapterTest],
            ['the restart', restart],
            ['the identity cells', restart + Math.floor((n - restart) / 6)],
            ['mid-read', restart + Math.floor((n - restart) / 2)],
            // Before the closing probe: lost in it, the window shows "no connection!" instead.
            ['the last cells', n - 200],
        ];
        // Both ways at every point on the fast class; one way a point on a slow one.
        const ways = (i) => (chip === 'native' ? ['loseAfter', 'unplug'] : [i % 2 ? 'unplug' : 'loseAfter']);
        for (const [i, [where, at]] of points.entries()) {
            for (const how of ways(i)) {
                const label = `${how} at ${where} (line call ${at} of ${n}): `;
                await withStandIn({}, async (port) => {
                    const r = await lostAt(port, body, at, how);
                    assertPortLost(r, label);
                    const boxes = boxesOf(r.out);
                    assert.ok(boxes.length >= 1, label + r.out.join('\n'));
                    for (const b of boxes) {
                        assert.match(b, portLostBox, label);
                    }
                    // It was lost where meant: no line call reached the stand-in after it.
                    const c = await port.counters();
                    assert.equal(c.lineChanges + c.statusQueries, at, label + JSON.stringify(c));
                    assert.equal(port.connected, false, label);
                });
            }
        }
    });
}

if (kind === 'loss-update') {
    test(`${chip}: a port lost in an update ends in its failure box, never OK`, async () => {
        const body = 'start\nclick "Read"\nchoose-file V4012-4013.upd\nmenu "Open Update File"\n';
        const files = { 'V4012-4013.upd': upd };
        const full = programmed(upd, 16384);
        const readOnly = await withStandIn({}, (port) => web(port, 'start\nclick "Read"\n'));
        const start = readOnly.calls.length;
        // A clean update, watching when each page reaches the program memory.
        const pageSeen = [-1, -1];
        const clean = await withStandIn({}, async (port) => {
            await port.writeEeprom([0x06], 13);
            const r = await web(port, body, {
                files,
                // The memory and the stand-in's count of calls served, read one after the other
                // in its own order: with line changes sent ahead, the stand-in may be many calls
                // behind the one the page is making.
                onLineCall: (i) => {
                    if (i >= start) {
                        Promise.all([port.readProgramMemory(), port.counters()]).then(([m, c]) => {
                            for (const p of [0, 1]) {
                                if (pageSeen[p] < 0 && m[p * PAGE] !== 0xff) {
                                    pageSeen[p] = c.lineChanges + c.statusQueries;
                                }
                            }
                        });
                    }
                },
            });
            assert.deepEqual(await port.readProgramMemory(), full,
                `the update without a loss: ${r.out.join('\n')}\n${r.err.join('\n')}`);
            return r;
        });
        assert.ok(okShown(clean.out.slice(clean.out.findIndex((l) => l.includes('Start update?')))));
        assert.ok(start < pageSeen[0] && pageSeen[0] < pageSeen[1], `${start} ${pageSeen}`);
        const erased = new Uint8Array(16384).fill(0xff);
        const firstPage = erased.slice();
        firstPage.set(full.subarray(0, PAGE));
        // Where, and what the program memory holds after it. A run's calls are not counted out
        // exactly alike: the port's measurement makes a toggle again where the machine held it
        // up. So each point keeps a hundred calls from the page it lies before or after.
        const margin = 100;
        assert.ok(pageSeen[1] - pageSeen[0] > 3 * margin, `${pageSeen}`);
        const points = [
            ['connecting, before the first page', start + 40, erased],
            ['the backup, before the first page', Math.floor((start + pageSeen[0]) / 2), erased],
            ['between the pages', pageSeen[0] + margin, firstPage],
            ['in the last page', pageSeen[1] - margin, firstPage],
        ];
        // Every point both ways on the fast class; on a slow one the points where a page is
        // under way, one way each.
        const ways = (i) => (chip === 'native' ? ['loseAfter', 'unplug'] : i < 2 ? [] : [i % 2 ? 'unplug' : 'loseAfter']);
        for (const [i, [where, at, memory]] of points.entries()) {
            for (const how of ways(i)) {
                const label = `${how} at ${where} (line call ${at}): `;
                await withStandIn({}, async (port) => {
                    await port.writeEeprom([0x06], 13);
                    const r = await lostAt(port, body, at, how, { files });
                    // The update's own part of the run: from the file chosen on.
                    const from = r.out.findIndex((l) => l.startsWith('file-dialog '));
                    assert.ok(from >= 0, label + r.out.join('\n'));
                    assertPortLost(r, label, from);
                    const boxes = boxesOf(r.out.slice(from + 1));
                    const failure = boxes.pop();
                    assert.ok(boxes.every((b) => b.includes('"Start update?"')), label + boxes);
                    assert.ok(portLostBox.test(failure) || linkLostBox.test(failure), label + failure);
                    assert.deepEqual(await port.readProgramMemory(), memory, label);
                    // The lock stays as it was.
                    assert.equal((await port.readEeprom())[13], 0x06, label);
                });
            }
        }
    });
}

if (kind === 'refused') {
    test('cdc_acm: refused naming the data line, never "no connection!"', async () => {
        const port = await createStandInPort({ chip: 'cdc_acm' });
        try {
            const r = await web(port, 'start\nclick "Read"\n');
            assert.ok(r.err.some((l) => l.includes("CTS, the adapter's data line") && l.includes('web:usb')),
                r.err.join('\n'));
            assert.ok(!r.out.some((l) => l.includes('no connection!')), r.out.join('\n'));
            assert.ok(boxesOf(r.out).length >= 1 && boxesOf(r.out).every((b) => portLostBox.test(b)),
                r.out.join('\n'));
            assert.ok(!okShown(r.out));
            // Refused while the controller was held in reset: not one byte exchanged.
            const c = await port.counters();
            assert.equal(c.bytesExchanged, 0);
            assert.equal(c.restarts, 0);
        } finally {
            await port.dispose();
        }
    });
}

if (kind === 'ahead') {
    // The browser's hop to the device and back, as bench_web takes it.
    const roundTripMs = 0.3;
    const readBody = 'start\nclick "Read"\n';

    test('fresh USB classes send their changes ahead, and the Read shows what the desktop shows', async () => {
        const script = readScript();
        const want = observed(desktop(script));
        for (const c of ['ftdi', 'cp210x']) {
            const port = await createStandInPort({ chip: c, roundTripMs });
            try {
                const before = await port.readEeprom();
                const r = await web(port, script);
                assert.equal(r.status, 0, c + r.err.join('\n'));
                assert.deepEqual(observed(r.out), want, c);
                const ahead = r.calls.filter((x) => x.ahead).length;
                assert.ok(ahead > r.calls.length / 2, `${c}: ${ahead} of ${r.calls.length} sent ahead`);
                assert.equal(r.bridge.sentAhead, ahead, c);
                assert.ok(r.bridge.mostInFlight > 1, `${c}: at most ${r.bridge.mostInFlight} under way`);
                assert.deepEqual(await port.readEeprom(), before, c);
            } finally {
                await port.dispose();
            }
        }
    });

    test('a cached class and a built-in port wait for every change', async () => {
        // (Not pl2303: its 1 ms poll, measured through the round trip, may pass for fresh.)
        for (const c of ['ch341', 'native']) {
            const port = await createStandInPort({ chip: c, roundTripMs });
            try {
                const r = await web(port, readBody);
                assert.ok(okShown(r.out), c + r.out.join('\n'));
                assert.equal(r.bridge.sentAhead, 0, c);
                assert.ok(r.calls.every((x) => !x.ahead), c);
                assert.ok(r.bridge.awaited >= r.calls.length, `${c}: ${r.bridge.awaited} awaited`);
            } finally {
                await port.dispose();
            }
        }
    });

    test('a change sent ahead that fails with others under way ends in the port-lost box', async () => {
        const clean = await withStandIn({ chip: 'ftdi', roundTripMs }, (port) => web(port, readBody));
        const ahead = [...clean.calls.keys()].filter((i) => clean.calls[i].ahead);
        // Early in the restart's wake, in the middle, and late in the cells.
        for (const at of [ahead[Math.floor(ahead.length / 4)], ahead[Math.floor(ahead.length / 2)],
            ahead[Math.floor(ahead.length * 0.9)]]) {
            const label = `lost at line call ${at} of ${clean.calls.length}: `;
            await withStandIn({ chip: 'ftdi', roundTripMs }, async (port) => {
                const r = await lostAt(port, readBody, at, 'loseAfter');
                assertPortLost(r, label);
                const boxes = boxesOf(r.out);
                assert.ok(boxes.length >= 1 && boxes.every((b) => portLostBox.test(b)), label + boxes);
                // Nothing reached the stand-in's chip after the failed change.
                const c = await port.counters();
                assert.equal(c.lineChanges + c.statusQueries, at, label + JSON.stringify(c));
                assert.equal(port.connected, false, label);
            });
        }
    });

    test('a Write whose last change fails never ends in OK', async () => {
        const body = 'start\nclick "Read"\ntype "startup-power (1 - 50)" "20"\nclick "Write"\n';
        const clean = await withStandIn({ chip: 'ftdi', roundTripMs }, (port) => web(port, body));
        const n = clean.calls.length;
        const from = (out) => out.findIndex((l) => l.endsWith('text="writing....."'));
        assert.ok(from(clean.out) > 0 && okShown(clean.out.slice(from(clean.out))), clean.out.join('\n'));
        assert.ok(clean.calls[n - 1].ahead, 'the last call was sent ahead');
        await withStandIn({ chip: 'ftdi', roundTripMs }, async (port) => {
            const r = await lostAt(port, body, n - 1, 'loseAfter');
            const tail = r.out.slice(from(r.out));
            assertPortLost({ ...r, out: tail }, 'the last change: ');
            assert.ok(boxesOf(tail).length >= 1, tail.join('\n'));
            const c = await port.counters();
            assert.equal(c.lineChanges + c.statusQueries, n - 1);
        });
    });
}
