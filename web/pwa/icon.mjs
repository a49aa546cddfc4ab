// The app's icon, drawn here: a rounded square in the theme colour holding a motor's disc with
// three blades. pngIcon(size) gives the PNG's bytes; every size is drawn from the same shapes.
import { deflateSync } from 'node:zlib';

export const THEME = '#17416b';
export const BACKGROUND = '#ffffff';

const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

// The shapes on a square from -1 to 1; the last one a point lies in gives its colour.
const plate = rgb(THEME);
const light = [0xf2, 0xf5, 0xf8];
const accent = [0xff, 0xa8, 0x2e];

function roundedSquare(x, y) {
    const r = 0.36;
    const dx = Math.max(Math.abs(x) - (1 - r), 0);
    const dy = Math.max(Math.abs(y) - (1 - r), 0);
    return dx * dx + dy * dy <= r * r;
}

function blade(x, y, angle) {
    const c = Math.cos(angle);
    const s = Math.sin(angle);
    // Along the blade and across it, the blade leaning a little as a propeller's does.
    const u = x * c + y * s - 0.34;
    const v = -x * s + y * c - 0.08 * (x * c + y * s);
    return (u / 0.27) ** 2 + (v / 0.11) ** 2 <= 1;
}

function colourAt(x, y) {
    if (!roundedSquare(x, y)) {
        return null;
    }
    const d = Math.hypot(x, y);
    if (d <= 0.12) {
        return accent;
    }
    if (d <= 0.2) {
        return plate;
    }
    for (let k = 0; k < 3; ++k) {
        if (blade(x, y, -Math.PI / 2 + (2 * Math.PI * k) / 3)) {
            return light;
        }
    }
    if (d >= 0.7 && d <= 0.8) {
        return light;
    }
    return plate;
}

function crc32(bytes) {
    let c = ~0;
    for (const b of bytes) {
        c ^= b;
        for (let k = 0; k < 8; ++k) {
            c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
        }
    }
    return ~c >>> 0;
}

function chunk(type, data) {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
}

export function pngIcon(size) {
    const n = 4; // samples per pixel and axis: smooth edges
    const rows = Buffer.alloc(size * (1 + 4 * size));
    for (let py = 0; py < size; ++py) {
        const row = py * (1 + 4 * size);
        rows[row] = 0;
        for (let px = 0; px < size; ++px) {
            let r = 0, g = 0, b = 0, a = 0;
            for (let sy = 0; sy < n; ++sy) {
                for (let sx = 0; sx < n; ++sx) {
                    const x = ((px + (sx + 0.5) / n) / size) * 2 - 1;
                    const y = ((py + (sy + 0.5) / n) / size) * 2 - 1;
                    const c = colourAt(x, y);
                    if (c) {
                        r += c[0]; g += c[1]; b += c[2]; a += 1;
                    }
                }
            }
            const at = row + 1 + 4 * px;
            if (a > 0) {
                rows[at] = Math.round(r / a);
                rows[at + 1] = Math.round(g / a);
                rows[at + 2] = Math.round(b / a);
            }
            rows[at + 3] = Math.round((255 * a) / (n * n));
        }
    }
    const header = Buffer.alloc(13);
    header.writeUInt32BE(size, 0);
    header.writeUInt32BE(size, 4);
    header[8] = 8; // bits per channel
    header[9] = 6; // RGBA
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk('IHDR', header),
        chunk('IDAT', deflateSync(rows, { level: 9 })),
        chunk('IEND', Buffer.alloc(0)),
    ]);
}
