// Page-test harness: pages of the program in headless Chromium, with the shell faked.
//
// Nothing here reaches the network. Every request of the page is answered from the `files`
// given to openPage (404 for anything else), so a test decides exactly what the page loads; the browser is
// Debian's /usr/bin/chromium (never a downloaded one).
//
// What a page sees, as in the real shell:
//   window.sivraBridge   a frozen object on a non-writable, non-configurable property, installed
//                        before any page script runs, with post(message). Leave it out with
//                        `bridge: false`.
//   /shell/runtime.js    the script module: callByName(name, ...args), on(name, callback),
//                        emit(name, data). Posts {kind:"ready"} once when first evaluated. Served
//                        at the page's origin unless `files` has its own "/shell/runtime.js".
//
// With `shell: "real"` the page gets the shell's own bridge (src/shell/page/bridge.js, over a
// fake WebKit message handler that hands the bridge a page secret when it asks, as the shell
// does) and script module (src/shell/page/runtime.js) instead; the test's side stays the
// same, every message then being recorded as via "bridge" ("refused" for one without the
// secret). The handler keeps every text posted in window.__sivraTest.raw and the secret in
// window.__sivraTest.secret.
//
// What the test sees and controls:
//   t.messages()         every message the page sent, in order, as {via, message}: via "bridge"
//                        for window.sivraBridge.post, "module" for what the script module sent
//                        (its ready, call and emit messages). Messages are plain JSON copies.
//   t.posted(pattern)    the messages (without via) that contain `pattern` (see matches()).
//   t.waitForPosted(pattern, count = 1)  waits until that many such messages were sent and gives them.
//   t.calls(name)        the call messages for a host method name ("main.App.SaveSettings").
//   host calls           answered by `host[name](args, message)` in Node: return
//                        {result: value} or {error: "message"} (kind "RuntimeError", or give
//                        {error, kind}), or a promise of one, to hold the call until the test
//                        decides (see deferred()). A name that `host` lacks fails the call with
//                        'unknown method "<name>"', as the real shell does.
//   t.sendEvent(name, data, sender = "")  delivers a custom event {name, data, sender} to the
//                        page's on(name) callbacks; t.deliver(name, value) hands them `value`
//                        exactly as given (a plain string, say).
//   t.runScriptFile(path) evaluates a script file (for example one of src/desktop/app/scripts/) in
//                        the page, as the shell's runScript does.
//   t.page, t.pageErrors the Playwright page, and the uncaught errors of the page's scripts.
//
// Test files are named *.test.mjs in this folder; CMakeLists.txt registers each with CTest.
//
// Typical use:
//
//   import { test, before, after } from "node:test";
//   import { launchBrowser, openPage, htmlFile } from "./harness.mjs";
//   let browser;
//   before(async () => { browser = await launchBrowser(); });
//   after(() => browser.close());
//   test("...", async () => {
//     const t = await openPage(browser, {
//       url: "http://127.0.0.1:8088/",
//       files: { "/": htmlFile("<body><a href='https://example.org/'>x</a></body>") },
//     });
//     await t.runScriptFile(new URL("../../src/desktop/app/scripts/external_links.js", import.meta.url));
//     await t.page.click("a");
//     await t.waitForPosted({ kind: "emit" });
//     await t.close();
//   });

import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.SIVRA_CHROMIUM || "/usr/bin/chromium";
export const ASSET_ORIGIN = "https://sivra.test";
export const WAIT_MS = 30000;  // how long a wait may take before the test fails, not a speed check

export const assetsDir = fileURLToPath(new URL("../../assets/", import.meta.url));
export const scriptsDir = fileURLToPath(new URL("../../src/desktop/app/scripts/", import.meta.url));
export const shellRuntimeDir = fileURLToPath(new URL("../../src/shell/page/", import.meta.url));

export function launchBrowser() {
    return chromium.launch({ executablePath: CHROMIUM, headless: true });
}

// A served file from bytes or text.
export function file(body, contentType) {
    return { body, contentType };
}
export function htmlFile(text) {
    return file(text, "text/html; charset=utf-8");
}

const contentTypes = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".webp": "image/webp",
    ".png": "image/png",
    ".json": "application/json",
    ".css": "text/css",
};

// A served file read from disk when requested; its type follows the file name's extension.
export function diskFile(path) {
    const name = String(path);
    const ext = name.slice(name.lastIndexOf("."));
    return { path: path instanceof URL ? fileURLToPath(path) : name, contentType: contentTypes[ext] || "application/octet-stream" };
}

// Every file of the assets tree that the shell serves at its origin's root.
export const assetFiles = {
    "/": diskFile(assetsDir + "index.html"),
    "/index.html": diskFile(assetsDir + "index.html"),
    "/sivra-mascot-peek.webp": diskFile(assetsDir + "sivra-mascot-peek.webp"),
    "/sivra-mascot-type.webp": diskFile(assetsDir + "sivra-mascot-type.webp"),
    "/tray-icon.png": diskFile(assetsDir + "tray-icon.png"),
    "/tray-icon-template.png": diskFile(assetsDir + "tray-icon-template.png"),
};

// A promise with its resolve function outside, to hold a host call until the test answers it.
export function deferred() {
    let resolve;
    const promise = new Promise((r) => { resolve = r; });
    return { promise, resolve };
}

// Is every member of `pattern` in `value`, recursively (arrays element by element)?
export function matches(value, pattern) {
    if (pattern === null || typeof pattern !== "object") return Object.is(value, pattern);
    if (value === null || typeof value !== "object") return false;
    if (Array.isArray(pattern)) {
        return Array.isArray(value) && pattern.length === value.length && pattern.every((p, i) => matches(value[i], p));
    }
    return Object.entries(pattern).every(([k, p]) => matches(value[k], p));
}

// Installed before any page script: the record of sent messages, the bridge and the event
// receivers of the fake module.
function pageSetup({ withBridge, realShell }) {
    const record = [];
    const listeners = new Map();
    const copy = (message) => JSON.parse(JSON.stringify(message));
    Object.defineProperty(window, "__sivraTest", {
        value: Object.seal({
            record,
            raw: [],
            secret: "",
            send(via, message) { record.push({ via, message: copy(message) }); },
            listen(name, callback) {
                if (!listeners.has(name)) listeners.set(name, new Set());
                listeners.get(name).add(callback);
                return () => listeners.get(name).delete(callback);
            },
            deliver(name, value) {
                for (const callback of [...(listeners.get(name) || [])]) callback(value);
            },
        }),
    });
    if (realShell) {
        // What WebKitGTK offers the shell's bridge, and the host's side of it: the bridge's
        // request for the page load's secret is answered by handing the secret to the page, as
        // the shell's backend does; any other message must begin with it, or it is recorded with
        // via "refused" (the host would drop it). Every text posted is kept in raw, in order.
        // The host's answers go back through the bridge's receive().
        const secret = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
        window.__sivraTest.secret = secret;
        const sivra = {
            postMessage(text) {
                const raw = window.__sivraTest.raw;
                raw[raw.length] = text;  // not push, which a page under test may hook
                if (text === JSON.stringify({ kind: "hello" })) {
                    setTimeout(() => window.sivraBridge.takeSecret(secret), 0);
                    return;
                }
                if (typeof text !== "string" || !text.startsWith(secret)) {
                    window.__sivraTest.send("refused", text);
                    return;
                }
                const message = JSON.parse(text.slice(secret.length));
                window.__sivraTest.send("bridge", message);
                if (message.kind !== "call") return;
                window.__sivraHostCall(message).then((reply) => window.sivraBridge.receive({ id: message.id, ...reply }));
            },
        };
        window.webkit = { messageHandlers: { sivra } };
        return;
    }
    if (withBridge) {
        const bridge = Object.freeze({
            post(message) { window.__sivraTest.send("bridge", message); },
        });
        Object.defineProperty(window, "sivraBridge", { value: bridge, writable: false, configurable: false, enumerable: true });
    }
}

// The fake script module, with the exports and behaviour of the shell's.
export const fakeModuleSource = `
const test = window.__sivraTest;
let nextId = 1;
export function callByName(name, ...args) {
    const id = nextId++;
    const message = { kind: "call", id, name, args };
    test.send("module", message);
    return window.__sivraHostCall(JSON.parse(JSON.stringify(message))).then((reply) => {
        if (reply.error) {
            const err = new Error(reply.error.message);
            err.name = reply.error.kind;
            throw err;
        }
        return reply.result;
    });
}
export function on(name, callback) {
    return test.listen(name, callback);
}
export function emit(name, data) {
    const message = { kind: "emit", name };
    if (data !== undefined) message.data = data;
    test.send("module", message);
}
test.send("module", { kind: "ready" });
`;

async function body(entry) {
    if (entry.path) return readFile(entry.path);
    return entry.body;
}

// Opens `url` in a fresh browser context. Options:
//   files       map of path or full URL to file()/htmlFile()/diskFile(); a path is served at
//               every origin, a full URL only at its own; anything else is 404. Default assetFiles
//   host        map of host-method name to a function (args, message) => reply (see top)
//   bridge      false to leave window.sivraBridge out
//   module      false to serve no /shell/runtime.js of the harness
//   userAgent, viewport   as Playwright's browser.newContext takes them
//   zoom        the browser's zoom factor (2 for 200 %): the page then lays out in a viewport of
//               `viewport` divided by it, drawn with that many device pixels per CSS pixel
//   shell       "fake" (default) or "real": whose bridge and script module the page gets
//   init        a function (or [function, argument]) run in the page before any of its scripts,
//               to replace Math.random, say
export async function openPage(browser, options = {}) {
    const {
        url = ASSET_ORIGIN + "/",
        files = assetFiles,
        host = {},
        bridge = true,
        module = true,
        userAgent,
        viewport = { width: 1200, height: 800 },
        zoom = 1,
        init,
        shell = "fake",
    } = options;
    const realShell = shell === "real";

    const context = await browser.newContext({
        userAgent,
        viewport: { width: Math.round(viewport.width / zoom), height: Math.round(viewport.height / zoom) },
        deviceScaleFactor: zoom,
    });
    context.setDefaultTimeout(WAIT_MS);
    const pageErrors = [];
    const page = await context.newPage();
    page.on("pageerror", (err) => pageErrors.push(err));

    const served = new Map(Object.entries(files));
    if (realShell) {
        served.set("/shell/runtime.js", diskFile(shellRuntimeDir + "runtime.js"));
    } else if (module && !served.has("/shell/runtime.js")) {
        served.set("/shell/runtime.js", file(fakeModuleSource, "text/javascript; charset=utf-8"));
    }
    await context.route("**/*", async (route) => {
        const requested = new URL(route.request().url());
        const entry = served.get(requested.origin + requested.pathname) || served.get(requested.pathname);
        if (!entry) return route.fulfill({ status: 404, body: "not found" });
        let bytes;
        try {
            bytes = await body(entry);
        } catch (err) {
            return route.fulfill({ status: 500, body: String(err) });
        }
        return route.fulfill({ status: 200, contentType: entry.contentType, body: bytes });
    });

    await page.exposeFunction("__sivraHostCall", async (message) => {
        const handler = host[message.name];
        if (!handler) return { error: { kind: "RuntimeError", message: `unknown method "${message.name}"` } };
        const reply = await handler(message.args, message);
        if (reply && "error" in reply) return { error: { kind: reply.kind || "RuntimeError", message: String(reply.error) } };
        return { result: reply ? reply.result : undefined };
    });
    await page.addInitScript(pageSetup, { withBridge: bridge, realShell });
    if (realShell) await page.addInitScript({ path: shellRuntimeDir + "bridge.js" });
    if (init) await (Array.isArray(init) ? page.addInitScript(init[0], init[1]) : page.addInitScript(init));

    const response = await page.goto(url);
    return new TestPage(page, context, response, pageErrors, realShell);
}

export class TestPage {
    constructor(page, context, response, pageErrors, realShell) {
        this.page = page;
        this.realShell = realShell;
        this.context = context;
        this.response = response;
        this.pageErrors = pageErrors;  // uncaught errors of the page's scripts
    }

    messages() {
        return this.page.evaluate(() => window.__sivraTest.record);
    }

    async posted(pattern = {}) {
        return (await this.messages()).map((m) => m.message).filter((m) => matches(m, pattern));
    }

    async waitForPosted(pattern = {}, count = 1) {
        await this.page.waitForFunction(
            ({ pattern, count, matcher }) => {
                const matches = new Function(`return (${matcher})`)();
                return window.__sivraTest.record.filter((m) => matches(m.message, pattern)).length >= count;
            },
            { pattern, count, matcher: matches.toString() },
            { timeout: WAIT_MS });
        return this.posted(pattern);
    }

    calls(name) {
        return this.posted({ kind: "call", name });
    }

    sendEvent(name, data, sender = "") {
        return this.deliver(name, { name, data, sender });
    }

    // With the real shell, `value` must be an event object {name, data, sender}, the only form
    // the shell's module hands out.
    deliver(name, value) {
        if (this.realShell) {
            return this.page.evaluate(([name, value]) => window.sivraBridge.receive({ event: { ...value, name } }), [name, value]);
        }
        return this.page.evaluate(([name, value]) => window.__sivraTest.deliver(name, value), [name, value]);
    }

    async runScriptFile(path) {
        const source = await readFile(path instanceof URL ? fileURLToPath(path) : path, "utf8");
        return this.page.evaluate(source);
    }

    close() {
        return this.context.close();
    }
}
