// The screenshot reader and the contrast measure that the focus-ring tests rely on.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";

import { launchBrowser, openPage, htmlFile } from "./harness.mjs";
import { decodePng, contrast, hexColour, contrastChange } from "./pixels.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

describe("contrast", () => {
    // The bounds, and well-known greys on white as contrast checkers give them, to two places.
    const cases = [
        ["#ffffff", "#000000", "21.00"],
        ["#000000", "#ffffff", "21.00"],
        ["#777777", "#777777", "1.00"],
        ["#767676", "#ffffff", "4.54"],
        ["#ffffff", "#777777", "4.48"],
        ["#949494", "#ffffff", "3.03"],
    ];
    for (const [x, y, want] of cases) {
        test(`${x} against ${y} is ${want}:1`, () => {
            assert.equal(contrast(hexColour(x), hexColour(y)).toFixed(2), want);
        });
    }
});

const BLOCKS = htmlFile(`<!DOCTYPE html><html><body style="margin:0">
<div style="display:flex"><div style="width:50px;height:40px;background:#e85d75"></div><div style="width:50px;height:40px;background:#1677ff"></div></div>
<div style="height:60px;background:linear-gradient(90deg,#ff0000,#00ff00 40%,#0000ff);font:14px sans-serif;color:#fff">text over a gradient, 0123456789</div>
</body></html>`);

describe("decodePng", () => {
    test("reads an opaque screenshot pixel for pixel as the browser decodes it", async () => {
        const t = await openPage(browser, { url: "http://127.0.0.1:8088/", files: { "/": BLOCKS }, viewport: { width: 120, height: 100 } });
        const png = await t.page.screenshot();
        const image = decodePng(png);
        assert.deepEqual([image.width, image.height], [120, 100]);
        assert.deepEqual([...image.rgba.subarray(0, 4)], [...hexColour("#e85d75"), 255]);
        const at = (x, y) => [...image.rgba.subarray((y * 120 + x) * 4, (y * 120 + x) * 4 + 4)];
        assert.deepEqual(at(75, 20), [...hexColour("#1677ff"), 255]);
        const browserPixels = await t.page.evaluate(async (base64) => {
            const blob = await (await fetch("data:image/png;base64," + base64)).blob();
            const bitmap = await createImageBitmap(blob, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
            const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
            const context = canvas.getContext("2d");
            context.drawImage(bitmap, 0, 0);
            return [...context.getImageData(0, 0, bitmap.width, bitmap.height).data];
        }, png.toString("base64"));
        assert.deepEqual([...image.rgba], browserPixels);
        await t.close();
    });

    test("reads a screenshot with transparency", async () => {
        const t = await openPage(browser, {
            url: "http://127.0.0.1:8088/",
            files: { "/": htmlFile('<html style="background:transparent"><body style="margin:0"><div style="width:10px;height:10px;background:#1677ff"></div></body></html>') },
            viewport: { width: 20, height: 20 },
        });
        const image = decodePng(await t.page.screenshot({ omitBackground: true }));
        const at = (x, y) => [...image.rgba.subarray((y * 20 + x) * 4, (y * 20 + x) * 4 + 4)];
        assert.deepEqual({ inside: at(5, 5), outside: at(15, 15)[3] }, { inside: [...hexColour("#1677ff"), 255], outside: 0 });
        await t.close();
    });

    test("refuses what is not a PNG", () => {
        assert.throws(() => decodePng(Buffer.from("GIF89a not a png")), /not a PNG/);
    });
});

describe("contrastChange", () => {
    test("gives the highest per-pixel contrast and how many pixels reach the threshold", () => {
        const image = (colours) => ({ width: colours.length, height: 1, rgba: Uint8Array.from(colours.flatMap((c) => [...hexColour(c), 255])) });
        const before = image(["#ffffff", "#ffffff", "#ffffff", "#e5e7eb"]);
        const after = image(["#ffffff", "#1677ff", "#f0f0f0", "#e85d75"]);
        const change = contrastChange(before, after, 3);
        assert.equal(change.highest, contrast(hexColour("#1677ff"), hexColour("#ffffff")));
        assert.equal(change.reaching, 1);
        assert.deepEqual(contrastChange(before, before, 3), { highest: 1, reaching: 0 });
    });
});
