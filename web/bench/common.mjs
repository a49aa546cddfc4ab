// What the web benchmarks share: their options, the desktop program's figures on a stand-in
// (korvald-cli link-test on the simulated adapter with the chip class's costs), a small update
// file and the controller state that takes it, and the printed table.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

// Options taken out of `args` as they are read; what is left are the positional arguments.
export function options(args) {
    return {
        option(name, fallback) {
            const i = args.indexOf(name);
            if (i < 0) {
                return fallback;
            }
            const [value] = args.splice(i, 2).slice(1);
            return value;
        },
        flag(name) {
            const i = args.indexOf(name);
            if (i >= 0) {
                args.splice(i, 1);
            }
            return i >= 0;
        },
    };
}

// What both benchmarks take: the classes and pages to run, whether to time an update and to fail
// on a missed goal (a smoke run only proves every figure can be taken), and where the desktop's
// figures come from: korvald-cli (--cli), and the desktop's Read in real time on the same
// stand-ins (--real-bench; --no-real-clock for the virtual clock's alone). The options are taken
// out of `args`; each benchmark reads its own and then its positional arguments.
export function benchOptions(args) {
    const opts = options(args);
    const { option, flag } = opts;
    const root = resolve(import.meta.dirname, '../..');
    return {
        ...opts,
        root,
        cli: resolve(option('--cli', join(root, 'build/test/tools/korvald-cli'))),
        realBench: resolve(option('--real-bench', join(root, 'build/test/tests/bench_real_waits'))),
        useRealClock: !flag('--no-real-clock'),
        classes: option('--classes', 'native,ftdi,cp210x,ch341,pl2303').split(','),
        pages: Number(option('--pages', '2')),
        doUpdate: !flag('--no-update'),
        goalsFail: !flag('--no-goals'),
    };
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const fmt = (x, d = 2) => (x === undefined || x === null || Number.isNaN(x) ? '-' : x.toFixed(d));

// The desktop's Read and 16 KiB update on the stand-in of `chip`, in seconds of its virtual
// clock (the Read in real time where realReads has it); null without the program.
export function desktopFigures(cli, chip, realReads = null) {
    if (!existsSync(cli)) {
        return null;
    }
    const dir = mkdtempSync(join(tmpdir(), 'bench-web-'));
    try {
        const text = execFileSync(cli, ['--sim', `--sim-adapter=${chip}`, 'link-test'],
            { cwd: dir, encoding: 'utf8', timeout: 300000, stdio: ['ignore', 'pipe', 'pipe'] });
        const field = (name) => Number(text.match(new RegExp(`^${name} = ([0-9.]+)`, 'm'))?.[1]);
        return {
            estimate: field('read estimate'),
            read: realReads?.[chip] ?? field('read estimate'),
            update: field('update estimate \\(16 KiB\\)'),
        };
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
}

// The desktop program's own Read on the stand-in of each class in real time (bench_real_waits:
// the Linux serial back end on a pseudo-terminal, the simulated chip waiting out its costs), in
// seconds by class; null without the benchmark. The web's Read runs in real time too, so this is
// the figure it is held to; the virtual clock's has no late wake-ups at all.
export function desktopRealReads(bench, classes) {
    if (!existsSync(bench)) {
        return null;
    }
    const usb = classes.some((c) => c !== 'native');
    const filter = classes.includes('native') ? (usb ? 'BM_(Usb)?ReadOnRealClock/' : 'BM_ReadOnRealClock/')
        : 'BM_UsbReadOnRealClock/';
    const text = execFileSync(bench, [`--benchmark_filter=${filter}`, '--benchmark_format=json'], { encoding: 'utf8', timeout: 600000, stdio: ['ignore', 'pipe', 'ignore'] });
    const reads = {};
    for (const b of JSON.parse(text).benchmarks) {
        const chip = b.name.startsWith('BM_ReadOnRealClock/') ? 'native' : b.label;
        if (chip && b.wall_s > 0) {
            reads[chip] = b.wall_s;
        }
    }
    return reads;
}

export const PAGE_BYTES = 64;
export const FLASH_PAGES = 256;

// An update file of `n` pages the simulated controller takes.
export function updateFile(n) {
    const lines = [];
    for (let a = 0; a < n * PAGE_BYTES; ++a) {
        lines.push(`${a.toString(16).toUpperCase().padStart(4, '0')}:00${((a * 13 + 7) & 0xff)
            .toString(16).toUpperCase().padStart(2, '0')}`);
    }
    return `${lines.join('\r\n')}\r\n`;
}

// The controller's EEPROM cell and value that let an update in.
export const kUnlockCell = 13;
export const kUnlockValue = 0x06;

// Rows of strings under a head of the same keys, each column as wide as its widest cell.
export function printTable(head, rows) {
    const keys = Object.keys(head);
    const widths = keys.map((k) => Math.max(head[k].length, ...rows.map((r) => r[k].length)));
    const line = (r) => keys.map((k, i) => r[k].padEnd(widths[i])).join('  ').trimEnd();
    console.log(line(head));
    console.log(widths.map((w) => '-'.repeat(w)).join('  '));
    rows.forEach((r) => console.log(line(r)));
}
