// The harness itself: its fakes must behave as the shell's bridge and script module do, or the
// page tests prove nothing. The last group runs the start page on the shell's own bridge and
// module, with only the host faked.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFile, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launchBrowser, openPage, htmlFile, deferred, matches, ASSET_ORIGIN } from "./harness.mjs";

const MODULE_PAGE = htmlFile(`<!DOCTYPE html><html><head>
<script type="module" src="/shell/runtime.js"></script>
<script type="module">
  import * as shell from "/shell/runtime.js";
  window.shell = shell;
</script></head><body><p>page</p></body></html>`);

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

function openModulePage(options = {}) {
    return openPage(browser, { files: { "/": MODULE_PAGE }, ...options });
}

function waitForModule(t) {
    return t.page.waitForFunction(() => window.shell !== undefined);
}

describe("matches", () => {
    const cases = [
        [{ kind: "emit", name: "a" }, { kind: "emit" }, true],
        [{ kind: "emit" }, { kind: "emit", name: "a" }, false],
        [{ args: [1, { x: 2 }] }, { args: [1, { x: 2 }] }, true],
        [{ args: [1, 2] }, { args: [1] }, false],
        [null, {}, false],
        ["a", "a", true],
    ];
    for (const [value, pattern, want] of cases) {
        test(`${JSON.stringify(value)} against ${JSON.stringify(pattern)}`, () => {
            assert.equal(matches(value, pattern), want);
        });
    }
});

for (const shell of ["fake", "real"]) {
    describe(`the ${shell} bridge and module`, () => {
        test("the bridge is a frozen object on a fixed property, and the module posts ready once", async () => {
            const t = await openModulePage({ shell });
            await waitForModule(t);
            const bridge = await t.page.evaluate(() => {
                const d = Object.getOwnPropertyDescriptor(window, "sivraBridge");
                window.sivraBridge = null;
                return { writable: d.writable, configurable: d.configurable, frozen: Object.isFrozen(d.value), post: typeof d.value.post, still: typeof window.sivraBridge };
            });
            assert.deepEqual(bridge, { writable: false, configurable: false, frozen: true, post: "function", still: "object" });
            assert.deepEqual(await t.posted({ kind: "ready" }), [{ kind: "ready" }]);
            await t.close();
        });

        test("calls post a call message and settle with the host's answer or failure", async () => {
            const held = deferred();
            const t = await openModulePage({
                shell,
                host: {
                    "main.App.Echo": (args) => ({ result: { echoed: args } }),
                    "main.App.Fail": () => ({ error: "enable autostart: denied" }),
                    "main.App.Later": () => held.promise,
                },
            });
            await waitForModule(t);
            const results = await t.page.evaluate(async () => {
                const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e), name: e.name, isError: e instanceof Error }));
                return Promise.all([
                    settle(window.shell.callByName("main.App.Echo", 1, "two", { three: 3 })),
                    settle(window.shell.callByName("main.App.Fail")),
                    settle(window.shell.callByName("main.App.Missing")),
                ]);
            });
            assert.deepEqual(results, [
                { ok: { echoed: [1, "two", { three: 3 }] } },
                { err: "RuntimeError: enable autostart: denied", name: "RuntimeError", isError: true },
                { err: 'RuntimeError: unknown method "main.App.Missing"', name: "RuntimeError", isError: true },
            ]);
            const calls = await t.posted({ kind: "call" });
            assert.deepEqual(calls.map((c) => [c.name, c.args]), [
                ["main.App.Echo", [1, "two", { three: 3 }]], ["main.App.Fail", []], ["main.App.Missing", []],
            ]);
            assert.equal(new Set(calls.map((c) => c.id)).size, 3, "each call has its own id");

            // A held call stays open until the test answers it.
            const later = t.page.evaluate(() => window.shell.callByName("main.App.Later"));
            await t.waitForPosted({ kind: "call", name: "main.App.Later" });
            held.resolve({ result: "at last" });
            assert.equal(await later, "at last");
            await t.close();
        });

        test("on() gets {name, data, sender} of its own name until unsubscribed; emit posts with or without data", async () => {
            const t = await openModulePage({ shell });
            await waitForModule(t);
            await t.page.evaluate(() => {
                window.got = [];
                window.stop = window.shell.on("desktop:status", (e) => window.got.push(e));
            });
            await t.sendEvent("desktop:status", "one", "main");
            await t.sendEvent("desktop:other", "not mine");
            await t.page.evaluate(() => window.stop());
            await t.sendEvent("desktop:status", "after");
            assert.deepEqual(await t.page.evaluate(() => window.got), [{ name: "desktop:status", data: "one", sender: "main" }]);

            await t.page.evaluate(() => { window.shell.emit("desktop:minimise"); window.shell.emit("x", { a: 1 }); });
            assert.deepEqual(await t.posted({ kind: "emit" }), [{ kind: "emit", name: "desktop:minimise" }, { kind: "emit", name: "x", data: { a: 1 } }]);
            await t.close();
        });
    });
}

describe("the fake shell's options", () => {
    test("without a bridge the page has none, and the module still works", async () => {
        const t = await openModulePage({ bridge: false });
        await waitForModule(t);
        assert.equal(await t.page.evaluate(() => "sivraBridge" in window), false);
        await t.page.evaluate(() => window.shell.emit("desktop:close"));
        assert.deepEqual(await t.messages(), [
            { via: "module", message: { kind: "ready" } },
            { via: "module", message: { kind: "emit", name: "desktop:close" } },
        ]);
        await t.close();
    });

    test("only the given files are served: a path at every origin, a full URL at its own", async () => {
        const t = await openPage(browser, {
            url: "http://127.0.0.1:8088/dash",
            files: { "/dash": htmlFile("<p>dashboard</p>"), "http://127.0.0.1:8088/x.js": htmlFile("x") },
        });
        assert.equal(await t.page.textContent("p"), "dashboard");
        const statuses = await t.page.evaluate(async () => Promise.all(
            ["/x.js", "/missing", "https://elsewhere.example/dash", "https://elsewhere.example/x.js"].map((u) => fetch(u).then((r) => r.status))));
        assert.deepEqual(statuses, [200, 404, 200, 404]);
        await t.close();
    });

    const zooms = [
        { zoom: 1, inner: [400, 484], ratio: 1 },
        { zoom: 2, inner: [200, 242], ratio: 2 },
    ];
    for (const { zoom, inner, ratio } of zooms) {
        test(`zoom ${zoom} in a 400×484 window lays out in ${inner.join("×")} CSS pixels, drawn on 400×484`, async () => {
            const t = await openModulePage({ viewport: { width: 400, height: 484 }, zoom });
            const seen = await t.page.evaluate(() => ({ inner: [innerWidth, innerHeight], ratio: devicePixelRatio }));
            assert.deepEqual(seen, { inner, ratio });
            const png = await t.page.screenshot();
            assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [400, 484]);
            await t.close();
        });
    }

    test("runScriptFile evaluates a script file in the page", async () => {
        const dir = await mkdtemp(join(tmpdir(), "sivra-page-"));
        const script = join(dir, "post.js");
        await writeFile(script, "// a comment first\n(function () {\n  window.sivraBridge.post({ kind: \"drag\" });\n})();\n");
        const t = await openPage(browser, { url: "http://127.0.0.1:8088/", files: { "/": htmlFile("<p>x</p>") } });
        await t.runScriptFile(script);
        assert.deepEqual(await t.messages(), [{ via: "bridge", message: { kind: "drag" } }]);
        await t.close();
        await rm(dir, { recursive: true });
    });
});

describe("the start page on the shell's own bridge and module", () => {
    test("reads the settings, shows status events, and saves", async () => {
        const stored = { locale: "en", autostart: false, minimizeToTray: true, preventSleep: false, port: 8088 };
        const t = await openPage(browser, {
            shell: "real",
            url: ASSET_ORIGIN + "/?settings=1",
            host: {
                "main.App.GetSettingsStatus": () => ({ result: stored }),
                "main.App.SaveSettings": () => ({ error: "prevent sleep on Linux: refused" }),
            },
        });
        await t.page.waitForFunction(() => document.getElementById("title").textContent === "Sivra Settings");
        assert.equal((await t.posted({ kind: "ready" })).length, 1);
        await t.sendEvent("desktop:status", "Sivra is ready");
        assert.equal(await t.page.textContent("#status"), "Sivra is ready");
        await t.page.click("label.switch:has(#sleep)");
        await t.page.waitForSelector("#settings-status", { state: "visible" });
        assert.equal(await t.page.textContent("#settings-status"), "RuntimeError: prevent sleep on Linux: refused");
        assert.equal(await t.page.isChecked("#sleep"), false);
        await t.page.click("#ctrl-win [data-action=close]");
        await t.waitForPosted({ kind: "call", name: "main.App.HideSettings" });
        assert.deepEqual(t.pageErrors, []);
        await t.close();
    });
});

describe("the shell's own bridge", () => {
    // A page that posts at once, before the host can have handed the secret over, then lays
    // hooks over what the bridge could use (JSON.stringify, Array.prototype.push) and posts
    // again.
    const HOOKING_PAGE = htmlFile(`<!DOCTYPE html><html><head><script>
  window.seen = [];
  const push = Array.prototype.push;
  const keep = (value) => { push.call(window.seen, String(value)); };
  window.sivraBridge.post({ kind: "emit", name: "early" });
  const stringify = JSON.stringify;
  JSON.stringify = function (...args) { const text = stringify.apply(JSON, args); keep(text); return text; };
  Array.prototype.push = function (...args) { if (this !== window.seen) args.forEach(keep); return push.apply(this, args); };
  window.sivraBridge.post({ kind: "emit", name: "late", data: { n: 1 } });
</script></head><body></body></html>`);

    test("seals every message with the handed-over secret, out of the page's sight", async () => {
        const t = await openPage(browser, { shell: "real", url: ASSET_ORIGIN + "/hooks.html", files: { "/hooks.html": HOOKING_PAGE } });
        await t.waitForPosted({ kind: "emit", name: "late" });
        const { raw, secret, seen, names } = await t.page.evaluate(() => ({
            raw: [...window.__sivraTest.raw],
            secret: window.__sivraTest.secret,
            seen: [...window.seen],
            names: Object.getOwnPropertyNames(window.sivraBridge),
        }));
        assert.match(secret, /^[0-9a-f]{32}$/);
        // The request for the secret first, then both messages in order, each after the secret.
        assert.deepEqual(raw, [
            JSON.stringify({ kind: "hello" }),
            secret + JSON.stringify({ kind: "emit", name: "early" }),
            secret + JSON.stringify({ kind: "emit", name: "late", data: { n: 1 } }),
        ]);
        assert.deepEqual(await t.posted({ kind: "emit" }), [{ kind: "emit", name: "early" }, { kind: "emit", name: "late", data: { n: 1 } }]);
        assert.ok(seen.length > 0, "the page's hooks ran");
        for (const text of seen) assert.ok(!text.includes(secret), `the page saw the secret in ${text}`);
        assert.ok(!names.some((name) => /secret/i.test(name) && name !== "takeSecret"), names.join());
        assert.deepEqual(t.pageErrors, []);
        await t.close();
    });

    test("a later secret replaces the earlier one", async () => {
        const t = await openPage(browser, { shell: "real", url: ASSET_ORIGIN + "/hooks.html", files: { "/hooks.html": HOOKING_PAGE } });
        await t.waitForPosted({ kind: "emit", name: "late" });
        const texts = await t.page.evaluate(() => {
            window.sivraBridge.takeSecret("00000000000000000000000000000001");
            window.sivraBridge.post({ kind: "drag" });
            return window.__sivraTest.raw.slice(-1);
        });
        assert.deepEqual(texts, ["00000000000000000000000000000001" + JSON.stringify({ kind: "drag" })]);
        // The fake host knows only its own secret: the message is one it would refuse.
        assert.equal((await t.messages()).at(-1).via, "refused");
        await t.close();
    });
});
