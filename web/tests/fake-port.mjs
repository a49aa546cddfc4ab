// A SerialPort a test scripts: an adapter whose DSR follows DTR (or not), a controller that
// never answers (CTS off, or stuck on), USB ids, and failures at a chosen call. Every call is
// logged with its arguments and the time it came.
export class FakePort {
    constructor({ info = {}, adapter = true, ctsStuck = false, lagMs = 0, failAt = -1,
        disconnectAt = -1, openError = null } = {}) {
        Object.assign(this, { info, adapter, ctsStuck, lagMs, failAt, disconnectAt, openError });
        this.calls = [];
        this.lines = { dataTerminalReady: true, requestToSend: true, break: false };
        this.isOpen = false;
        this.listeners = [];
        this.lineCalls = 0; // setSignals and getSignals, counted for failAt and disconnectAt
    }
    addEventListener(type, f) {
        if (type === 'disconnect') {
            this.listeners.push(f);
        }
    }
    disconnect() {
        this.isOpen = false;
        for (const f of this.listeners) {
            f({ type: 'disconnect', target: this });
        }
    }
    getInfo() {
        return this.info;
    }
    log(name, arg) {
        this.calls.push({ name, arg, atMs: performance.now() });
    }
    async open(options) {
        this.log('open', options);
        if (this.openError) {
            throw new DOMException(this.openError[1], this.openError[0]);
        }
        if (this.isOpen) {
            throw new DOMException('The port is already open.', 'InvalidStateError');
        }
        this.isOpen = true;
        this.lines = { dataTerminalReady: true, requestToSend: true, break: false };
    }
    async close() {
        this.log('close');
        this.isOpen = false;
    }
    // Counts a line call; rejects it, or disconnects, where the test says.
    async step() {
        const n = this.lineCalls++;
        if (n === this.disconnectAt) {
            this.disconnect();
        }
        if (!this.isOpen || n === this.failAt) {
            throw new DOMException('The device has been lost.', 'NetworkError');
        }
        if (this.lagMs > 0) {
            await new Promise((r) => setTimeout(r, this.lagMs));
        }
    }
    async setSignals(signals) {
        this.log('setSignals', { ...signals });
        await this.step();
        Object.assign(this.lines, signals);
    }
    async getSignals() {
        this.log('getSignals');
        await this.step();
        return {
            clearToSend: this.ctsStuck,
            dataSetReady: this.adapter && this.lines.dataTerminalReady,
            dataCarrierDetect: false,
            ringIndicator: false,
        };
    }
}
