// The site's Content-Security-Policy, one source for web/serve.mjs and the service worker (the
// build writes these functions into sw.js). Everything comes from the page's own origin and
// nothing is sent anywhere else.

// The stand-in's worker runs emscripten's classic glue through `new Function`; only that script's
// worker is allowed to, so no document ever gets string evaluation.
const EVAL_WORKERS = ['standin/usb-side.js'];

// path: the file's path below the site's root ("index.html", "ui/render.js"); styles: the
// 'sha256-...' sources of that document's own <style> blocks, allowed one by one.
function policyFor(path, styles) {
    const script = ["'self'", "'wasm-unsafe-eval'"];
    if (EVAL_WORKERS.includes(path)) {
        script.push("'unsafe-eval'");
    }
    return [
        "default-src 'self'",
        `script-src ${script.join(' ')}`,
        "worker-src 'self'",
        "connect-src 'self'",
        "img-src 'self'",
        `style-src ${["'self'", ...(styles || [])].join(' ')}`,
        "object-src 'none'",
        "base-uri 'none'",
        "form-action 'none'",
        "frame-ancestors 'none'",
    ].join('; ');
}

// The texts a page's <style> elements hold, exactly as the browser hashes them.
function inlineStyles(html) {
    const found = [];
    const pattern = /<style\b[^>]*>([\s\S]*?)<\/style\s*>/gi;
    for (let m = pattern.exec(html); m; m = pattern.exec(html)) {
        found.push(m[1]);
    }
    return found;
}

export { policyFor, inlineStyles, EVAL_WORKERS };
