// Pixels of the page tests' screenshots: a PNG reader for what Chromium writes (8-bit RGB or
// RGBA, not interlaced) and the contrast of colours as accessibility checks measure it.
import { inflateSync } from "node:zlib";

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// {width, height, rgba}: four bytes a pixel, row by row.
export function decodePng(png) {
    if (!png.subarray(0, 8).equals(SIGNATURE)) throw new Error("not a PNG");
    let width = 0, height = 0, colourType = -1;
    const idat = [];
    for (let at = 8; at < png.length;) {
        const length = png.readUInt32BE(at);
        const type = png.toString("latin1", at + 4, at + 8);
        const data = png.subarray(at + 8, at + 8 + length);
        if (type === "IHDR") {
            width = data.readUInt32BE(0);
            height = data.readUInt32BE(4);
            const [bitDepth, colour, , , interlace] = data.subarray(8, 13);
            if (bitDepth !== 8 || (colour !== 2 && colour !== 6) || interlace !== 0) {
                throw new Error(`unsupported PNG: depth ${bitDepth}, colour type ${colour}, interlace ${interlace}`);
            }
            colourType = colour;
        } else if (type === "IDAT") {
            idat.push(data);
        } else if (type === "IEND") {
            break;
        }
        at += 12 + length;
    }
    const channels = colourType === 6 ? 4 : 3;
    const stride = width * channels;
    const raw = inflateSync(Buffer.concat(idat));
    if (raw.length !== (stride + 1) * height) throw new Error("PNG data of the wrong length");
    const rows = new Uint8Array(stride * height);
    for (let y = 0; y < height; y++) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        const out = y * stride;
        for (let i = 0; i < stride; i++) {
            const a = i >= channels ? rows[out + i - channels] : 0;
            const b = y > 0 ? rows[out - stride + i] : 0;
            const c = i >= channels && y > 0 ? rows[out - stride + i - channels] : 0;
            let predicted;
            switch (filter) {
                case 0: predicted = 0; break;
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) >> 1; break;
                case 4: {
                    const p = a + b - c;
                    const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
                    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default: throw new Error(`unknown PNG filter ${filter}`);
            }
            rows[out + i] = (line[i] + predicted) & 0xff;
        }
    }
    const rgba = new Uint8Array(width * height * 4);
    for (let p = 0; p < width * height; p++) {
        for (let k = 0; k < 3; k++) rgba[p * 4 + k] = rows[p * channels + k];
        rgba[p * 4 + 3] = channels === 4 ? rows[p * channels + 3] : 255;
    }
    return { width, height, rgba };
}

// Relative luminance of an sRGB colour [r, g, b] (0–255 each).
export function luminance([r, g, b]) {
    const linear = (v) => {
        const c = v / 255;
        return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

// Contrast ratio of two colours, 1 to 21.
export function contrast(x, y) {
    const [high, low] = [luminance(x), luminance(y)].sort((p, q) => q - p);
    return (high + 0.05) / (low + 0.05);
}

export function hexColour(hex) {
    const n = parseInt(hex.replace("#", ""), 16);
    return [(n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff];
}

// How two decoded images of one size differ: for each pixel the contrast between its colour in
// one and in the other; gives the highest and how many pixels reach `threshold`.
export function contrastChange(before, after, threshold) {
    if (before.width !== after.width || before.height !== after.height) throw new Error("images of different sizes");
    let highest = 1, reaching = 0;
    for (let i = 0; i < before.rgba.length; i += 4) {
        const ratio = contrast(before.rgba.subarray(i, i + 3), after.rgba.subarray(i, i + 3));
        if (ratio > highest) highest = ratio;
        if (ratio >= threshold) reaching++;
    }
    return { highest, reaching };
}
