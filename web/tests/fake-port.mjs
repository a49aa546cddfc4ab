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
        this.inFlight = 0; // line calls made and not settled yet
        this.mostInFlight = 0;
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
    // A line call, counted while it is under way.
    async track(call) {
        this.mostInFlight = Math.max(this.mostInFlight, ++this.inFlight);
        try {
            return await call();
        } finally {
            --this.inFlight;
        }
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
    setSignals(signals) {
        this.log('setSignals', { ...signals });
        return this.track(async () => {
            await this.step();
            Object.assign(this.lines, signals);
        });
    }
    getSignals() {
        this.log('getSignals');
        return this.track(async () => {
            await this.step();
            return this.signals();
        });
    }
    signals() {
        return {
            clearToSend: this.ctsStuck,
            dataSetReady: this.adapter && this.lines.dataTerminalReady,
            dataCarrierDetect: false,
            ringIndicator: false,
        };
    }
}
