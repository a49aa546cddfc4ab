// The stand-in port against the desktop's ChipModel and Chromium's SerialPort behaviour.
//   node standin-port.test.mjs OUT GROUP
// OUT: the folder of ./dev web --out; GROUP: a chip class (its figures and lines) or "port" (the
// SerialPort interface, loss and the test hooks).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
    BOOT_MS, READY, PROBE, exchangeByte, median, probe, readCell, restartIntoSetup, settleMsFor,
    sleep,
} from './drive.mjs';

const [out, group] = process.argv.slice(2);
const { createStandInPort, chips } = await import(
    pathToFileURL(`${out}/site/standin/standin-port.js`).href);

// A call may take this much longer than its chip cost (a loaded machine's median); less than the
// 4 ms a clamped timer would add to a 1 ms call.
const SLACK_MS = 1.0;
const RUNS = 15;

async function opened(options) {
    const port = await createStandInPort(options);
    await port.open({ baudRate: 115200 });
    return port;
}

async function withPort(options, body) {
    const port = await opened(options);
    try {
        await body(port, await port.chipModel());
    } finally {
        await port.dispose();
    }
}

async function timed(f) {
    const t = performance.now();
    await f();
    return performance.now() - t;
}

async function lineCosts(port, n, signalOf) {
    const xs = [];
    for (let i = 0; i < n; ++i) {
        xs.push(await timed(() => port.setSignals(signalOf(i))));
    }
    return xs;
}

function assertCost(measured, cost, what) {
    // Never sooner than the chip: the call's promise waits its cost out.
    assert.ok(measured >= cost - 0.02, `${what}: ${measured.toFixed(3)} ms below ${cost} ms`);
    assert.ok(measured <= cost + SLACK_MS + cost * 0.1,
        `${what}: ${measured.toFixed(3)} ms for a ${cost} ms call`);
}

function chipTests(chip) {
    const families = {
        native: undefined, ftdi: 0x0403, cp210x: 0x10c4, ch341: 0x1a86, 'ch341-pulse': 0x1a86,
        pl2303: 0x067b, cdc_acm: 0x0483,
    };

    test(`${chip}: getInfo names the chip's maker, or nothing for a built-in port`, async () => {
        const port = await createStandInPort({ chip });
        try {
            const info = port.getInfo();
            if (families[chip] === undefined) {
                assert.deepEqual(info, {});
            } else {
                assert.equal(info.usbVendorId, families[chip]);
                assert.ok(Number.isInteger(info.usbProductId) && info.usbProductId > 0);
            }
        } finally {
            await port.dispose();
        }
    });

    // Costs as given and as the class's typical figures; a slow chip shows clamping at once.
    const costCases = [{}, { lineChangeMs: 2.5, pollMs: 7 }, { lineChangeMs: 0.3, pollMs: 2 }];
    for (const times of costCases) {
        test(`${chip} ${JSON.stringify(times)}: a line call and a status query cost the chip's time`,
            async () => {
                await withPort({ chip, ...times }, async (port, m) => {
                    if (times.lineChangeMs !== undefined && chip !== 'native' && chip !== 'cdc_acm') {
                        assert.equal(m.lineChangeMs, times.lineChangeMs);
                    }
                    const before = await port.counters();
                    const lines = await lineCosts(port, RUNS, (i) => ({ requestToSend: i % 2 === 0 }));
                    const status = [];
                    for (let i = 0; i < RUNS; ++i) {
                        status.push(await timed(() => port.getSignals()));
                    }
                    assertCost(median(lines), m.lineChangeMs, 'line change');
                    assertCost(median(status), m.statusQueryMs, 'status query');
                    // Two signals in one call are two line calls, each with its cost.
                    const both = await lineCosts(port, RUNS,
                        (i) => ({ dataTerminalReady: i % 2 === 0, requestToSend: i % 2 === 1 }));
                    assertCost(median(both), 2 * m.lineChangeMs, 'two lines at once');
                    const after = await port.counters();
                    assert.equal(after.lineChanges - before.lineChanges, 3 * RUNS);
                    assert.equal(after.statusQueries - before.statusQueries, RUNS);
                });
            });
    }

    test(`${chip}: DSR shows a DTR change at once on a fresh chip, after the next poll on a cached one`,
        async () => {
            const pollMs = 15;
            await withPort({ chip, lineChangeMs: 0.5, pollMs }, async (port, m) => {
                const cached = m.pollMs > 0;
                let staleFirst = 0;
                const delays = [];
                for (let trial = 0; trial < 6; ++trial) {
                    const want = trial % 2 === 0;
                    await port.setSignals({ dataTerminalReady: want });
                    const changed = performance.now();
                    let first = true;
                    for (;;) {
                        const s = await port.getSignals();
                        if (s.dataSetReady === want) {
                            break;
                        }
                        staleFirst += first ? 1 : 0;
                        first = false;
                        assert.ok(performance.now() - changed < pollMs + 10,
                            `DSR still stale ${performance.now() - changed} ms after the change`);
                    }
                    delays.push(performance.now() - changed);
                    await sleep(3);
                }
                if (cached) {
                    assert.equal(m.pollMs, pollMs);
                    // A change lands on a poll boundary within 0.6 ms only by rare chance.
                    assert.ok(staleFirst >= 5, `stale at first in ${staleFirst} of 6`);
                    assert.ok(median(delays) > 1, `DSR seen after ${median(delays)} ms`);
                } else {
                    assert.equal(staleFirst, 0);
                }
            });
        });

    test(`${chip}: DSR follows DTR through the adapter, never without it, always when stuck`,
        async () => {
            await withPort({ chip }, async (port, m) => {
                const settle = settleMsFor(m) + 1;
                const cases = [
                    ['present', false, false], ['present', true, true],
                    ['absent', true, false], ['absent', false, false],
                    ['dsr-stuck', false, true], ['dsr-stuck', true, true],
                ];
                for (const [adapter, dtr, dsr] of cases) {
                    await port.setAdapter(adapter);
                    await port.setSignals({ dataTerminalReady: dtr });
                    await sleep(settle);
                    const s = await port.getSignals();
                    assert.equal(s.dataSetReady, dsr, `${adapter}, DTR ${dtr}`);
                    assert.equal(s.dataCarrierDetect || s.ringIndicator, false);
                }
            });
        });

    test(`${chip}: CTS is the controller's output${chip === 'cdc_acm' ? ', stuck on here' : ''}`,
        async () => {
            await withPort({ chip }, async (port, m) => {
                const settle = settleMsFor(m) + 1;
                assert.equal(m.ctsAlwaysOn, chip === 'cdc_acm');
                // Held in reset the controller drives nothing; in setup mode it shows the MSB of
                // its ready answer.
                await sleep(settle);
                const held = await port.getSignals();
                await restartIntoSetup(port, 5);
                await sleep(settle);
                const running = await port.getSignals();
                assert.equal(held.clearToSend, m.ctsAlwaysOn);
                assert.equal(running.clearToSend, true);
            });
        });

    test(`${chip}: a break ${chip === 'ch341-pulse' ? 'ends by itself' : 'holds'}`, async () => {
        await withPort({ chip }, async (port, m) => {
            assert.equal(m.breakPulseMs > 0, chip === 'ch341-pulse');
            await restartIntoSetup(port, 5);
            const restarts = (await port.counters()).restarts;
            assert.equal((await port.counters()).inSetupMode, true);
            await sleep((m.breakPulseMs || 200) + 40);
            const later = await port.counters();
            assert.equal(later.inSetupMode, m.breakPulseMs === 0);
            assert.equal(later.restarts, restarts);
        });
    });

    // The answer to the second probe by what is behind the adapter; CTS stuck on reads all ones.
    const probeCases = [
        { controller: 'present', boot: BOOT_MS, answer: READY },
        { controller: 'echo', boot: BOOT_MS, answer: PROBE },
        { controller: 'absent', boot: BOOT_MS, answer: 0x00 },
        // Before the firmware has booted its first answer is the ready byte inverted.
        { controller: 'present', boot: 60, answer: 0xff & ~READY, first: true },
    ];
    for (const c of probeCases) {
        // The pulsed break lets go of the reset before an early probe's byte is through.
        if (c.first && chip === 'ch341-pulse') {
            continue;
        }
        test(`${chip}: the probe ${c.first ? 'too early' : 'answers'} with the controller ${c.controller}`,
            async () => {
                await withPort({ chip }, async (port, m) => {
                    await port.setController(c.controller);
                    await restartIntoSetup(port, c.boot);
                    const settle = settleMsFor(m);
                    const got = c.first ? await exchangeByte(port, PROBE, settle)
                        : await probe(port, settle);
                    // A pulsed break has put the controller back in reset before the probe.
                    const held = m.breakPulseMs > 0 && m.breakPulseMs < c.boot;
                    const want = m.ctsAlwaysOn ? 0xff : held ? 0x00 : c.answer;
                    assert.equal(got.toString(16), want.toString(16));
                });
            });
    }
}

function portTests() {
    const chip = 'ftdi';

    test('open twice, open while opening, held by another program, bad options', async () => {
        const port = await createStandInPort({ chip, heldByOtherProgram: true });
        try {
            await assert.rejects(port.open({ baudRate: 9600 }),
                { name: 'NetworkError', message: 'Failed to open serial port.' });
            await port.holdByOtherProgram(false);
            await assert.rejects(port.open({}), TypeError);
            await assert.rejects(port.open({ baudRate: 0 }), TypeError);
            await assert.rejects(port.open({ baudRate: 9600, dataBits: 6 }), TypeError);
            const first = port.open({ baudRate: 9600 });
            await assert.rejects(port.open({ baudRate: 9600 }),
                { name: 'InvalidStateError', message: 'A call to open() is already in progress.' });
            await first;
            await assert.rejects(port.open({ baudRate: 9600 }),
                { name: 'InvalidStateError', message: 'The port is already open.' });
            await assert.rejects(port.setSignals({}), TypeError);
            await port.close();
            await assert.rejects(port.close(), { name: 'InvalidStateError' });
            await port.open({ baudRate: 9600 });
            assert.equal(port.readable, null);
        } finally {
            await port.dispose();
        }
    });

    test('calls on a port never opened or closed reject as Chromium does', async () => {
        const port = await createStandInPort({ chip });
        try {
            const calls = [
                () => port.setSignals({ requestToSend: true }), () => port.getSignals(),
                () => port.close(),
            ];
            for (const state of ['new', 'closed']) {
                if (state === 'closed') {
                    await port.open({ baudRate: 9600 });
                    await port.close();
                }
                for (const call of calls) {
                    await assert.rejects(call(), { name: 'InvalidStateError' }, state);
                }
            }
            assert.equal((await port.counters()).lineChanges, 0);
        } finally {
            await port.dispose();
        }
    });

    // How the port vanishes, and the call that finds it gone.
    const lossCases = [
        { how: 'loseAfter', n: 0, call: 'setSignals' },
        { how: 'loseAfter', n: 5, call: 'setSignals' },
        { how: 'loseAfter', n: 3, call: 'getSignals' },
        { how: 'unplug', call: 'getSignals' },
        { how: 'unplug', call: 'setSignals', closed: true },
    ];
    for (const c of lossCases) {
        test(`the port vanishes: ${JSON.stringify(c)}`, async () => {
            const port = await opened({ chip });
            try {
                const fired = [];
                port.addEventListener('disconnect', (e) => fired.push(['listener', e.type]));
                port.ondisconnect = (e) => fired.push(['handler', e.type]);
                const call = c.call === 'setSignals' ? () => port.setSignals({ requestToSend: true })
                    : () => port.getSignals();
                if (c.how === 'loseAfter') {
                    await port.loseAfter(c.n);
                    for (let i = 0; i < c.n; ++i) {
                        await call();
                    }
                    assert.equal(fired.length, 0);
                    assert.equal(port.connected, true);
                    await assert.rejects(call(), { name: 'NetworkError' });
                } else {
                    if (c.closed) {
                        await port.close();
                    }
                    await port.unplug();
                }
                assert.deepEqual(fired, [['listener', 'disconnect'], ['handler', 'disconnect']]);
                assert.equal(port.connected, false);
                await assert.rejects(call(), { name: 'InvalidStateError', message: 'The port is closed.' });
                await assert.rejects(port.close(), { name: 'InvalidStateError' });
                await assert.rejects(port.open({ baudRate: 9600 }), { name: 'NetworkError' });
                assert.equal(fired.length, 2);
            } finally {
                await port.dispose();
            }
        });
    }

    test('the memories: presets, an image given, set and read back, and read by the controller',
        async () => {
            const image = new Uint8Array(256 + 16384).map((_, i) => (i * 7 + 3) & 0xff);
            const port = await opened({ chip: 'native', preset: 'blank', memory: image });
            try {
                assert.deepEqual(await port.readEeprom(), image.subarray(0, 256));
                assert.deepEqual(await port.readProgramMemory(), image.subarray(256));
                await port.applyPreset('blank');
                assert.ok((await port.readEeprom()).every((b) => b === 0xff));
                await port.writeEeprom([0xa5, 0x3c], 0x40);
                await assert.rejects(port.writeEeprom([1, 2], 255), RangeError);
                await assert.rejects(port.applyPreset('none'), RangeError);
                const cells = await port.readEeprom();
                assert.deepEqual([cells[0x3f], cells[0x40], cells[0x41], cells[0x42]],
                    [0xff, 0xa5, 0x3c, 0xff]);
                await restartIntoSetup(port);
                assert.equal(await probe(port, 0), READY);
                assert.equal(await readCell(port, 0x41, 0), 0x3c);
                assert.equal(await readCell(port, 0x40, 0), 0xa5);
            } finally {
                await port.dispose();
            }
        });

    test('a chip or time the desktop refuses is refused', async () => {
        for (const bad of [{ chip: 'ftdi-batch' }, { chip: 'ftdi', lineChangeMs: -1 },
            { chip: 'ch341', lineChangeMs: 1e6 }, { chip: 'ftdi', preset: 'other' },
            { chip: 'ftdi', roundTripMs: -0.1 }, { chip: 'ftdi', roundTripMs: Number.NaN },
            { chip: 'ftdi', roundTripMs: '1' }]) {
            await assert.rejects(createStandInPort(bad), Error, JSON.stringify(bad));
        }
    });

    test('the round trip: a call waits it out, calls in flight share it, the chip takes them in turn',
        async () => {
            const roundTripMs = 3;
            const n = 8;
            await withPort({ chip: 'ftdi', lineChangeMs: 1, roundTripMs }, async (port, model) => {
                const one = median(await lineCosts(port, RUNS, (i) => ({ requestToSend: i % 2 === 0 })));
                assertCost(one, model.lineChangeMs + roundTripMs, 'one call awaited');
                // DTR up, then down, in flight with a status query between them that must see the
                // first and not the second: the chip keeps the order they were made in.
                await port.setSignals({ dataTerminalReady: false });
                const t = performance.now();
                const made = [];
                for (let i = 0; i < n; ++i) {
                    made.push(port.setSignals({ requestToSend: i % 2 === 0 }));
                }
                made.push(port.setSignals({ dataTerminalReady: true }));
                const seen = port.getSignals();
                made.push(port.setSignals({ dataTerminalReady: false }));
                await Promise.all(made);
                const all = performance.now() - t;
                assert.equal((await seen).dataSetReady, true);
                const serial = (n + 2) * model.lineChangeMs;
                assert.ok(all >= serial + roundTripMs - 0.05, `${all.toFixed(2)} ms for ${n + 2} calls`);
                assert.ok(all < serial + model.statusQueryMs + roundTripMs + SLACK_MS * 3,
                    `${all.toFixed(2)} ms: the round trips did not overlap`);
            });
        });
}

if (group === 'port') {
    portTests();
} else if (chips.includes(group)) {
    chipTests(group);
} else {
    throw new Error(`unknown group ${group}`);
}
