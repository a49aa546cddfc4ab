// The site's service worker. It serves the site's own files with the headers that make the page
// cross-origin isolated (where the host cannot send them) and the site's policy, and keeps one
// build's files in a cache so the page starts without a network. The build puts SITE (the
// build's files and their hashes) and policyFor before this text.
'use strict';

const PREFIX = 'korvald-site-';
const CACHE = PREFIX + SITE.version;
const root = new URL('./', self.location.href);
const byPath = new Map(SITE.files.map((f) => [f.path, f]));

function pathOf(url) {
    let path = url.pathname.startsWith(root.pathname) ? url.pathname.slice(root.pathname.length) : null;
    if (path === null) {
        return null;
    }
    try {
        path = decodeURIComponent(path);
    } catch {
        return null;
    }
    return path === '' || path.endsWith('/') ? path + 'index.html' : path;
}

async function sha256(bytes) {
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

// A file of this build: from an older cache when its bytes are unchanged (the wasm is large),
// else from the host, bypassing any stale HTTP cache. Bytes that are not this build's (a host
// half way through an upload) fail the install, and the running version stays.
async function fetchOne(file, older) {
    const url = new URL(file.path, root).href;
    for (const cache of older) {
        const kept = await cache.match(url);
        if (kept && (await sha256(await kept.clone().arrayBuffer())) === file.sha256) {
            return kept;
        }
    }
    const response = await fetch(url, { cache: 'no-cache', credentials: 'same-origin' });
    if (!response.ok) {
        throw new Error(`${file.path}: ${response.status}`);
    }
    if ((await sha256(await response.clone().arrayBuffer())) !== file.sha256) {
        throw new Error(`${file.path}: not the bytes of build ${SITE.version}`);
    }
    return response;
}

self.addEventListener('install', (event) => {
    event.waitUntil((async () => {
        const names = (await caches.keys()).filter((n) => n.startsWith(PREFIX) && n !== CACHE);
        const older = await Promise.all(names.map((n) => caches.open(n)));
        const answers = await Promise.all(SITE.files.map((f) => fetchOne(f, older)));
        const cache = await caches.open(CACHE);
        await Promise.all(SITE.files.map((f, i) => cache.put(new URL(f.path, root).href, answers[i])));
    })());
});

self.addEventListener('activate', (event) => {
    event.waitUntil((async () => {
        for (const name of await caches.keys()) {
            if (name.startsWith(PREFIX) && name !== CACHE) {
                await caches.delete(name);
            }
        }
    })());
});

// A new build waits while a page runs the old one (each run fetches the core again, and files of
// two builds do not fit together); a page that starts alone asks it to take over.
self.addEventListener('message', (event) => {
    if (!event.data || event.data.type !== 'take-over') {
        return;
    }
    event.waitUntil((async () => {
        const windows = await self.clients.matchAll({ type: 'window', includeUncontrolled: true });
        if (windows.length <= 1) {
            await self.skipWaiting();
        }
    })());
});

function withHeaders(response, path) {
    // Another origin's answer, a redirect or a failure stays as it came.
    if (response.type !== 'basic' && response.type !== 'default') {
        return response;
    }
    if (response.redirected || response.status === 0) {
        return response;
    }
    const headers = new Headers(response.headers);
    headers.set('Cross-Origin-Opener-Policy', 'same-origin');
    headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
    headers.set('Cross-Origin-Resource-Policy', 'same-origin');
    headers.set('X-Content-Type-Options', 'nosniff');
    const file = byPath.get(path);
    headers.set('Content-Security-Policy', policyFor(path, file ? file.styles : []));
    return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

async function answer(request, path) {
    if (byPath.has(path)) {
        const cache = await caches.open(CACHE);
        const kept = await cache.match(new URL(path, root).href);
        if (kept) {
            return withHeaders(kept, path);
        }
    }
    return withHeaders(await fetch(request), path);
}

// Which requests are ours: GETs of this origin below the site's root. Anything else never gets
// a respondWith, so the browser fetches it untouched and nothing of it is cached.
function ours(request) {
    const url = new URL(request.url);
    if (url.origin !== self.location.origin || request.method !== 'GET') {
        return null;
    }
    return pathOf(url);
}

self.addEventListener('fetch', (event) => {
    const path = ours(event.request);
    if (path !== null) {
        event.respondWith(answer(event.request, path));
    }
});
