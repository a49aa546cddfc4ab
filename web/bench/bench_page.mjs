// The page's goals, measured in headless chromium on the site as web/serve.mjs serves it: the
// first paint after a load, the whole site's compressed size, the longest time between two
// repaints during a Read, a Write and an update, and a Read in the page on each class stand-in
// beside the desktop program's Read on the same stand-in.
//   node web/bench/bench_page.mjs [OUT] [--cli PATH] [--real-bench PATH] [--classes a,b]
//                                 [--loads N] [--pages N] [--no-real-clock]
//                                 [--no-update] [--no-goals]
// OUT: the folder of ./dev web --out (default build/web-out). Exit status 1 when a goal is missed.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import {
    benchOptions, desktopFigures, desktopRealReads, fmt, kUnlockCell, kUnlockValue, median, PAGE_BYTES, printTable, updateFile,
} from './common.mjs';

const args = process.argv.slice(2);
const { option, root, cli, realBench, useRealClock, classes, pages, doUpdate, goalsFail } = benchOptions(args);
const loads = Number(option('--loads', '5'));
const out = resolve(args[0] ?? join(root, 'build/web-out'));
const site = join(out, 'site');
process.env.KORVALD_SITE = site;

const GOALS = { firstPaintMs: 1000, siteBytes: 2 * 1024 * 1024, repaintGapMs: 100, readRatio: 1.1 };

// The browser harness reads the site's folder when it loads.
const { start } = await import('../../tests/web/ui/browser.mjs');
const { act, kMainTitle, openPage, win, withStandIn } = await import('../../tests/web/page/driver.mjs');

function filesUnder(dir) {
    return readdirSync(dir).flatMap((name) => {
        const path = join(dir, name);
        return statSync(path).isDirectory() ? filesUnder(path) : [path];
    });
}

function siteSize() {
    let raw = 0;
    let gzip = 0;
    let brotli = 0;
    const files = filesUnder(site);
    for (const file of files) {
        const bytes = readFileSync(file);
        raw += bytes.length;
        gzip += gzipSync(bytes, { level: 9 }).length;
        brotli += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    }
    return { files: files.length, raw, gzip, brotli };
}

// Before the page's own scripts: when the page said it was ready and when the main window
// first stood in it, on the page's clock.
function markStart() {
    new MutationObserver(() => {
        const t = performance.now();
        if (window.benchReadyAt === undefined && document.documentElement.dataset.ready === 'true') {
            window.benchReadyAt = t;
        }
        if (window.benchWindowAt === undefined && document.querySelector('.k-window .k-client')) {
            window.benchWindowAt = t;
        }
    }).observe(document, { attributes: true, childList: true, subtree: true });
}

// A load in a fresh context (nothing cached, no service worker yet): the paint entries and
// the page's own marks, in ms from the start of the navigation.
async function firstPaint(b) {
    const page = await openPage(b, { init: markStart });
    // The paint entries come when the frame is presented, which may be after the page is ready.
    const r = await page.evaluate(async () => {
        await new Promise((done) => {
            const seen = () => performance.getEntriesByType('paint').some((e) => e.name === 'first-contentful-paint');
            new PerformanceObserver(() => seen() && done()).observe({ type: 'paint', buffered: true });
            setTimeout(done, 5000);
        });
        const paint = Object.fromEntries(performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]));
        return {
            fp: paint['first-paint'], fcp: paint['first-contentful-paint'],
            window: window.benchWindowAt, ready: window.benchReadyAt,
        };
    });
    await page.close();
    return r;
}

// In the page: every repaint's time from now on, and every pin call the stand-in serves.
async function watch(page) {
    await page.evaluate(() => {
        const port = window.testPort;
        const calls = [];
        for (const name of ['setSignals', 'getSignals']) {
            const call = port[name].bind(port);
            port[name] = async (...a) => {
                const c = [performance.now()];
                calls.push(c);
                try {
                    return await call(...a);
                } finally {
                    c.push(performance.now());
                }
            };
        }
        const frames = [];
        window.bench = {
            calls, frames,
            // From here on until stop(): the repaints, the pin calls and the action's end.
            begin() {
                calls.length = 0;
                frames.length = 0;
                this.from = performance.now();
                this.endedAt = undefined;
                // The action's time runs from the click as the page gets it, not from the
                // driver's request for one.
                this.clickedAt = undefined;
                document.addEventListener('click', () => {
                    this.clickedAt = performance.now();
                }, { capture: true, once: true });
                this.running = true;
                const done = window.korvald.page.actionsDone;
                const frame = () => {
                    frames.push(performance.now());
                    if (this.running) {
                        requestAnimationFrame(frame);
                    }
                };
                requestAnimationFrame(frame);
                this.observer = new MutationObserver(() => {
                    if (this.endedAt === undefined && window.korvald.page.actionsDone > done &&
                        !document.body.classList.contains('k-busy')) {
                        this.endedAt = performance.now();
                    }
                });
                this.observer.observe(document.body, { attributes: true, attributeFilter: ['class'] });
            },
            stop() {
                this.running = false;
                this.observer.disconnect();
                const to = this.endedAt ?? performance.now();
                const times = [this.from, ...frames.filter((t) => t <= to), to];
                let gap = 0;
                for (let i = 1; i < times.length; ++i) {
                    gap = Math.max(gap, times[i] - times[i - 1]);
                }
                const from = this.clickedAt ?? this.from;
                return {
                    ms: to - from, gapMs: gap, frames: frames.length,
                    pinMs: calls.length > 0 ? calls.at(-1)[1] - calls[0][0] : NaN, pinCalls: calls.length,
                    // The page's own share: from the click to the first pin call, and from the
                    // last to the end of the action.
                    leadMs: calls.length > 0 ? calls[0][0] - from : NaN,
                    tailMs: calls.length > 0 ? to - calls.at(-1)[1] : NaN,
                };
            },
        };
    });
}

const begin = (page) => page.evaluate(() => window.bench.begin());
const stop = (page) => page.evaluate(() => window.bench.stop());
const statusOf = async (main) => (await main.locator('input.k-status').inputValue()).trim();

async function timedAction(page, button) {
    await begin(page);
    await act(page, button, 600000);
    return stop(page);
}

// The update from the File menu: the file chosen, the program's question answered, and every
// box it shows at the end closed; the repaints counted until the last box is gone.
async function timedUpdate(page, main, n) {
    await begin(page);
    await main.getByRole('menuitem', { name: 'File', exact: true }).click();
    const chooser = page.waitForEvent('filechooser');
    await main.getByRole('menuitem', { name: 'Open Update File' }).click();
    await (await chooser).setFiles({ name: 'V4012-4013.upd', mimeType: 'text/plain', buffer: Buffer.from(updateFile(n)) });
    const question = page.locator('dialog.k-box', { hasText: 'Start update?' });
    await question.waitFor({ timeout: 30000 });
    await question.getByRole('button', { name: 'OK', exact: true }).click();
    await page.waitForFunction(() => window.bench.endedAt !== undefined && !document.body.classList.contains('k-busy'),
        null, { timeout: 600000 });
    const r = await stop(page);
    for (let i = 0; i < 5 && await page.locator('dialog.k-box').count(); ++i) {
        await page.locator('dialog.k-box').last().getByRole('button').first().click();
        await page.waitForTimeout(100);
    }
    const flash = await page.evaluate(async () => [...await window.testPort.readProgramMemory()]);
    if (flash[n * PAGE_BYTES - 1] === 0xff) {
        throw new Error(`the ${n}-page update did not reach the controller`);
    }
    return r;
}

async function classRun(b, chip) {
    const page = await openPage(b);
    try {
        await withStandIn(page, { chip });
        await page.evaluate(({ value, cell }) => window.testPort.writeEeprom([value], cell),
            { value: kUnlockValue, cell: kUnlockCell });
        await watch(page);
        const main = win(page, kMainTitle);
        const read = await timedAction(page, main.getByRole('button', { name: 'Read', exact: true }));
        if (await statusOf(main) !== 'OK') {
            throw new Error(`${chip}: the Read in the page ended in "${await statusOf(main)}"`);
        }
        const write = await timedAction(page, main.getByRole('button', { name: 'Write', exact: true }));
        if (await statusOf(main) !== 'OK') {
            throw new Error(`${chip}: the Write in the page ended in "${await statusOf(main)}"`);
        }
        const update = doUpdate ? await timedUpdate(page, main, pages) : null;
        if (page.errors.length > 0) {
            throw new Error(`${chip}: the page reported ${page.errors.join('; ')}`);
        }
        return { read, write, update };
    } finally {
        await page.close();
    }
}

const misses = [];
const b = await start();
try {
    const size = siteSize();
    const paints = [];
    for (let i = 0; i < loads; ++i) {
        paints.push(await firstPaint(b));
    }
    const paint = (key) => median(paints.map((p) => p[key] ?? NaN));
    const firstPaintMs = Number.isNaN(paint('fcp')) ? paint('fp') : paint('fcp');
    console.log(`first paint after a load (median of ${loads}, ms from navigation): first-paint ${fmt(paint('fp'), 0)}, ` +
        `first-contentful-paint ${fmt(paint('fcp'), 0)}, main window drawn ${fmt(paint('window'), 0)}, ` +
        `program ready ${fmt(paint('ready'), 0)} (goal: first paint <= ${GOALS.firstPaintMs})`);
    if (!(firstPaintMs <= GOALS.firstPaintMs)) {
        misses.push(`first paint ${fmt(firstPaintMs, 0)} ms`);
    }
    const mib = (n) => fmt(n / 1024 / 1024, 2);
    console.log(`site: ${size.files} files, ${mib(size.raw)} MiB, gzip -9 ${mib(size.gzip)} MiB, ` +
        `brotli ${mib(size.brotli)} MiB (goal: gzip <= ${mib(GOALS.siteBytes)})`);
    if (size.gzip > GOALS.siteBytes) {
        misses.push(`site ${mib(size.gzip)} MiB compressed`);
    }

    const rows = [];
    const realReads = useRealClock ? desktopRealReads(realBench, classes) : null;
    for (const chip of classes) {
        const d = desktopFigures(cli, chip, realReads);
        const r = await classRun(b, chip);
        const ratio = d ? r.read.ms / 1000 / d.read : NaN;
        const gaps = [r.read, r.write, r.update].filter((x) => x);
        rows.push({
            chip, deskEstimate: d ? fmt(d.estimate, 2) : '-', deskRead: d ? fmt(d.read, 2) : '-', pageRead: fmt(r.read.ms / 1000, 2),
            pinSpan: fmt(r.read.pinMs / 1000, 2), around: `${fmt(r.read.leadMs, 0)} / ${fmt(r.read.tailMs, 0)}`,
            ratio: fmt(ratio, 2), calls: String(r.read.pinCalls),
            write: fmt(r.write.ms / 1000, 2), update: r.update ? fmt(r.update.ms / 1000, 2) : '-',
            gaps: gaps.map((g) => fmt(g.gapMs, 0)).join(' / '),
        });
        if (ratio > GOALS.readRatio) {
            misses.push(`${chip}: Read in the page ${fmt(r.read.ms / 1000, 2)} s, ${fmt(ratio, 2)}x the desktop's`);
        }
        for (const [name, g] of [['Read', r.read], ['Write', r.write], ['update', r.update]]) {
            if (g && g.gapMs > GOALS.repaintGapMs) {
                misses.push(`${chip}: ${fmt(g.gapMs, 0)} ms without a repaint during the ${name}`);
            }
        }
    }
    printTable({
        chip: 'class', deskEstimate: 'desktop Read s (virtual clock)',
        deskRead: realReads ? 'desktop Read s (real clock)' : 'desktop Read s', pageRead: 'page Read s', pinSpan: 'of it pin calls s',
        around: 'ms before / after them',
        ratio: 'page/desk', calls: 'pin calls', write: 'page Write s', update: `page update s (${pages} pages)`,
        gaps: 'longest ms between repaints (Read / Write / update)',
    }, rows);
    console.log('desktop: korvald-cli link-test on the same stand-in (its virtual clock), and the desktop\'s ' +
        'Read on it in real time (bench_real_waits), which the page is held to; page: wall time from ' +
        'the click to the end of the action in the page (pin calls: the first to the last); repaints: ' +
        `requestAnimationFrame in the page (goals: Read within ${GOALS.readRatio}x, a repaint at least every ` +
        `${GOALS.repaintGapMs} ms)`);
    if (b.foreign.length > 0) {
        misses.push(`requests beyond the page's origin: ${b.foreign.join(', ')}`);
    }
} finally {
    await b.close();
}
if (misses.length > 0) {
    console.log(`goals missed: ${misses.join('; ')}`);
    process.exitCode = goalsFail ? 1 : 0;
} else {
    console.log('goals met');
}
