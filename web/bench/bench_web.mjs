// The stand-in serial port's timing per chip class, against the ChipModel and the desktop.
//   node web/bench/bench_web.mjs [OUT] [--cli PATH] [--runs N]
// OUT: the folder of ./dev web --out (default build/web-out). For each class: the median cost of
// a line call and of a status query through the stand-in, the ChipModel's figures, the stand-in's
// own added latency, korvald-cli's link-test figures for the same stand-in (virtual clock), and
// the wall time of a main-window Read through the Web Serial path once the core's worker entry is
// built.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
    const i = args.indexOf(name);
    if (i < 0) {
        return fallback;
    }
    const [value] = args.splice(i, 2).slice(1);
    return value;
};
const cli = option('--cli', join(root, 'build/test/tools/korvald-cli'));
const runs = Number(option('--runs', '41'));
const out = resolve(args[0] ?? join(root, 'build/web-out'));

const { createStandInPort, chips } = await import(
    pathToFileURL(join(out, 'site/standin/standin-port.js')).href);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(chip) {
    const port = await createStandInPort({ chip });
    try {
        await port.open({ baudRate: 115200 });
        const model = await port.chipModel();
        const line = [];
        const inside = [];
        for (let i = 0; i < runs; ++i) {
            const t = performance.now();
            await port.setSignals({ requestToSend: i % 2 === 0 });
            line.push(performance.now() - t);
            inside.push(port.lastCallMs());
        }
        const status = [];
        for (let i = 0; i < runs; ++i) {
            const t = performance.now();
            await port.getSignals();
            status.push(performance.now() - t);
        }
        return { model, line: median(line), status: median(status), inside: median(inside) };
    } finally {
        await port.dispose();
    }
}

// The desktop's own figures for the same stand-in, from its virtual clock.
function desktop(chip) {
    if (!existsSync(cli)) {
        return null;
    }
    const dir = mkdtempSync(join(tmpdir(), 'bench-web-'));
    try {
        const text = execFileSync(cli, ['--sim', `--sim-adapter=${chip}`, 'link-test'],
            { cwd: dir, encoding: 'utf8', timeout: 120000, stdio: ['ignore', 'pipe', 'pipe'] });
        const field = (name) => text.match(new RegExp(`^${name} = ([0-9.]+)`, 'm'))?.[1];
        return {
            line: Number(field('line change')) / 1000,
            status: Number(field('status read')) / 1000,
            read: Number(field('read estimate')),
        };
    } catch (e) {
        // The desktop refuses a class it cannot hear the controller through (cdc_acm).
        return { failed: e.status === undefined ? 'failed' : 'refused' };
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
}

// The core's Web Serial worker entry, when another branch has built it.
const webEntry = ['site/korvald-web.mjs', 'korvald-web.mjs'].map((f) => join(out, f))
    .find((f) => existsSync(f));

const fmt = (x, digits = 3) => (x === undefined || Number.isNaN(x) ? '-' : x.toFixed(digits));
const rows = [];
for (const chip of chips) {
    const m = await measure(chip);
    const d = desktop(chip);
    rows.push([
        chip, m.model.driver,
        fmt(m.model.lineChangeMs), fmt(m.line), fmt(m.line - m.model.lineChangeMs),
        fmt(m.model.statusQueryMs), fmt(m.status), fmt(m.status - m.model.statusQueryMs),
        fmt(m.model.pollMs, 1),
        d === null ? 'no cli' : d.failed ? d.failed : `${fmt(d.line)} / ${fmt(d.status)}`,
        d === null || d.failed ? '-' : fmt(d.read, 1),
        webEntry ? 'not wired' : 'later',
    ]);
}

const head = ['class', 'driver', 'line ms', 'stand-in', 'added', 'status ms', 'stand-in', 'added',
    'poll ms', 'desktop line/status ms', 'desktop Read s', 'web Read s'];
const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
const line = (r) => r.map((c, i) => c.padEnd(widths[i])).join('  ');
console.log(`stand-in: median of ${runs} calls each; "added" is the stand-in's own latency`);
console.log(line(head));
console.log(widths.map((w) => '-'.repeat(w)).join('  '));
rows.forEach((r) => console.log(line(r)));
if (!existsSync(cli)) {
    console.log(`desktop figures: ${cli} not built (./dev test builds it); --cli PATH`);
}
console.log(webEntry
    ? `web Read: ${webEntry} is there, but this benchmark does not drive it yet`
    : 'web Read: no Web Serial worker entry (korvald-web.mjs) built yet; the column is to be ' +
      'filled once it exists');
