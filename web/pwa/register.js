// The page's half of the service worker (sw.js at the site's root): a classic script in the
// page's <head>, before the page's modules. Where the host does not send the isolation headers
// the worker adds them, which takes one reload on the first visit; a second reload is never
// tried, and what is missing is said on the page. document.documentElement.dataset.isolation
// tells how it went: "host", "worker", "reloading" or the reason it is missing.
(() => {
    'use strict';
    const root = new URL('../', document.currentScript.src);
    const once = 'korvald-isolation-reload';
    const html = document.documentElement;

    function storage() {
        try {
            return window.sessionStorage;
        } catch {
            return null;
        }
    }

    const reasons = {
        'no-service-worker': 'This window does not allow service workers (a private window, or a '
            + 'browser setting) and this host does not send the isolation headers '
            + '(Cross-Origin-Opener-Policy: same-origin, Cross-Origin-Embedder-Policy: require-corp). '
            + 'Open the page in a normal window, or from a host that sends those headers.',
        'refused': 'The browser refused the page\'s service worker, which adds the isolation headers '
            + 'this host does not send. Allow the site to store data, or use a host that sends '
            + 'Cross-Origin-Opener-Policy: same-origin and Cross-Origin-Embedder-Policy: require-corp.',
        'still-not-isolated': 'The page\'s service worker runs, but the page is still not cross-origin '
            + 'isolated after one reload. The browser may not honour the headers it adds; use a host '
            + 'that sends Cross-Origin-Opener-Policy: same-origin and '
            + 'Cross-Origin-Embedder-Policy: require-corp.',
        'no-answer': 'The page\'s service worker, which adds the isolation headers this host does not '
            + 'send, has not started: this window may block service workers. Open the page in a normal '
            + 'window, or from a host that sends Cross-Origin-Opener-Policy: same-origin and '
            + 'Cross-Origin-Embedder-Policy: require-corp.',
        'no-storage': 'The page cannot keep a note across the one reload it needs (session storage '
            + 'is blocked); reload it once by hand.',
        'install-failed': 'The page\'s service worker, which adds the isolation headers this host does '
            + 'not send, could not fetch the site\'s files; reload the page when the host is reachable.',
    };

    function missing(reason, detail) {
        html.dataset.isolation = reason;
        const text = reasons[reason] + (detail ? ` (${detail})` : '');
        const show = () => {
            const why = document.createElement('span');
            why.className = 'isolation-why';
            why.textContent = ' ' + text;
            const notice = document.getElementById('no-isolation');
            if (notice) {
                notice.appendChild(why);
            } else {
                const p = document.createElement('p');
                p.setAttribute('role', 'alert');
                p.appendChild(why);
                document.body.prepend(p);
            }
        };
        if (document.body) {
            show();
        } else {
            document.addEventListener('DOMContentLoaded', show, { once: true });
        }
    }

    const isolated = window.crossOriginIsolated === true;
    if (isolated) {
        html.dataset.isolation = navigator.serviceWorker && navigator.serviceWorker.controller ? 'worker' : 'host';
        const s = storage();
        if (s) {
            s.removeItem(once);
        }
    }
    const sw = navigator.serviceWorker;
    if (!sw) {
        if (!isolated) {
            missing('no-service-worker');
        }
        return;
    }

    let takingOver = false;
    sw.addEventListener('controllerchange', () => {
        if (takingOver) {
            location.reload();
        }
    });

    // A browser that blocks workers may leave the worker unstarted for good; a slow first fetch of
    // the site's files is told the same way and still reloads once the worker runs.
    const silent = isolated ? 0 : setTimeout(() => missing('no-answer'), 5000);
    sw.register(new URL('sw.js', root).href, { scope: root.href }).then(async (registration) => {
        // A build fetched on an earlier visit: it takes over now, before anything runs, or (with
        // other tabs open) when they close.
        if (registration.waiting && sw.controller) {
            takingOver = true;
            registration.waiting.postMessage({ type: 'take-over' });
        }
        const first = registration.installing;
        if (first && !registration.active) {
            first.addEventListener('statechange', () => {
                if (first.state === 'redundant' && !registration.active && !isolated) {
                    missing('install-failed');
                }
            });
        }
        await sw.ready;
        clearTimeout(silent);
        if (isolated) {
            return;
        }
        const s = storage();
        if (!s) {
            missing('no-storage');
            return;
        }
        if (s.getItem(once)) {
            missing('still-not-isolated');
            return;
        }
        s.setItem(once, '1');
        html.dataset.isolation = 'reloading';
        location.reload();
    }, (e) => {
        clearTimeout(silent);
        if (!isolated) {
            missing('refused', e && e.message);
        }
    });
})();
