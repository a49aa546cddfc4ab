// The Web Serial path per chip class: what a pin call costs, and a Read and an update through the
// core in its worker on the stand-in port, beside the desktop's figures for the same stand-in.
//   node web/bench/bench_web.mjs [OUT] [--cli PATH] [--real-bench PATH] [--runs N]
//                                [--classes a,b] [--pages N] [--no-read] [--no-update]
//                                [--no-real-clock] [--no-goals] [--round-trip MS]
// OUT: the folder of ./dev web --out (default build/web-out). Exit status 1 when a goal is missed.
// --round-trip MS: the Read and the update on the fresh classes (ftdi, cp210x) again, each call
// taking the browser's hop to the device and back (the stand-in's roundTripMs), with the line
// changes sent ahead and with every one waited for. Take 0.3: a Web Serial call crosses from the
// page to the browser's process and on to the thread that makes the system call, and back, each
// crossing some tens of microseconds on a desktop, a little more under load; 0.2-0.5 ms is the
// range such a round trip takes, 0.3 its middle (an estimate: Chromium's own hop has not been
// measured here).
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { Worker } from 'node:worker_threads';
import {
    benchOptions, desktopFigures, desktopRealReads, FLASH_PAGES, fmt, kUnlockCell, kUnlockValue, median, PAGE_BYTES, printTable, updateFile,
} from './common.mjs';

const args = process.argv.slice(2);
const { option, flag, root, cli, realBench, useRealClock, classes, pages, doUpdate, goalsFail } =
    benchOptions(args);
const runs = Number(option('--runs', '41'));
const doRead = !flag('--no-read');
const roundTripOption = option('--round-trip', undefined);
const roundTripMs = roundTripOption === undefined ? null : Number(roundTripOption);
if (roundTripMs !== null && !(roundTripMs >= 0 && roundTripMs <= 1000)) {
    throw new Error(`--round-trip takes milliseconds from 0 to 1000, not ${roundTripOption}`);
}
const out = resolve(args[0] ?? join(root, 'build/web-out'));
const site = join(out, 'site');
process.env.KORVALD_SITE_DIR = site;

const { createStandInPort } = await import(pathToFileURL(join(site, 'standin/standin-port.js')).href);
const { createBridgeBuffer, PortServer, Op, bridgeCounters } = await import(
    pathToFileURL(join(site, 'port-bridge.js')).href);
const { korvaldOnNode } = await import('../tests/harness.mjs');

const GOALS = { plumbingUs: 30, readRatio: 1.1 };

// `body` run in a worker (its bridge `b`, its `calls`) against the port server on a port whose
// calls cost nothing; what it posts back, in microseconds a call.
async function plumbingOf(calls, body) {
    const sab = createBridgeBuffer();
    const server = new PortServer(sab);
    server.use({
        open: async () => {}, close: async () => {}, setSignals: async () => {},
        getSignals: async () => ({ clearToSend: false, dataSetReady: true }), getInfo: () => ({}),
    });
    const serving = server.serve();
    const worker = new Worker(
        `const { parentPort, workerData } = require('node:worker_threads');
         import(workerData.bridgeUrl).then(({ workerBridge, Op }) => {
             const b = workerBridge(workerData.sab, null);
             const calls = workerData.calls;
             b.call(Op.OPEN, 0);
             ${body}
         });`,
        { eval: true, workerData: { sab, calls, bridgeUrl: pathToFileURL(join(site, 'port-bridge.js')).href } });
    const us = await new Promise((done) => worker.once('message', done));
    await worker.terminate();
    server.stop();
    await serving;
    return us;
}

// The worker's pin call through the port server and back.
const plumbing = (calls) => plumbingOf(calls, `
    for (let i = 0; i < 200; ++i) b.call(Op.DTR, i & 1);
    const t0 = performance.now();
    for (let i = 0; i < calls; ++i) b.call(i % 2 ? Op.STATUS : Op.RTS, i & 1);
    parentPort.postMessage((performance.now() - t0) * 1000 / calls);`);

// A line change the worker posts without waiting for it: the post, and the server's call, per
// change of a run of them closed by one status query.
const postPlumbing = (calls) => plumbingOf(calls, `
    const t0 = performance.now();
    for (let i = 0; i < calls; ++i) {
        b.post(Op.RTS, i & 1);
        if (i % 32 === 31) b.call(Op.STATUS, 0);
    }
    b.call(Op.DRAIN, 0);
    parentPort.postMessage((performance.now() - t0) * 1000 / calls);`);

// The stand-in's own cost of a call beyond the chip's, seen from the page.
async function standInCosts(chip) {
    const port = await createStandInPort({ chip });
    try {
        await port.open({ baudRate: 9600 });
        const model = await port.chipModel();
        const line = [];
        const status = [];
        for (let i = 0; i < runs; ++i) {
            let t = performance.now();
            await port.setSignals({ requestToSend: i % 2 === 0 });
            line.push(performance.now() - t - model.lineChangeMs);
            t = performance.now();
            await port.getSignals();
            status.push(performance.now() - t - model.statusQueryMs);
        }
        return { model, lineAddedUs: median(line) * 1000, statusAddedUs: median(status) * 1000 };
    } finally {
        await port.dispose();
    }
}

// A run of the core on a fresh stand-in: each line call's start and end, with the worker's
// counters at its start. `link`: the stand-in's roundTripMs, and whether the core may send
// line changes ahead.
async function coreRun(chip, script, files = {}, prepare = async () => {},
    { roundTrip = 0, sendAhead = true } = {}) {
    const port = await createStandInPort({ chip, roundTripMs: roundTrip });
    await prepare(port);
    const calls = [];
    let k;
    const timed = (f) => async (...a) => {
        const c = { atMs: performance.now(), ...bridgeCounters(k.sab) };
        calls.push(c);
        try {
            return await f(...a);
        } finally {
            c.endMs = performance.now();
        }
    };
    const seen = {
        getInfo: () => port.getInfo(),
        addEventListener: (type, f) => port.addEventListener(type, f),
        open: (o) => port.open(o),
        close: () => port.close(),
        setSignals: timed((x) => port.setSignals(x)),
        getSignals: timed(() => port.getSignals()),
    };
    k = await korvaldOnNode({ sendAhead });
    k.usePort(seen);
    const all = { '/run/start/blsetup.cfg': 'COM1\n', '/run/r.script': script };
    for (const [name, text] of Object.entries(files)) {
        all[`/run/start/${name}`] = text;
    }
    const r = await k.run(['--dir', '/run/start', '/run/r.script'], { files: all });
    const bridge = bridgeCounters(k.sab);
    await k.close();
    const flash = await port.readProgramMemory();
    await port.dispose();
    const ok = r.out.some((l) => l.endsWith('text="OK"'));
    return { ...r, calls, ok, flash, bridge, seconds: (calls.at(-1).endMs - calls[0].atMs) / 1000 };
}

// Whether every wait longer than 1 ms was slept through: the waits are the worker's times
// between the end of a line call and the start of its next that are longer than 1 ms; the
// bridge keeps the longest run of clock reads without a call or a sleep between them, which is
// how long the worker ever spun on end.
function slept(calls) {
    let waits = 0;
    for (let i = 1; i < calls.length; ++i) {
        if (calls[i].atMs - calls[i - 1].endMs > 1) {
            ++waits;
        }
    }
    return { waits, longestSpinUs: calls.at(-1).longestSpinUs };
}

const updateScript = 'start\nclick "Read"\nchoose-file V4012-4013.upd\nmenu "Open Update File"\n';
const unlock = (port) => port.writeEeprom([kUnlockValue], kUnlockCell);

async function updateSeconds(chip, n, link = {}) {
    const r = await coreRun(chip, updateScript, { 'V4012-4013.upd': updateFile(n) }, unlock, link);
    const tail = r.out.slice(r.out.findIndex((l) => l.startsWith('file-dialog ')));
    if (!tail.some((l) => l.endsWith('text="OK"')) || r.flash[n * PAGE_BYTES - 1] === 0xff) {
        throw new Error(`${chip}: the ${n}-page update failed: ${r.out.join('\n')}`);
    }
    return r;
}

const plumbingUs = await plumbing(runs * 200);
if (!(plumbingUs > 0)) {
    throw new Error(`no plumbing figure: ${plumbingUs}`);
}
const postUs = await postPlumbing(runs * 200);
const rows = [];
const misses = [];
if (plumbingUs > GOALS.plumbingUs) {
    misses.push(`plumbing ${fmt(plumbingUs, 1)} us > ${GOALS.plumbingUs} us`);
}
const realReads = doRead && useRealClock ? desktopRealReads(realBench, classes) : null;
for (const chip of classes) {
    const costs = await standInCosts(chip);
    const d = doRead || doUpdate ? desktopFigures(cli, chip, realReads) : null;
    const row = {
        chip, added: `${fmt(costs.lineAddedUs, 0)} / ${fmt(costs.statusAddedUs, 0)}`,
        deskEstimate: d ? fmt(d.estimate, 1) : '-', deskRead: d ? fmt(d.read, 2) : '-', webRead: '-', ratio: '-', calls: '-', asleep: '-',
        deskUpdate: d ? fmt(d.update, 0) : '-', webUpdate: '-',
    };
    if (doRead) {
        const r = await coreRun(chip, 'start\nclick "Read"\n');
        if (!r.ok) {
            throw new Error(`${chip}: the Read did not end in OK: ${r.out.join('\n')}\n${r.err.join('\n')}`);
        }
        const s = slept(r.calls);
        row.webRead = fmt(r.seconds, 2);
        row.calls = String(r.calls.length);
        row.asleep = `${s.longestSpinUs < 1000 ? 'yes' : 'NO'} (${s.waits} waits; longest spin ${s.longestSpinUs} us)`;
        if (d) {
            const ratio = r.seconds / d.read;
            row.ratio = fmt(ratio, 2);
            if (ratio > GOALS.readRatio) {
                misses.push(`${chip}: Read ${row.webRead} s, ${row.ratio}x the desktop's`);
            }
        }
        if (s.longestSpinUs >= 1000) {
            misses.push(`${chip}: the worker spun ${s.longestSpinUs} us on end`);
        }
    }
    if (doUpdate) {
        // A few pages, then the rest at the same time a page (every page is the same work).
        const a = await updateSeconds(chip, 1);
        const b = await updateSeconds(chip, 1 + pages);
        const perPage = (b.seconds - a.seconds) / pages;
        row.webUpdate = `${fmt(b.seconds + perPage * (FLASH_PAGES - 1 - pages), 0)} (${fmt(perPage, 2)}/page)`;
    }
    rows.push(row);
}

const head = {
    chip: 'class', added: 'stand-in added us (line/status)', deskEstimate: 'desktop Read s (virtual)',
    deskRead: realReads ? 'desktop Read s (real clock)' : 'desktop Read s',
    webRead: 'web Read s', ratio: 'web/desk', calls: 'pin calls', asleep: 'asleep >1 ms waits',
    deskUpdate: 'desktop 16 KiB s', webUpdate: `web 16 KiB s (from ${pages + 1} pages, scaled)`,
};
console.log(`plumbing: ${fmt(plumbingUs, 1)} us a pin call through the port server (goal <= ${GOALS.plumbingUs}); ` +
    `${fmt(postUs, 1)} us a line change sent ahead`);
printTable(head, rows);
console.log('desktop: korvald-cli link-test on the same stand-in (its virtual clock), and the desktop\'s Read ' +
    'on it in real time (bench_real_waits), which the web is held to; web: wall time ' +
    'from the first pin call of a Read to its last; an update is timed on 1 and ' +
    `${1 + pages} pages and scaled to 256`);
// The fresh classes through the browser's round trip, waiting for every change and sending them
// ahead.
async function aheadRow(chip, sendAhead) {
    const link = { roundTrip: roundTripMs, sendAhead };
    const row = { chip, mode: sendAhead ? 'sent ahead' : 'each awaited', read: '-', calls: '-', update: '-' };
    if (doRead) {
        const r = await coreRun(chip, 'start\nclick "Read"\n', {}, async () => {}, link);
        if (!r.ok) {
            throw new Error(`${chip}: the Read did not end in OK: ${r.out.join('\n')}\n${r.err.join('\n')}`);
        }
        if (sendAhead !== r.bridge.sentAhead > 0) {
            throw new Error(`${chip}: ${r.bridge.sentAhead} changes sent ahead (${sendAhead ? 'wanted' : 'none wanted'})`);
        }
        row.read = fmt(r.seconds, 2);
        row.calls = `${r.bridge.awaited} / ${r.calls.length} (${r.bridge.mostInFlight})`;
        row.readSeconds = r.seconds;
    }
    if (doUpdate) {
        const a = await updateSeconds(chip, 1, link);
        const b = await updateSeconds(chip, 1 + pages, link);
        const perPage = (b.seconds - a.seconds) / pages;
        row.updateSeconds = b.seconds + perPage * (FLASH_PAGES - 1 - pages);
        row.update = `${fmt(row.updateSeconds, 0)} (${fmt(perPage, 2)}/page)`;
    }
    return row;
}

if (roundTripMs !== null) {
    const aheadRows = [];
    for (const chip of ['ftdi', 'cp210x']) {
        const waited = await aheadRow(chip, false);
        const ahead = await aheadRow(chip, true);
        const gain = (k) => (waited[k] && ahead[k] ? ` (${fmt(100 * (1 - ahead[k] / waited[k]), 0)}% less)` : '');
        ahead.read += gain('readSeconds');
        ahead.update += gain('updateSeconds');
        aheadRows.push(waited, ahead);
    }
    console.log(`\nwith the browser's round trip of ${roundTripMs} ms a call (the stand-in's roundTripMs):`);
    printTable({
        chip: 'class', mode: 'line changes', read: 'web Read s', calls: 'awaited / all calls (most under way)',
        update: `web 16 KiB s (from ${pages + 1} pages, scaled)`,
    }, aheadRows);
}
if (misses.length > 0) {
    console.log(`goals missed: ${misses.join('; ')}`);
    process.exitCode = goalsFail ? 1 : 0;
} else {
    console.log('goals met');
}
void Op;
