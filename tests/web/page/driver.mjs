// Driving the page (index.html as served) as a person would, for the page's tests and its
// benchmark: a page in a browser context of its own, the stand-in port chosen through
// korvald.usePort as a granted port is, and an action clicked and waited out.
export const kMainTitle = 'KORVALD-30  PC-Setup';

// `b` is what tests/web/ui/browser.mjs start() gives. Nothing is remembered from a page before,
// and nothing beyond the page's origin is fetched (b.foreign lists what was tried).
export async function openPage(b, { viewport = { width: 1600, height: 1000 }, beforeLoad } = {}) {
    const context = await b.browser.newContext({ viewport });
    await context.route('**/*', (route) => (route.request().url().startsWith(b.url)
        ? route.continue() : (b.foreign.push(route.request().url()), route.abort())));
    const page = await context.newPage();
    page.once('close', () => context.close());
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(String(e)));
    if (beforeLoad) {
        await page.addInitScript(beforeLoad);
    }
    await page.goto(`${b.url}/index.html`);
    await page.waitForFunction(() => document.documentElement.dataset.ready === 'true', null, { timeout: 30000 });
    return page;
}

export async function withStandIn(page, options = {}) {
    await page.evaluate(async (options) => {
        const { createStandInPort } = await import('./standin/standin-port.js');
        window.testPort = await createStandInPort({ preset: 'default', ...options });
        await window.korvald.usePort(window.testPort);
    }, options);
    await page.waitForFunction(() => {
        const main = document.querySelector('.k-window');
        return main && main.querySelector('.k-status');
    });
}

export const win = (page, title) => page.locator('.k-window')
    .filter({ has: page.locator('.k-title', { hasText: title }) }).last();

// Clicks the button and waits for the action it starts to end: an action can begin and end
// between two looks at the busy mark, the page's count of ended actions misses none.
export async function act(page, button, timeout = 60000) {
    const done = await page.evaluate(() => window.korvald.page.actionsDone);
    await button.click();
    await page.waitForFunction((done) => window.korvald.page.actionsDone > done &&
        !document.body.classList.contains('k-busy'), done, { timeout });
}

export async function readMain(page, timeout) {
    const main = win(page, kMainTitle);
    await act(page, main.getByRole('button', { name: 'Read', exact: true }), timeout);
    return main;
}

// Two pictures side by side at their own pixel sizes, each under its caption, as the site's
// pair page lays them out; the composed picture is written to `path`.
export async function pictureSideBySide(b, [captionA, pngA], [captionB, pngB], path) {
    const pair = await b.context.newPage();
    try {
        for (const [file, body] of [['a.png', pngA], ['b.png', pngB]]) {
            await pair.route(`**/ui/pair-${file}`, (r) => r.fulfill({ body, contentType: 'image/png' }));
        }
        await pair.goto(`${b.url}/ui/pair.html?a=pair-a.png&captionA=${encodeURIComponent(captionA)}` +
            `&b=pair-b.png&captionB=${encodeURIComponent(captionB)}`);
        await pair.waitForFunction(() => document.documentElement.dataset.ready === 'true');
        const sizes = await pair.evaluate(() => [...document.images].map((i) => [i.naturalWidth, i.naturalHeight]));
        // Only the pictures and their captions, not the rest of the viewport.
        const clip = await pair.evaluate(() => {
            const boxes = [...document.querySelectorAll('figure')].map((f) => f.getBoundingClientRect());
            const left = Math.min(...boxes.map((r) => r.left)) - 12;
            const top = Math.min(...boxes.map((r) => r.top)) - 12;
            return {
                x: Math.max(0, left), y: Math.max(0, top),
                width: Math.max(...boxes.map((r) => r.right)) + 12 - Math.max(0, left),
                height: Math.max(...boxes.map((r) => r.bottom)) + 12 - Math.max(0, top),
            };
        });
        await pair.screenshot({ path, clip, fullPage: true });
        return sizes;
    } finally {
        await pair.close();
    }
}
