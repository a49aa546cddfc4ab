// node build.mjs SITE: adds the installable app's files to the built site (the icons, drawn here;
// the manifest; the page's script) and writes SITE/sw.js with every file of the site and its hash,
// so the service worker's cache changes exactly when the build does. Run after everything else
// has put its files into SITE.
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BACKGROUND, THEME, pngIcon } from './icon.mjs';
import { inlineStyles } from './csp.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const site = process.argv[2];
if (!site) {
    console.error('usage: node build.mjs SITE');
    process.exit(2);
}

function put(path, bytes) {
    const file = join(site, path);
    mkdirSync(dirname(file), { recursive: true });
    // Unchanged bytes keep their file's time, so nothing downstream rebuilds.
    if (existsSync(file) && Buffer.compare(readFileSync(file), Buffer.from(bytes)) === 0) {
        return;
    }
    writeFileSync(file, bytes);
}

put('pwa/register.js', readFileSync(join(here, 'register.js')));
put('pwa/icon-192.png', pngIcon(192));
put('pwa/icon-512.png', pngIcon(512));
put('manifest.webmanifest', readFileSync(join(here, 'manifest.webmanifest'), 'utf8')
    .replace('@THEME@', THEME).replace('@BACKGROUND@', BACKGROUND));

function walk(dir) {
    return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
        const full = join(dir, e.name);
        return e.isDirectory() ? walk(full) : [full];
    });
}

const sha = (bytes, encoding) => createHash('sha256').update(bytes).digest(encoding);
const files = walk(site)
    .map((full) => relative(site, full).split(sep).join('/'))
    .filter((path) => path !== 'sw.js')
    .sort()
    .map((path) => {
        const bytes = readFileSync(join(site, path));
        const entry = { path, sha256: sha(bytes, 'hex') };
        if (path.endsWith('.html') || path.endsWith('.htm')) {
            entry.styles = inlineStyles(bytes.toString('utf8')).map((t) => `'sha256-${sha(t, 'base64')}'`);
        }
        return entry;
    });
const version = sha(JSON.stringify(files), 'hex').slice(0, 16);

// The policy's functions as a classic script: the worker is not a module, so it starts in every
// browser that has service workers.
const policy = readFileSync(join(here, 'csp.mjs'), 'utf8').replace(/^export .*$/m, '');
const worker = `// Written by web/pwa/build.mjs from web/pwa/csp.mjs and web/pwa/sw.js.\n`
    + `const SITE = ${JSON.stringify({ version, files }, null, 1)};\n\n${policy}\n`
    + readFileSync(join(here, 'sw.js'), 'utf8');
put('sw.js', worker);
console.log(`sw.js: build ${version}, ${files.length} files`);
