// The core in a worker_threads Worker on fake ports held by this thread, as the page holds them.
import test from 'node:test';
import assert from 'node:assert/strict';
import { korvaldOnNode, siteUrl } from './harness.mjs';
import { FakePort } from './fake-port.mjs';

const ftdi = { usbVendorId: 0x0403, usbProductId: 0x6001 };
const { Op, bridgeCounters } = await import(siteUrl('port-bridge.js'));

// One Read of the main window on a fresh core; the port's calls and the server's (and whether
// each was sent ahead), with the worker's clock reads and sleeps at each; the bridge's counters
// at the end.
async function readOn(port) {
    const served = [];
    let k;
    k = await korvaldOnNode({
        onCall: (op, arg, p, ahead) => served.push({
            op, arg, ahead: ahead === true, atMs: performance.now(), ...bridgeCounters(k.sab),
        }),
    });
    k.usePort(port);
    const r = await k.read();
    const bridge = bridgeCounters(k.sab);
    await k.close();
    const boxes = r.out.filter((l) => l.startsWith('box '));
    return { ...r, served, boxes, bridge };
}

const portLostBox = /^box title="Error" text="COM-Init-Error!" owner=(none|"KORVALD-30  PC-Setup") buttons=ok/;

test('pin calls reach the port in order, one line per setSignals', async () => {
    const port = new FakePort({ info: ftdi });
    const r = await readOn(port);
    assert.equal(r.status, 0, r.err.join('\n'));
    const names = { [Op.OPEN]: 'open', [Op.CLOSE]: 'close', [Op.STATUS]: 'getSignals' };
    const lineOf = { [Op.RTS]: 'requestToSend', [Op.DTR]: 'dataTerminalReady', [Op.BREAK]: 'break' };
    const expected = r.served.map((c) => (names[c.op] ? { name: names[c.op] }
        : { name: 'setSignals', arg: { [lineOf[c.op]]: c.arg !== 0 } }));
    const made = port.calls.map((c) => (c.name === 'setSignals' ? { name: c.name, arg: c.arg }
        : { name: c.name }));
    assert.deepEqual(made, expected);
    for (const c of port.calls.filter((x) => x.name === 'setSignals')) {
        assert.equal(Object.keys(c.arg).length, 1, JSON.stringify(c.arg));
    }
    // The Read went as far as the controller: the reset released and clocked.
    assert.ok(made.some((c) => c.arg && c.arg.break === true));
    assert.ok(made.filter((c) => c.arg && 'requestToSend' in c.arg).length > 8);
    assert.deepEqual(r.boxes, ['box title="ERROR!" text="no connection!" owner=none buttons=ok answer=ok']);
});

test('the worker sleeps through its waits instead of spinning', async () => {
    const r = await readOn(new FakePort({ info: ftdi }));
    let longest = 0;
    for (let i = 1; i < r.served.length; ++i) {
        const gapMs = r.served[i].atMs - r.served[i - 1].atMs;
        const reads = r.served[i].clockReads - r.served[i - 1].clockReads;
        if (gapMs > 5) {
            // A spinning wait reads the clock some thousand times a millisecond.
            assert.ok(reads < 200 + 20 * gapMs, `${reads} clock reads in ${gapMs.toFixed(1)} ms`);
            assert.ok(r.served[i].sleeps > r.served[i - 1].sleeps, `no sleep in ${gapMs} ms`);
        }
        longest = Math.max(longest, gapMs);
    }
    assert.ok(longest >= 140, `the adapter test's 150 ms wait: longest gap ${longest}`);
});

// The line calls (setSignals and getSignals, as the fake port counts them) of a clean Read
// that went ahead: the first, one in the middle and the last.
async function sentAheadCalls() {
    const clean = await readOn(new FakePort({ info: ftdi }));
    const lineOps = clean.served.filter((c) => c.op !== Op.OPEN && c.op !== Op.CLOSE);
    const ahead = [...lineOps.keys()].filter((i) => lineOps[i].ahead);
    assert.ok(ahead.length > 20, `${ahead.length} calls sent ahead`);
    return [ahead[0], ahead[Math.floor(ahead.length / 2)], ahead.at(-1)];
}

test('a port lost during a Read ends in the port-lost box, never OK', async () => {
    const [first, middle, last] = await sentAheadCalls();
    const cases = [
        { failAt: 0 }, { failAt: 7 }, { failAt: 30 }, { failAt: 45 }, { failAt: 120 },
        { disconnectAt: 2 }, { disconnectAt: 40 }, { disconnectAt: 100 },
        // At a change sent ahead: the worker hears of it at its next status or wait.
        { failAt: first }, { failAt: middle }, { failAt: last }, { disconnectAt: middle },
        { failAt: middle, lagMs: 1 },
    ];
    for (const c of cases) {
        const port = new FakePort({ info: ftdi, ...c });
        const r = await readOn(port);
        const label = JSON.stringify(c);
        assert.equal(r.status, 0, label + r.err.join('\n'));
        // The Port menu's choice tests the adapter first: its box is the main window's.
        assert.ok(r.boxes.length >= 1, label);
        for (const b of r.boxes) {
            assert.match(b, portLostBox, label);
        }
        assert.ok(!r.out.some((l) => l.includes('text="OK"')), label);
        assert.ok(r.err.some((l) => l.includes('port lost') || l.includes('failed while')), label + r.err);
        if (c.failAt > 45) {
            // Lost in the Read itself: the reason carries what the browser said.
            assert.ok(r.err.some((l) => l.includes('port lost (NetworkError: The device has been lost.)')),
                label + r.err);
        }
        // Nothing touched the port after it failed, but closing it.
        const failed = c.failAt >= 0 ? c.failAt : c.disconnectAt;
        const afterLine = port.calls.filter((x) => x.name !== 'open' && x.name !== 'close');
        assert.ok(afterLine.length <= failed + 1, `${label}: ${afterLine.length} line calls`);
    }
});

test('an open that fails says why and what to do', async () => {
    const cases = [
        { error: ['SecurityError', 'Access denied.'], says: 'did not allow this page' },
        { error: ['NetworkError', 'Failed to open serial port.'], says: 'in use by another program or browser tab' },
        { error: ['NotFoundError', 'The device was not found.'], says: 'the port is gone' },
        { error: ['UnknownError', 'odd'], says: 'could not be opened (UnknownError: odd)' },
    ];
    for (const c of cases) {
        const r = await readOn(new FakePort({ info: ftdi, openError: c.error }));
        assert.ok(r.err.some((l) => l.startsWith('COM-Init-Error!: COM1 (FTDI USB-serial (0403:6001)): ') && l.includes(c.says)),
            `${c.error[0]}: ${r.err.join('\n')}`);
        assert.ok(r.boxes.length >= 1 && r.boxes.every((b) => !b.includes('"OK"')), r.boxes.join('\n'));
        assert.ok(r.boxes.some((b) => b.includes('COM-Init-Error!')), r.boxes.join('\n'));
    }
    // Unplugged before the Read: vanished, and the port is not asked.
    const gone = new FakePort({ info: ftdi });
    let k = await korvaldOnNode();
    k.usePort(gone);
    gone.disconnect();
    const r = await k.read();
    await k.close();
    assert.ok(r.err.some((l) => l.includes('the port is gone')), r.err.join('\n'));
    assert.equal(gone.calls.length, 0);
});

test('a CTS stuck on is refused naming the data line, never "no connection!"', async () => {
    const r = await readOn(new FakePort({ info: { usbVendorId: 0x0483, usbProductId: 0x5740 }, ctsStuck: true }));
    assert.ok(r.err.some((l) => l.includes("CTS, the adapter's data line") && l.includes('web:usb')), r.err.join('\n'));
    assert.ok(!r.boxes.some((b) => b.includes('no connection!')), r.boxes.join('\n'));
    assert.ok(r.boxes.some((b) => b.includes('COM-Init-Error!')), r.boxes.join('\n'));
});

test('the driver and the port text come from the USB vendor id', async () => {
    const k = await korvaldOnNode();
    const infos = [
        [{ usbVendorId: 0x0403, usbProductId: 0x6015 }, 'web:ftdi FTDI USB-serial (0403:6015)'],
        [{ usbVendorId: 0x10c4, usbProductId: 0xea60 }, 'web:cp210x CP210x USB-serial (10c4:ea60)'],
        [{ usbVendorId: 0x1a86, usbProductId: 0x7523 }, 'web:ch34x CH34x USB-serial (1a86:7523)'],
        [{ usbVendorId: 0x067b, usbProductId: 0x2303 }, 'web:pl2303 PL2303 USB-serial (067b:2303)'],
        [{ usbVendorId: 0x2341, usbProductId: 0x0043 }, 'web:usb USB-serial (2341:0043)'],
        [{}, 'web:native built-in serial port'],
    ];
    infos.forEach(([info]) => k.usePort(new FakePort({ info })));
    const r = await k.listPorts();
    await k.close();
    assert.deepEqual(r.out, infos.map(([, text], i) => `COM${i + 1} ${text}`));
});

test('simulated-controller lines are refused on a real port', async () => {
    const k = await korvaldOnNode();
    k.usePort(new FakePort({ info: ftdi }));
    const r = await k.run(['/run/x.script'], { files: { '/run/x.script': 'sim cell 3 4\nstart\n' } });
    await k.close();
    assert.equal(r.status, 2);
    assert.ok(r.err.some((l) => l.includes('"sim cell" needs the simulated controller')), r.err.join('\n'));
});

test('on a fresh USB port the line changes go ahead, several under way at once', async () => {
    // The port takes a millisecond a call, as a USB transfer does.
    const port = new FakePort({ info: ftdi, lagMs: 1 });
    const r = await readOn(port);
    assert.equal(r.status, 0, r.err.join('\n'));
    assert.deepEqual(r.boxes, ['box title="ERROR!" text="no connection!" owner=none buttons=ok answer=ok']);
    const changes = port.calls.filter((c) => c.name === 'setSignals').length;
    assert.ok(r.bridge.sentAhead > changes / 2, `${r.bridge.sentAhead} of ${changes} changes sent ahead`);
    // The worker waited for fewer calls than reached the port.
    assert.ok(r.bridge.awaited < port.lineCalls, `${r.bridge.awaited} awaited, ${port.lineCalls} line calls`);
    assert.ok(port.mostInFlight > 1, `at most ${port.mostInFlight} under way`);
    assert.ok(r.bridge.mostInFlight > 1, `the server had at most ${r.bridge.mostInFlight} under way`);
    // Every change the server sent ahead reached the port, in order, as the served log has it.
    assert.equal(r.served.filter((c) => c.ahead).length, r.bridge.sentAhead);
});

test('a built-in port never sends ahead: each change is waited for', async () => {
    const port = new FakePort({ info: {}, lagMs: 1 });
    const r = await readOn(port);
    assert.equal(r.status, 0, r.err.join('\n'));
    assert.equal(r.bridge.sentAhead, 0);
    assert.equal(port.mostInFlight, 1);
    assert.ok(r.served.every((c) => !c.ahead));
    assert.ok(r.bridge.awaited >= port.lineCalls, `${r.bridge.awaited} awaited, ${port.lineCalls} line calls`);
});

test('a change sent ahead that fails ends in the port-lost box, with nothing sent after it', async () => {
    const [, middle] = await sentAheadCalls();
    for (const lagMs of [0, 1]) {
        const label = `lag ${lagMs} ms`;
        const port = new FakePort({ info: ftdi, failAt: middle, lagMs });
        const r = await readOn(port);
        assert.equal(r.status, 0, label + r.err.join('\n'));
        assert.ok(r.boxes.length >= 1, label);
        for (const b of r.boxes) {
            assert.match(b, portLostBox, label);
        }
        assert.ok(!r.out.some((l) => l.includes('text="OK"')), label);
        assert.ok(r.err.some((l) => l.includes('port lost (NetworkError: The device has been lost.)')),
            label + r.err);
        // The failed change was the last call the port got, but its closing.
        const lineCalls = port.calls.filter((c) => c.name === 'setSignals' || c.name === 'getSignals');
        assert.equal(lineCalls.length, middle + 1, label);
        assert.equal(lineCalls.at(-1).name, 'setSignals', label);
        const failedAt = port.calls.indexOf(lineCalls.at(-1));
        assert.ok(port.calls.slice(failedAt + 1).every((c) => c.name === 'close'), label);
    }
});
