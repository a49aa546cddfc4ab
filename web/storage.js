// The user's files between visits: what the core's worker tells of each change below /start,
// /config and /state is kept in the origin's private file system (OPFS), one file per file, the
// folders as folders. Where the browser has none, the files last only as long as the page.
const KEPT = ['start', 'config', 'state'];
export const BACKUPS = '/state/korvald-setup/backups';

// Chromium writes a createWritable's bytes to "<name>.crswap" and renames it over the file on
// close(); one left by a page closed mid-write is no file of ours.
const SWAP = '.crswap';

const hasOpfs = typeof navigator === 'object' && !!navigator.storage
    && typeof navigator.storage.getDirectory === 'function';

// The files of this page alone, where there is no OPFS: path -> {bytes, modified}.
const session = new Map();

export function storageKind() {
    return hasOpfs ? 'opfs' : 'session';
}

// What the person is told of where the files are.
export function storageNote() {
    return hasOpfs
        ? 'Your files and backups are kept in this browser\'s storage for this site.'
        : 'This browser cannot keep files for this site: your files and backups last only until '
            + 'this page is closed. Download those you want to keep.';
}

if (!hasOpfs && typeof console === 'object') {
    console.warn(storageNote());
}

function parts(path) {
    const p = String(path).split('/').filter((s) => s !== '' && s !== '.');
    if (p.length < 2 || !KEPT.includes(p[0]) || p.includes('..')) {
        throw new Error(`not a kept file: ${path}`);
    }
    return p;
}

// Whether the path is one of a file this keeps (below /start, /config or /state).
export function isKept(path) {
    try {
        parts(path);
        return true;
    } catch {
        return false;
    }
}

async function folderOf(p, create) {
    let dir = await navigator.storage.getDirectory();
    for (const name of p.slice(0, -1)) {
        dir = await dir.getDirectoryHandle(name, { create });
    }
    return dir;
}

async function write(path, bytes) {
    const p = parts(path);
    if (!hasOpfs) {
        if (bytes === null) {
            session.delete('/' + p.join('/'));
        } else {
            session.set('/' + p.join('/'), { bytes: new Uint8Array(bytes), modified: Date.now() });
        }
        return;
    }
    if (bytes === null) {
        let dir;
        try {
            dir = await folderOf(p, false);
            await dir.removeEntry(p[p.length - 1]);
        } catch (e) {
            if (e.name !== 'NotFoundError') {
                throw e;
            }
        }
        return;
    }
    const dir = await folderOf(p, true);
    const file = await dir.getFileHandle(p[p.length - 1], { create: true });
    // The bytes go to a swap file that takes the file's place only on close(): a write cut
    // short leaves the file as it was.
    const writable = await file.createWritable({ keepExistingData: false });
    try {
        await writable.write(bytes);
        await writable.close();
    } catch (e) {
        await writable.abort().catch(() => {});
        throw e;
    }
}

let queue = Promise.resolve();

// The file's whole new bytes (a Uint8Array), or null to remove it. Writes happen one at a time in
// the order of the calls; the promise settles when this one has.
export function persist(path, bytes) {
    const copy = bytes === null ? null : new Uint8Array(bytes);
    const done = queue.then(() => write(path, copy));
    queue = done.catch(() => {});
    return done;
}

async function walk(dir, prefix, found, times) {
    for await (const [name, handle] of dir.entries()) {
        const path = `${prefix}/${name}`;
        if (handle.kind === 'directory') {
            await walk(handle, path, found, times);
        } else if (!name.endsWith(SWAP)) {
            const file = await handle.getFile();
            found[path] = new Uint8Array(await file.arrayBuffer());
            if (times) {
                times[path] = file.lastModified;
            }
        }
    }
}

// Every kept file, {path: Uint8Array}, once the writes asked for so far are done; with `times`,
// each file's last write (ms since the epoch) put there by path, so that the order files were
// written in (the backups') can be given to the core.
export async function loadPersisted({ times } = {}) {
    await queue;
    const found = {};
    if (!hasOpfs) {
        for (const [path, f] of session) {
            found[path] = new Uint8Array(f.bytes);
            if (times) {
                times[path] = f.modified;
            }
        }
        return found;
    }
    const root = await navigator.storage.getDirectory();
    for (const top of KEPT) {
        let dir;
        try {
            dir = await root.getDirectoryHandle(top);
        } catch (e) {
            if (e.name === 'NotFoundError') {
                continue;
            }
            throw e;
        }
        await walk(dir, `/${top}`, found, times);
    }
    return found;
}

// One kept file's bytes, or null when there is none.
export async function readPersisted(path) {
    await queue;
    const p = parts(path);
    if (!hasOpfs) {
        const f = session.get('/' + p.join('/'));
        return f ? new Uint8Array(f.bytes) : null;
    }
    try {
        const dir = await folderOf(p, false);
        const file = await (await dir.getFileHandle(p[p.length - 1])).getFile();
        return new Uint8Array(await file.arrayBuffer());
    } catch (e) {
        if (e.name === 'NotFoundError' || e.name === 'TypeMismatchError') {
            return null;
        }
        throw e;
    }
}

// Asks the browser not to clear this site's storage when it runs short of room; whether it
// agreed.
export async function requestPersistence() {
    if (typeof navigator !== 'object' || !navigator.storage
        || typeof navigator.storage.persist !== 'function') {
        return false;
    }
    try {
        return await navigator.storage.persist();
    } catch {
        return false;
    }
}

// The bytes saved by the browser as a download of that name.
export function downloadFile(name, bytes, type = 'application/octet-stream') {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.hidden = true;
    document.body.appendChild(a);
    a.click();
    a.remove();
    // The download has taken the blob by the next turns; the URL would hold it for the page's life.
    setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// The kept backups, [{name, path, size, modified}], newest first (the order they were written,
// ties by name).
export async function listBackups() {
    await queue;
    const list = [];
    if (!hasOpfs) {
        for (const [path, f] of session) {
            if (path.startsWith(BACKUPS + '/') && !path.slice(BACKUPS.length + 1).includes('/')) {
                list.push({ name: path.slice(BACKUPS.length + 1), path, size: f.bytes.length,
                    modified: f.modified });
            }
        }
    } else {
        let dir;
        try {
            dir = await folderOf(parts(BACKUPS + '/x'), false);
        } catch (e) {
            if (e.name === 'NotFoundError') {
                return [];
            }
            throw e;
        }
        for await (const [name, handle] of dir.entries()) {
            if (handle.kind !== 'file' || name.endsWith(SWAP)) {
                continue;
            }
            const file = await handle.getFile();
            list.push({ name, path: `${BACKUPS}/${name}`, size: file.size, modified: file.lastModified });
        }
    }
    list.sort((a, b) => b.modified - a.modified || (a.name < b.name ? 1 : a.name > b.name ? -1 : 0));
    return list;
}
