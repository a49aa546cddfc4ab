// Driving the adapter's lines from JavaScript as the link does (src/link/byte_exchange.cpp): the
// reset released with the data line high enters the setup mode; a byte goes out MSB first, each
// bit set on DTR, clocked by RTS, and the controller's bit read on CTS while the clock is high.
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The firmware boots this long after the reset is released (sim/sim_controller.cpp), plus margin.
export const BOOT_MS = 330;
export const PROBE = 0xfe;
export const READY = 0xfd;
export const READ_CELL = 0x55;
export const FETCH = 0x00;

// A cached chip shows a line only after its next poll; a sample waits that out.
export function settleMsFor(model) {
    return model.pollMs > 0 ? 2 * model.pollMs + 1 : 0;
}

export async function restartIntoSetup(port, bootMs = BOOT_MS) {
    await port.setSignals({ break: false });
    await port.setSignals({ dataTerminalReady: true, requestToSend: false });
    await port.setSignals({ break: true });
    await sleep(bootMs);
}

export async function exchangeByte(port, out, settleMs) {
    let got = 0;
    for (let i = 7; i >= 0; --i) {
        await port.setSignals({ dataTerminalReady: ((out >> i) & 1) === 1 });
        await port.setSignals({ requestToSend: true });
        if (settleMs > 0) {
            await sleep(settleMs);
        }
        const s = await port.getSignals();
        got = (got << 1) | (s.clearToSend ? 1 : 0);
        await port.setSignals({ requestToSend: false });
    }
    return got;
}

// The probe as the link sends it: twice, the second answer counts.
export async function probe(port, settleMs) {
    await exchangeByte(port, PROBE, settleMs);
    return exchangeByte(port, PROBE, settleMs);
}

export async function readCell(port, cell, settleMs) {
    await exchangeByte(port, READ_CELL, settleMs);
    await sleep(10);
    await exchangeByte(port, cell, settleMs);
    await sleep(6);
    return exchangeByte(port, FETCH, settleMs);
}

export function median(xs) {
    const s = [...xs].sort((a, b) => a - b);
    return s[Math.floor(s.length / 2)];
}
