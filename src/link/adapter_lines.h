#pragma once
// The adapter's four lines as the bit exchange sees them: clock, data out and reset towards the
// controller, data in from it. One realisation for each kind of port; their state lives in the
// session, so the realisations themselves hold nothing.
namespace korvald {

struct AdapterLines {
    virtual ~AdapterLines() = default;
    virtual void setClock(bool high) = 0;
    virtual void setDataOut(bool high) = 0;
    virtual void setReset(bool released) = 0;
    // One input sample: 1 when the controller's data line is high. The short delay is counted in
    // these samples, so each is exactly one port access.
    virtual int dataIn() = 0;

    // How the two adapters differ within a bit. The serial adapter with a verified DSR loop raises
    // its data line again before the sample (the controller's output shares it), and gives the
    // level a delay unit to settle before the clock falls; the parallel adapter needs neither.
    virtual bool raisesDataBeforeSample() = 0;
    virtual bool settlesAfterSample() = 0;
};

// The serial adapter: RTS clock, DTR data out, break releases reset, CTS data in.
AdapterLines& serialAdapterLines();
// The parallel adapter: D1 clock, D0 data out, D3 reset released, status bit 6 data in.
AdapterLines& parallelAdapterLines();
// The lines of the port in use.
AdapterLines& adapterLines();

// Who hears of a failed access to the parallel port's driver while an exchange runs. The
// exchange goes on (the access is just not made); the listener decides what the user sees.
struct LinkNotices {
    virtual ~LinkNotices() = default;
    virtual void driverAccessFailed() = 0;
};

} // namespace korvald
