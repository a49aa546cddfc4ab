// The program sees the environment node was started with, as a native program sees its own
// (XDG_STATE_HOME for the backups, HOME, TZ).
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
    for (var name in process.env) {
        ENV[name] = process.env[name];
    }
});
