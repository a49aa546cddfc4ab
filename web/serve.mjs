// node serve.mjs FOLDER [HOST] [PORT]: serves the built page as a static host would, with the
// headers that make it cross-origin isolated (SharedArrayBuffer, fine timers) and the site's
// Content-Security-Policy (web/pwa/csp.mjs, which the service worker adds on other hosts).
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, relative, resolve, sep } from 'node:path';
import { inlineStyles, policyFor } from './pwa/csp.mjs';

const [folder = '.', host = '127.0.0.1', port = '8080'] = process.argv.slice(2);
const root = resolve(folder);
const types = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.wasm': 'application/wasm',
    '.css': 'text/css; charset=utf-8',
    '.json': 'application/json',
    '.webmanifest': 'application/manifest+json',
    '.png': 'image/png',
    '.svg': 'image/svg+xml',
    '.htm': 'text/html; charset=utf-8',
    '.upd': 'application/octet-stream',
};

const server = createServer(async (request, response) => {
    const headers = {
        'Cross-Origin-Opener-Policy': 'same-origin',
        'Cross-Origin-Embedder-Policy': 'require-corp',
        'Cross-Origin-Resource-Policy': 'same-origin',
        'X-Content-Type-Options': 'nosniff',
        'Cache-Control': 'no-cache',
    };
    try {
        const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
        // Only files below the folder: a ".." in the address never reaches outside it.
        let file = normalize(join(root, path));
        if (file !== root && !file.startsWith(root + sep)) {
            response.writeHead(403, headers).end('forbidden');
            return;
        }
        if ((await stat(file)).isDirectory()) {
            file = join(file, 'index.html');
        }
        const body = await readFile(file);
        headers['Content-Type'] = types[extname(file)] || 'application/octet-stream';
        const styles = /\.html?$/.test(file) ? inlineStyles(body.toString('utf8'))
            .map((t) => `'sha256-${createHash('sha256').update(t).digest('base64')}'`) : [];
        headers['Content-Security-Policy'] = policyFor(relative(root, file).split(sep).join('/'), styles);
        response.writeHead(200, headers).end(body);
    } catch {
        response.writeHead(404, headers).end('not found');
    }
});
server.listen(Number(port), host, () => {
    console.log(`serving ${root} on http://${host}:${port}/ (Ctrl+C ends)`);
});
