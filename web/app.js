// The minimal page: choose an adapter (or the simulated controller) and read the main window.
import { createKorvald } from './korvald.js';

const $ = (id) => document.getElementById(id);
const hasSerial = 'serial' in navigator;

function startWorker() {
    const w = new Worker(new URL('./core-worker.js', import.meta.url), { type: 'module' });
    return {
        post: (m) => w.postMessage(m),
        listen: (f) => w.addEventListener('message', (e) => f(e.data)),
        terminate: () => w.terminate(),
    };
}

function tell(text) {
    $('what-happened').hidden = !text;
    $('what-happened').textContent = text || '';
}

// What a refusal on stderr means for the person at the page.
function adviceFor(lines) {
    const all = lines.join('\n');
    if (all.includes('did not allow this page')) {
        return 'The browser refused the port. Click "Choose adapter..." and allow the adapter\'s port.';
    }
    if (all.includes('in use by another program or browser tab')) {
        return 'Another program or browser tab holds the port. Close it there, then click Read again.';
    }
    if (all.includes('the port is gone') || all.includes('port lost')) {
        return 'The adapter\'s port went away. Plug the adapter in again, click "Choose adapter..." and choose it.';
    }
    return '';
}

let korvald = null;
if (!self.crossOriginIsolated) {
    $('no-isolation').hidden = false;
} else {
    korvald = createKorvald({ startWorker });
}
if (!hasSerial) {
    $('no-serial').hidden = false;
    $('choose').disabled = true;
}

function showPort(label) {
    $('port').textContent = `${korvald.portName()} (${label})`;
    $('read').disabled = false;
}

function describe(port) {
    const info = port.getInfo ? port.getInfo() : {};
    if (info.usbVendorId === undefined) {
        return 'built-in serial port';
    }
    const hex = (v) => v.toString(16).padStart(4, '0');
    return `USB ${hex(info.usbVendorId)}:${hex(info.usbProductId || 0)}`;
}

if (hasSerial && korvald) {
    // Ports granted before: usable without asking again.
    navigator.serial.getPorts().then((ports) => ports.forEach((p) => korvald.server.use(p)));
    navigator.serial.addEventListener('disconnect', (e) => korvald.server.lose(e.target));
}

$('choose').addEventListener('click', async () => {
    tell('');
    try {
        const port = await navigator.serial.requestPort();
        korvald.usePort(port);
        showPort(describe(port));
    } catch (e) {
        if (e && e.name === 'NotFoundError') {
            tell('No port was chosen. Plug the adapter in, click "Choose adapter..." and pick its port.');
        } else {
            tell(`The browser refused the port (${e && e.message}). Allow the page to use serial ports and try again.`);
        }
    }
});

$('simulated').addEventListener('click', async () => {
    tell('');
    try {
        const { createStandInPort } = await import('./standin/standin-port.js');
        const port = await createStandInPort({ chip: 'ftdi' });
        korvald.usePort(port);
        showPort('simulated controller');
    } catch (e) {
        tell(`The simulated controller could not be started: ${e && e.message}`);
    }
});

$('read').addEventListener('click', async () => {
    $('read').disabled = true;
    $('transcript').textContent = '';
    tell('');
    const r = await korvald.read({
        onLine: (kind, line) => {
            $('transcript').textContent += (kind === 'err' ? '! ' : '') + line + '\n';
        },
    });
    tell(adviceFor(r.err));
    $('read').disabled = false;
});
