// The person's files for the core: a file chosen in the browser's chooser is handed over whole;
// a file the core saves goes to the handle the person chose, or down as a download.
import { kLargestFile } from './ring.js';

// "*.upd" -> ".upd", as the chooser's accept attribute takes it; "" for any file.
export function acceptOf(filter) {
    return String(filter || '').split(/[;,\s]+/).filter((p) => /^\*\.[^*]+$/.test(p))
        .map((p) => p.slice(1)).join(',');
}

// The file the person picks: {name, bytes}, or null when they cancel. `input` is the page's
// <input type=file>; it needs the click that led here to still count as the person's.
export function pickOpenFile(input, filter) {
    return new Promise((resolve) => {
        const done = async (file) => {
            input.removeEventListener('change', changed);
            input.removeEventListener('cancel', cancelled);
            if (!file || file.size > kLargestFile) {
                resolve(null);
                return;
            }
            resolve({ name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) });
        };
        const changed = () => done(input.files && input.files[0]);
        const cancelled = () => done(null);
        input.value = '';
        input.accept = acceptOf(filter);
        input.addEventListener('change', changed);
        input.addEventListener('cancel', cancelled);
        input.click();
    });
}

// A name that is a file's name alone: no folders, nothing hidden.
export function plainName(name) {
    const base = String(name || '').split(/[\\/]/).pop().trim();
    return base === '.' || base === '..' ? '' : base;
}

export class SaveTargets {
    constructor(doc) {
        this.doc = doc;
        this.handles = new Map(); // core path -> FileSystemFileHandle
    }

    // The core's path for the file the person names (/export/<name>), or '' when they cancel.
    // The browser's save chooser where there is one, else `askName(title)`.
    async choose({ title, ending, askName }) {
        const picker = globalThis.showSaveFilePicker;
        if (typeof picker === 'function') {
            let handle = null;
            try {
                handle = await picker({ suggestedName: `settings${ending || ''}` });
            } catch (e) {
                // The person cancelled; any other refusal (the click counts no longer, a policy)
                // still lets the file go down as a download.
                if (e && e.name === 'AbortError') {
                    return '';
                }
            }
            if (!handle) {
                const name = plainName(await askName(title));
                return name ? `/export/${name}` : '';
            }
            const name = plainName(handle.name);
            if (!name) {
                return '';
            }
            this.handles.set(`/export/${name}`, handle);
            return `/export/${name}`;
        }
        const name = plainName(await askName(title));
        return name ? `/export/${name}` : '';
    }

    // The bytes the core wrote to `path` go where the person chose. The core adds its ending to
    // a chosen name without one ("mine" -> "mine.ksettings"): that file is still the handle's.
    async deliver(path, bytes) {
        const bare = path.replace(/\.[^./]*$/, '');
        const key = !this.handles.has(path) && bare !== path && !bare.slice(bare.lastIndexOf('/') + 1).includes('.')
            ? bare : path;
        const handle = this.handles.get(key);
        if (handle) {
            this.handles.delete(key);
            const out = await handle.createWritable();
            await out.write(bytes);
            await out.close();
            return;
        }
        const a = this.doc.createElement('a');
        const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
        a.href = url;
        a.download = path.slice(path.lastIndexOf('/') + 1);
        this.doc.body.appendChild(a);
        a.click();
        a.remove();
        setTimeout(() => URL.revokeObjectURL(url), 60000);
    }
}
