// Every window template drawn by the renderer, from the JSON the core's serialiser wrote
// (templates.json): for looking at the windows and for the browser tests. `?window=main` draws
// one window alone; `?log` lists the events the windows send.
import { Renderer } from './render.js';

const query = new URLSearchParams(location.search);
const only = query.get('window');
const gallery = document.getElementById('gallery');
const log = document.getElementById('events');
const events = [];
const renderers = {};

function record(name, e) {
    events.push({ window: name, ...e });
    if (query.has('log')) {
        log.hidden = false;
        log.textContent += `${name} ${JSON.stringify(e)}\n`;
    }
}

const templates = await (await fetch('templates.json')).json();
let win = 0;
for (const [name, t] of Object.entries(templates)) {
    if (only && name !== only) {
        continue;
    }
    const holder = document.createElement('div');
    holder.className = 'g-window';
    holder.dataset.template = name;
    gallery.appendChild(holder);
    // A renderer for each window, so none waits behind another.
    const r = new Renderer({ root: holder, onEvent: (e) => record(name, e), keysFromPage: !!only });
    r.openWindow(++win, 0, t);
    renderers[name] = r;
}
if (only) {
    document.body.classList.add('g-single');
}
// For the tests: the renderers, what the windows sent and the templates drawn.
Object.assign(globalThis, { korvaldGallery: { renderers, events, templates, ready: true } });
document.documentElement.dataset.ready = 'true';
