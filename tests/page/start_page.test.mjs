// The start page (assets/index.html) in Chromium, against the fake shell of harness.mjs.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";

import { launchBrowser, openPage, assetsDir, deferred, ASSET_ORIGIN } from "./harness.mjs";

const MAC_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
const PEEK = "/sivra-mascot-peek.webp";
const TYPE = "/sivra-mascot-type.webp";

const EN = {
    statusWait: "Starting, please wait…",
    "loading-hint": "Checking the runtime. This may take a few minutes.",
    title: "Sivra Settings",
    subtitle: "Desktop preferences",
    "l-lang": "Language",
    "h-lang": "Choose your preferred language",
    "l-auto": "Launch at login",
    "h-auto": "Start automatically after you sign in",
    "l-tray": "Minimize to tray",
    "h-tray": "Hide the window on minimize and keep Sivra in the tray",
    "l-sleep": "Prevent system sleep",
    "h-sleep": "Keeps the system awake while Sivra is running",
    "show-main": "Show Sivra",
    quit: "Quit",
    "restart-service": "Restart the service",
    "open-log-folder": "Open the log folder",
    labels: { group: "Window controls", minimise: "Minimize", "toggle-maximise": "Maximize", close: "Close" },
};
const ZH = {
    statusWait: "正在启动，请稍候…",
    "loading-hint": "正在检查运行环境，可能需要几分钟。",
    title: "Sivra 设置",
    subtitle: "桌面端偏好",
    "l-lang": "语言",
    "h-lang": "选择偏好语言 / Choose your preferred language",
    "l-auto": "开机启动",
    "h-auto": "登录系统后自动启动",
    "l-tray": "最小化到托盘",
    "h-tray": "点击最小化时隐藏窗口并保留在系统托盘",
    "l-sleep": "防止系统休眠",
    "h-sleep": "应用运行期间阻止系统自动休眠",
    "show-main": "显示 Sivra",
    quit: "退出",
    "restart-service": "重新启动服务",
    "open-log-folder": "打开日志文件夹",
    labels: { group: "窗口控制", minimise: "最小化", "toggle-maximise": "最大化", close: "关闭" },
};
const TEXT_IDS = ["loading-hint", "title", "subtitle", "l-lang", "h-lang", "l-auto", "h-auto", "l-tray", "h-tray", "l-sleep", "h-sleep", "show-main", "quit", "restart-service", "open-log-folder"];

const STORED = { locale: "en", autostart: false, minimizeToTray: true, preventSleep: false, port: 8088 };

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

// A host whose GetSettingsStatus gives `settings` (a copy each time) unless overridden.
function hostWith(settings, more = {}) {
    return { "main.App.GetSettingsStatus": () => ({ result: structuredClone(settings) }), ...more };
}

// Opens the start page and waits until it has read the settings and shown `statusWait`.
async function openStart({ query = "", settings = STORED, host, waitFor, ...options } = {}) {
    const t = await openPage(browser, { url: `${ASSET_ORIGIN}/${query}`, host: host || hostWith(settings), ...options });
    if (waitFor !== null) await waitForText(t, "status", waitFor || (settings.locale === "zh" ? ZH : EN).statusWait);
    return t;
}

function waitForText(t, id, text) {
    return t.page.waitForFunction(([id, text]) => document.getElementById(id).textContent === text, [id, text]);
}

function texts(t) {
    return t.page.evaluate((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id).textContent])), TEXT_IDS);
}

function ariaLabels(t, groupId) {
    return t.page.evaluate((groupId) => {
        const group = document.getElementById(groupId);
        const out = { group: group.getAttribute("aria-label") };
        for (const b of group.querySelectorAll("[data-action]")) out[b.dataset.action] = b.getAttribute("aria-label");
        return out;
    }, groupId);
}

function switches(t) {
    return t.page.evaluate(() => ({
        locale: document.getElementById("locale").value,
        autostart: document.getElementById("autostart").checked,
        tray: document.getElementById("tray").checked,
        sleep: document.getElementById("sleep").checked,
    }));
}

function insetEnd(t) {
    return t.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--window-controls-inset-end").trim());
}

async function visibleActions(t) {
    return t.page.evaluate(() => [...document.querySelectorAll(".window-controls [data-action]")]
        .filter((b) => b.getClientRects().length > 0)
        .map((b) => ({ group: b.closest(".window-controls").id, action: b.dataset.action, x: b.getBoundingClientRect().x })));
}

describe("the file", () => {
    test("is UTF-8 with CRLF line ends, in Chinese, titled Sivra, and loads the script module in its head", async () => {
        const bytes = await readFile(assetsDir + "index.html");
        const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
        assert.ok(text.includes("\r\n"));
        assert.equal(text.replace(/\r\n/g, "").includes("\n"), false, "a line ends without CR");
        assert.equal(text.replace(/\r\n/g, "").includes("\r"), false, "a lone CR");

        // The markup as it stands until the settings are read; the language then follows them.
        const held = deferred();
        const t = await openStart({ host: { "main.App.GetSettingsStatus": () => held.promise }, waitFor: null });
        await t.waitForPosted({ kind: "call", name: "main.App.GetSettingsStatus" });
        const head = await t.page.evaluate(() => ({
            lang: document.documentElement.lang,
            title: document.title,
            moduleScripts: [...document.head.querySelectorAll('script[type="module"]')].map((s) => s.getAttribute("src")),
        }));
        assert.deepEqual(head, { lang: "zh", title: "Sivra", moduleScripts: ["/shell/runtime.js"] });
        held.resolve({ result: STORED });
        await waitForText(t, "status", EN.statusWait);
        // Loaded by the head and imported by the page script, the module runs once.
        assert.equal((await t.posted({ kind: "ready" })).length, 1);
        assert.deepEqual(t.pageErrors, []);
        await t.close();
    });

    test("its images are served at the origin's root", async () => {
        const t = await openStart();
        const sizes = await t.page.evaluate(async (paths) => {
            const out = {};
            for (const p of paths) {
                const img = new Image();
                img.src = p;
                await img.decode();
                out[p] = [img.naturalWidth, img.naturalHeight];
            }
            return out;
        }, [PEEK, TYPE, "/tray-icon.png", "/tray-icon-template.png"]);
        assert.deepEqual(sizes, {
            [PEEK]: [352, 320], [TYPE]: [856, 812], "/tray-icon.png": [96, 96], "/tray-icon-template.png": [88, 88],
        });
        await t.close();
    });
});

describe("views by the query", () => {
    const cases = [
        { query: "", settingsView: false },
        { query: "?settings=1", settingsView: true },
        { query: "?settings=0", settingsView: false },
        { query: "?settings=true", settingsView: false },
        { query: "?settings=", settingsView: false },
        { query: "?other=1", settingsView: false },
    ];
    for (const { query, settingsView } of cases) {
        test(`"${query}" gives the ${settingsView ? "settings" : "loading"} view`, async () => {
            const t = await openStart({ query });
            const state = await t.page.evaluate(() => ({
                mode: document.documentElement.getAttribute("data-mode"),
                chrome: document.documentElement.getAttribute("data-chrome"),
            }));
            assert.deepEqual(state, { mode: settingsView ? "settings" : null, chrome: "windows" });
            assert.equal(await t.page.isVisible("#loading-panel"), !settingsView);
            assert.equal(await t.page.isVisible("#settings-panel"), settingsView);
            assert.equal(await t.page.isVisible("#settings-status"), false);
            assert.equal(await insetEnd(t), settingsView ? "36px" : "138px");
            const actions = (await visibleActions(t)).map((b) => `${b.group}:${b.action}`);
            assert.deepEqual(actions, settingsView ? ["ctrl-win:close"] : ["ctrl-win:minimise", "ctrl-win:toggle-maximise", "ctrl-win:close"]);
            await t.close();
        });
    }
});

describe("the chrome by the user agent", () => {
    test("a Mac user agent shows the round controls: zoom, minimise, close, with an 80px inset", async () => {
        const t = await openStart({ userAgent: MAC_UA });
        assert.equal(await t.page.getAttribute("html", "data-chrome"), "mac");
        assert.equal(await insetEnd(t), "80px");
        const shown = await visibleActions(t);
        assert.deepEqual(shown.map((b) => `${b.group}:${b.action}`), ["ctrl-mac:toggle-maximise", "ctrl-mac:minimise", "ctrl-mac:close"]);
        assert.ok(shown[0].x < shown[1].x && shown[1].x < shown[2].x, "drawn left to right in that order");
        const classes = await t.page.$$eval("#ctrl-mac [data-action]", (bs) => bs.map((b) => b.className));
        assert.deepEqual(classes, ["light zoom", "light min", "light close"]);
        assert.equal(await t.page.isVisible("#ctrl-win"), false);
        await t.close();
    });

    test("a Mac user agent in the settings view keeps only close, with a 36px inset", async () => {
        const t = await openStart({ userAgent: MAC_UA, query: "?settings=1" });
        assert.equal(await insetEnd(t), "36px");
        assert.deepEqual((await visibleActions(t)).map((b) => `${b.group}:${b.action}`), ["ctrl-mac:close"]);
        await t.close();
    });

    test("the controls are fixed at the top right, over the drag strip, and never drag", async () => {
        const t = await openStart();
        const layout = await t.page.evaluate(() => {
            const strip = document.getElementById("window-chrome");
            const group = document.getElementById("ctrl-win");
            const g = group.getBoundingClientRect();
            return {
                stripClasses: strip.className,
                strip: strip.getBoundingClientRect().height,
                groupRight: window.innerWidth - g.right, groupTop: g.top, groupHeight: g.height,
                noDrag: [...document.querySelectorAll(".window-controls")].map((e) => e.getAttribute("data-sivra-no-drag")),
                topAtControl: document.elementFromPoint(g.right - 5, 16).closest(".window-controls") === group,
                buttonSize: [...group.querySelectorAll(".win-btn")].map((b) => [b.offsetWidth, b.offsetHeight]),
            };
        });
        assert.deepEqual(layout, {
            stripClasses: "window-chrome sivra-desktop-drag", strip: 32,
            groupRight: 0, groupTop: 0, groupHeight: 32,
            noDrag: ["true", "true"], topAtControl: true,
            buttonSize: [[46, 32], [46, 32], [46, 32]],
        });
        await t.close();
    });
});

describe("texts by the locale", () => {
    const cases = [
        { locale: "en", want: EN, select: "en", lang: "en" },
        { locale: "zh", want: ZH, select: "zh", lang: "zh" },
        { locale: "fr", want: EN, select: "en", lang: "en" },
        { locale: "", want: EN, select: "en", lang: "en" },
        { locale: undefined, want: EN, select: "en", lang: "en" },
        { locale: "constructor", want: EN, select: "en", lang: "en" },
    ];
    for (const { locale, want, select, lang } of cases) {
        test(`locale ${JSON.stringify(locale)}`, async () => {
            const settings = { ...STORED, locale };
            const t = await openStart({ query: "?settings=1", settings, waitFor: want.statusWait });
            const expected = Object.fromEntries(TEXT_IDS.map((id) => [id, want[id]]));
            assert.deepEqual(await texts(t), expected);
            assert.deepEqual(await ariaLabels(t, "ctrl-win"), want.labels);
            assert.deepEqual(await ariaLabels(t, "ctrl-mac"), want.labels);
            assert.equal((await switches(t)).locale, select);
            assert.equal(await t.page.getAttribute("html", "lang"), lang);
            assert.equal(await t.page.textContent("#loading-brand"), "Sivra");
            assert.equal(await t.page.getAttribute("#mascot", "alt"), "Sivra");
            await t.close();
        });
    }

    test("before the settings are read the markup shows Chinese, English window labels and the Chinese wait text", async () => {
        const held = deferred();
        const t = await openStart({ host: { "main.App.GetSettingsStatus": () => held.promise }, waitFor: null });
        await t.waitForPosted({ kind: "call", name: "main.App.GetSettingsStatus" });
        assert.deepEqual(await texts(t), { ...Object.fromEntries(TEXT_IDS.map((id) => [id, ZH[id]])), "l-lang": "语言 / Language" });
        assert.deepEqual(await ariaLabels(t, "ctrl-win"), EN.labels);
        assert.deepEqual(await ariaLabels(t, "ctrl-mac"), ZH.labels);
        assert.equal(await t.page.textContent("#status"), ZH.statusWait);
        held.resolve({ result: STORED });
        await waitForText(t, "status", EN.statusWait);
        await t.close();
    });
});

describe("the settings view's controls", () => {
    const cases = [
        { name: "a record without minimizeToTray, autostart or preventSleep", settings: { locale: "en" }, want: { autostart: false, tray: true, sleep: false } },
        { name: "all on", settings: { locale: "en", autostart: true, minimizeToTray: true, preventSleep: true }, want: { autostart: true, tray: true, sleep: true } },
        { name: "tray exactly false", settings: { locale: "en", minimizeToTray: false }, want: { autostart: false, tray: false, sleep: false } },
        { name: "tray null counts as on", settings: { locale: "en", minimizeToTray: null }, want: { autostart: false, tray: true, sleep: false } },
        { name: "only true turns a switch on", settings: { locale: "en", autostart: "true", preventSleep: 1 }, want: { autostart: false, tray: true, sleep: false } },
    ];
    for (const { name, settings, want } of cases) {
        test(name, async () => {
            const t = await openStart({ query: "?settings=1", settings });
            assert.deepEqual(await switches(t), { locale: "en", ...want });
            await t.close();
        });
    }
});

describe("status events", () => {
    const FAIL_EN = "Sivra did not become ready within 1 minute (http://127.0.0.1:8088). Could not connect — make sure Sivra is running.";
    const FAIL_ZH = "Sivra 服务未在1 分钟内就绪（http://127.0.0.1:8088）。目前无法连接该地址，请确认 Sivra 正在运行。";
    const FAIL_ZH_NOT_READY = "Sivra 服务未在1 分钟内就绪（http://127.0.0.1:8088）。请确认本机已启动 Sivra，且地址、端口正确；也可查看终端日志。";
    const FAIL_5XX = "Sivra did not become ready within 2 minutes (http://127.0.0.1:8088). The service responded but is not ready yet. Try again, or check the terminal logs.";

    const shapes = [
        { name: "a plain string", event: "Checking the runtime…", want: "Checking the runtime…" },
        { name: "{data}", event: { name: "desktop:status", data: "Starting the Sivra service…", sender: "" }, want: "Starting the Sivra service…" },
        { name: "{payload}", event: { payload: "正在检查运行环境…" }, want: "正在检查运行环境…" },
        { name: "{data: null, payload}", event: { data: null, payload: "from payload" }, want: "from payload" },
        { name: "neither: the event's JSON text", event: { other: 1 }, want: '{"other":1}' },
        { name: "a number as data", event: { data: 42 }, want: "42" },
    ];
    for (const { name, event, want } of shapes) {
        test(`shown from ${name}`, async () => {
            const t = await openStart();
            await t.deliver("desktop:status", event);
            assert.equal(await t.page.textContent("#status"), want);
            await t.close();
        });
    }

    // The host marks a failure; the look follows the mark whatever the wording, and a plain
    // string, which carries no mark, is shown in the normal look.
    const failed = (text) => ({ text, failed: true });
    const looks = [
        { name: "an English failure", data: failed(FAIL_EN), text: FAIL_EN, error: true },
        { name: "a Chinese failure", data: failed(FAIL_ZH), text: FAIL_ZH, error: true },
        { name: "a 5xx failure", data: failed(FAIL_5XX), text: FAIL_5XX, error: true },
        { name: "the Chinese not-ready failure", data: failed(FAIL_ZH_NOT_READY), text: FAIL_ZH_NOT_READY, error: true },
        { name: "a failure in no known wording", data: failed("database locked"), text: "database locked", error: true },
        { name: "a status marked as no failure", data: { text: FAIL_EN, failed: false }, text: FAIL_EN, error: false },
        { name: "a mark that is not true", data: { text: "Sivra is ready", failed: "yes" }, text: "Sivra is ready", error: false },
        { name: "a plain string", data: "Sivra is ready", text: "Sivra is ready", error: false },
        { name: "a plain string in failure words", data: FAIL_EN, text: FAIL_EN, error: false },
        { name: "a plain Chinese string", data: "Sivra 已就绪", text: "Sivra 已就绪", error: false },
    ];
    for (const { name, data, text, error } of looks) {
        test(`${name} turns the error look ${error ? "on" : "off"}`, async () => {
            const t = await openStart();
            // Start from the opposite look, so that either answer is a change.
            await t.sendEvent("desktop:status", error ? "Sivra is ready" : failed(FAIL_EN));
            await t.sendEvent("desktop:status", data);
            const look = await t.page.evaluate(() => ({
                error: document.getElementById("loading-panel").classList.contains("is-error"),
                status: document.getElementById("status").textContent,
            }));
            assert.deepEqual(look, { error, status: text });
            assert.equal(await t.page.isVisible("#loading-hint"), !error);
            assert.equal(await t.page.isVisible(".loading-bar"), !error);
            const colour = await t.page.$eval("#status", (e) => getComputedStyle(e).color);
            assert.equal(colour, error ? "rgb(153, 27, 27)" : "rgb(75, 85, 99)");
            await t.close();
        });
    }

    test("the settings view shows them too", async () => {
        const t = await openStart({ query: "?settings=1" });
        await t.sendEvent("desktop:status", "Sivra is ready");
        assert.equal(await t.page.textContent("#status"), "Sivra is ready");
        await t.close();
    });

    // The boot may fail before the page listens; the failure it then asks for is shown as one.
    test("a boot failure sent before the page listened is shown in the error look", async () => {
        const failure = "Port 8088 on 127.0.0.1 is already in use by another program, so the Sivra service was not started.";
        const t = await openStart({
            host: hostWith(STORED, { "main.App.GetBootFailure": () => ({ result: failure }) }),
            waitFor: failure,
        });
        assert.equal(await t.page.textContent("#status"), failure);
        assert.equal(await t.page.evaluate(() => document.getElementById("loading-panel").classList.contains("is-error")), true);
        assert.equal((await t.calls("main.App.GetBootFailure")).length, 1);
        await t.close();
    });

    // A start that took over from an older shell is told the status of now at its start
    // ("Updating Sivra…"), not in the error look; a later status replaces it.
    test("a status the host gives at the start is shown instead of the wait text", async () => {
        const t = await openStart({
            host: hostWith(STORED, { "main.App.GetStatus": () => ({ result: "Updating Sivra…" }) }),
            waitFor: "Updating Sivra…",
        });
        assert.equal(await t.page.textContent("#status"), "Updating Sivra…");
        assert.equal(await t.page.evaluate(() => document.getElementById("loading-panel").classList.contains("is-error")), false);
        await t.sendEvent("desktop:status", "Starting the Sivra service…");
        assert.equal(await t.page.textContent("#status"), "Starting the Sivra service…");
        await t.close();
    });

    // Beyond the start page's usual look: after a failure the user may start the service again,
    // once per failure, or open the folder of the logs.
    test("the error look offers a restart, asked once, and the log folder", async () => {
        const t = await openStart({
            host: hostWith(STORED, {
                "main.App.RestartService": () => ({ result: null }),
                "main.App.OpenLogFolder": () => ({ result: null }),
            }),
        });
        const shown = () => Promise.all([t.page.isVisible("#restart-service"), t.page.isVisible("#open-log-folder")]);
        assert.deepEqual(await shown(), [false, false]);
        await t.sendEvent("desktop:status", failed("The Sivra service stopped (signal 9)."));
        assert.deepEqual(await shown(), [true, true]);

        await t.page.click("#open-log-folder");
        await t.waitForPosted({ kind: "call", name: "main.App.OpenLogFolder" });
        await t.page.click("#restart-service");
        await t.waitForPosted({ kind: "call", name: "main.App.RestartService" });
        assert.equal(await t.page.isDisabled("#restart-service"), true);
        await t.page.click("#restart-service", { force: true });
        assert.equal((await t.calls("main.App.RestartService")).length, 1);

        // The restart's first status brings the usual look back; the next failure offers it again.
        await t.sendEvent("desktop:status", "Checking the runtime…");
        assert.deepEqual(await shown(), [false, false]);
        await t.sendEvent("desktop:status", failed("The Sivra service stopped (exit status 1)."));
        await t.page.click("#restart-service");
        await t.waitForPosted({ kind: "call", name: "main.App.RestartService" }, 2);
        assert.equal((await t.calls("main.App.RestartService")).length, 2);
        assert.equal((await t.calls("main.App.OpenLogFolder")).length, 1);
        await t.close();
    });

    // A failure that a restart cannot mend (no package, a data home refused) offers only the log
    // folder; the next failure that a restart can help offers it again.
    test("a failure marked as beyond a restart offers no restart", async () => {
        const t = await openStart({ host: hostWith(STORED, {}) });
        const shown = () => Promise.all([t.page.isVisible("#restart-service"), t.page.isVisible("#open-log-folder")]);
        await t.sendEvent("desktop:status", { text: "Sivra could not find its bundled runtime.", failed: true, restart: false });
        assert.deepEqual(await shown(), [false, true]);
        await t.sendEvent("desktop:status", { text: "The Sivra service stopped (signal 9).", failed: true, restart: true });
        assert.deepEqual(await shown(), [true, true]);
        await t.close();
    });

    test("a failure asked for after it was sent offers a restart only where the host says it helps", async () => {
        for (const restart of [false, true]) {
            const failure = "Sivra could not find its bundled runtime.";
            const t = await openStart({
                host: hostWith(STORED, {
                    "main.App.GetBootFailure": () => ({ result: failure }),
                    "main.App.GetBootFailureRestart": () => ({ result: restart }),
                }),
                waitFor: failure,
            });
            await t.waitForPosted({ kind: "call", name: "main.App.GetBootFailureRestart" });
            await t.page.waitForFunction((shown) => !document.getElementById("restart-service").classList.contains("hidden") === shown, restart);
            assert.equal(await t.page.isVisible("#restart-service"), restart);
            assert.equal(await t.page.isVisible("#open-log-folder"), true);
            await t.close();
        }
    });

    test("a status that comes while the failure is asked for wins, and a boot still running shows nothing", async () => {
        const held = deferred();
        const t = await openStart({ host: hostWith(STORED, { "main.App.GetBootFailure": () => held.promise }) });
        await t.waitForPosted({ kind: "call", name: "main.App.GetBootFailure" });
        await t.sendEvent("desktop:status", "Sivra is ready");
        held.resolve({ result: "an older failure" });
        await new Promise((resolve) => setTimeout(resolve, 200));
        assert.equal(await t.page.textContent("#status"), "Sivra is ready");
        await t.close();

        const running = await openStart({ host: hostWith(STORED, { "main.App.GetBootFailure": () => ({ result: null }) }) });
        await running.waitForPosted({ kind: "call", name: "main.App.GetBootFailure" });
        await new Promise((resolve) => setTimeout(resolve, 200));
        assert.equal(await running.page.textContent("#status"), EN.statusWait);
        assert.equal(await running.page.evaluate(() => document.getElementById("loading-panel").classList.contains("is-error")), false);
        await running.close();
    });

    test("events sent before the settings were read are not shown", async () => {
        const held = deferred();
        const t = await openStart({ host: { "main.App.GetSettingsStatus": () => held.promise }, waitFor: null });
        await t.waitForPosted({ kind: "call", name: "main.App.GetSettingsStatus" });
        await t.sendEvent("desktop:status", "too early");
        assert.equal(await t.page.textContent("#status"), ZH.statusWait);
        held.resolve({ result: STORED });
        await waitForText(t, "status", EN.statusWait);
        assert.equal(await t.page.textContent("#status"), EN.statusWait);
        await t.sendEvent("desktop:status", "Checking the runtime…");
        assert.equal(await t.page.textContent("#status"), "Checking the runtime…");
        await t.close();
    });

    test("when the settings can't be read, the markup stays, no event is shown and the settings view stays closed", async () => {
        const t = await openStart({
            query: "?settings=1",
            host: { "main.App.GetSettingsStatus": () => ({ error: "read autostart status: no session bus" }) },
            waitFor: null,
        });
        await t.waitForPosted({ kind: "call", name: "main.App.GetSettingsStatus" });
        await t.sendEvent("desktop:status", "Sivra is ready");
        assert.equal(await t.page.textContent("#status"), ZH.statusWait);
        assert.equal(await t.page.textContent("#title"), ZH.title);
        assert.equal(await t.page.isVisible("#loading-panel"), true);
        assert.equal(await t.page.isVisible("#settings-panel"), false);
        // The window controls still work: close in the settings window still hides it.
        await t.page.click("#ctrl-win [data-action=close]");
        await t.waitForPosted({ kind: "call", name: "main.App.HideSettings" });
        assert.deepEqual(t.pageErrors, []);
        await t.close();
    });
});

describe("unpacking progress", () => {
    // What the bar shows: determinate or endless, its value for assistive technology, the
    // fill's width in per cent of the bar and the percentage beside it.
    async function bar(t) {
        return t.page.evaluate(() => {
            const e = document.querySelector(".loading-bar");
            const fill = e.querySelector(".loading-bar-fill");
            const percent = document.getElementById("progress-percent");
            return {
                determinate: e.classList.contains("is-determinate"),
                hidden: e.getAttribute("aria-hidden"),
                now: e.getAttribute("aria-valuenow"),
                min: e.getAttribute("aria-valuemin"),
                max: e.getAttribute("aria-valuemax"),
                fill: Math.round((100 * fill.getBoundingClientRect().width) / e.getBoundingClientRect().width),
                percent: percent.classList.contains("hidden") ? null : percent.textContent,
                animated: getComputedStyle(fill).animationName !== "none",
            };
        });
    }
    const endless = { determinate: false, hidden: "true", now: null, min: null, max: null, fill: 36, percent: null, animated: true };
    const at = (p) => ({ determinate: true, hidden: null, now: String(p), min: "0", max: "100", fill: p, percent: `${p}%`, animated: false });
    const progress = (entriesDone, entriesTotal, bytesDone, bytesTotal) => ({ entriesDone, entriesTotal, bytesDone, bytesTotal });

    test("the bar is endless until the host says how far it is", async () => {
        const t = await openStart();
        assert.deepEqual(await bar(t), endless);
        await t.close();
    });

    const cases = [
        { name: "none done", data: progress(0, 46000, 0, 215e6), want: 0 },
        { name: "by bytes, not by entries", data: progress(40000, 46000, 43e6, 215e6), want: 20 },
        { name: "rounded down, so 100 only when all is done", data: progress(46000, 46000, 214999999, 215e6), want: 99 },
        { name: "all done", data: progress(46000, 46000, 215e6, 215e6), want: 100 },
        { name: "by entries when there are no bytes", data: progress(3, 4, 0, 0), want: 75 },
        { name: "nothing to count", data: progress(0, 0, 0, 0), want: 0 },
    ];
    for (const { name, data, want } of cases) {
        test(`${name}: ${want}%`, async () => {
            const t = await openStart();
            await t.sendEvent("desktop:status", "First launch: unpacking the bundled runtime…");
            await t.sendEvent("desktop:progress", data);
            await t.page.waitForFunction(() => !document.querySelector(".loading-bar-fill").getAnimations().some((a) => a.playState === "running"));
            assert.deepEqual(await bar(t), at(want));
            assert.equal(await t.page.textContent("#status"), "First launch: unpacking the bundled runtime…");
            await t.close();
        });
    }

    test("it fills as reports come, the status line stays, and the next status makes it endless again", async () => {
        const t = await openStart();
        await t.sendEvent("desktop:status", "Updating the bundled runtime…");
        for (const done of [10, 55, 100]) {
            await t.sendEvent("desktop:progress", progress(done, 100, done * 1000, 100000));
            await t.page.waitForFunction(() => !document.querySelector(".loading-bar-fill").getAnimations().some((a) => a.playState === "running"));
            assert.deepEqual(await bar(t), at(done));
            assert.equal(await t.page.textContent("#status"), "Updating the bundled runtime…");
        }
        await t.sendEvent("desktop:status", "Starting the Sivra service…");
        assert.deepEqual(await bar(t), endless);
        await t.close();
    });

    test("a failure hides the bar and its percentage", async () => {
        const t = await openStart();
        await t.sendEvent("desktop:progress", progress(1, 2, 1, 2));
        await t.sendEvent("desktop:status", { text: "zip: checksum error", failed: true });
        assert.equal(await t.page.isVisible(".loading-bar"), false);
        assert.equal(await t.page.isVisible("#progress-percent"), false);
        await t.close();
    });

    test("the settings view takes no progress", async () => {
        const t = await openStart({ query: "?settings=1" });
        await t.sendEvent("desktop:progress", progress(1, 2, 1, 2));
        assert.equal(await t.page.evaluate(() => document.querySelector(".loading-bar").classList.contains("is-determinate")), false);
        await t.close();
    });
});

describe("the mascot", () => {
    test("starts on the typing pose and alternates strictly over five clicks", async () => {
        const t = await openStart();
        const seen = [await t.page.getAttribute("#mascot", "src")];
        for (let i = 0; i < 5; i++) {
            await t.page.click("#mascot");
            seen.push(await t.page.getAttribute("#mascot", "src"));
        }
        assert.deepEqual(seen, [TYPE, PEEK, TYPE, PEEK, TYPE, PEEK]);
        await t.close();
    });

    test("draws again while it draws the shown image, taking floor(random × length)", async () => {
        // 0.1 and 0.49 pick the first entry, the one shown at start; 0.5 picks the second.
        // The first click then draws 0.7 (the shown second entry) and 0.2 (the first).
        const draws = [0.1, 0.49, 0.5, 0.7, 0.2];
        const t = await openStart({
            init: [(draws) => { window.__draws = 0; Math.random = () => draws[window.__draws++]; }, draws],
        });
        assert.equal(await t.page.getAttribute("#mascot", "src"), TYPE);
        assert.equal(await t.page.evaluate(() => window.__draws), 3);
        await t.page.click("#mascot");
        assert.equal(await t.page.getAttribute("#mascot", "src"), PEEK);
        assert.equal(await t.page.evaluate(() => window.__draws), 5);
        await t.close();
    });
});

describe("window actions", () => {
    for (const action of ["minimise", "toggle-maximise", "close"]) {
        test(`${action} posts the emit message through the bridge`, async () => {
            const t = await openStart();
            await t.page.click(`#ctrl-win [data-action="${action}"]`);
            const emits = await t.waitForPosted({ kind: "emit" });
            const all = (await t.messages()).filter((m) => m.message.kind === "emit");
            assert.deepEqual(all, [{ via: "bridge", message: { kind: "emit", name: "desktop:" + action } }]);
            assert.equal(emits.length, 1);
            await t.close();
        });

        test(`${action} without a bridge goes through the module's emit, without data`, async () => {
            const t = await openStart({ bridge: false, userAgent: MAC_UA });
            await t.page.click(`#ctrl-mac [data-action="${action}"]`);
            await t.waitForPosted({ kind: "emit" });
            const all = (await t.messages()).filter((m) => m.message.kind === "emit");
            assert.deepEqual(all, [{ via: "module", message: { kind: "emit", name: "desktop:" + action } }]);
            await t.close();
        });
    }

    test("a click outside the controls sends nothing", async () => {
        const t = await openStart();
        await t.page.click("#loading-brand");
        await t.page.click("#window-chrome", { position: { x: 10, y: 10 } });
        assert.deepEqual(await t.posted({ kind: "emit" }), []);
        await t.close();
    });

    test("close in the settings view hides the settings window instead of emitting desktop:close", async () => {
        const t = await openStart({ query: "?settings=1", host: hostWith(STORED, { "main.App.HideSettings": () => ({ error: "gone" }) }) });
        await t.page.click("#ctrl-win [data-action=close]");
        await t.waitForPosted({ kind: "call", name: "main.App.HideSettings" });
        assert.deepEqual(await t.posted({ kind: "emit" }), []);
        // Its failure is not shown.
        assert.equal(await t.page.isVisible("#settings-status"), false);
        await t.close();
    });
});

describe("settings buttons", () => {
    for (const [button, method] of [["show-main", "main.App.ShowMain"], ["quit", "main.App.Quit"]]) {
        test(`${button} calls ${method} and a failure is not shown`, async () => {
            const t = await openStart({ query: "?settings=1", host: hostWith(STORED, { [method]: () => ({ error: "nope" }) }) });
            await t.page.click("#" + button);
            const calls = await t.waitForPosted({ kind: "call", name: method });
            assert.deepEqual(calls[0].args, []);
            // A second call after the failed one proves the failure was handled before we look.
            await t.page.click("#" + button);
            await t.waitForPosted({ kind: "call", name: method }, 2);
            assert.equal(await t.page.isVisible("#settings-status"), false);
            assert.deepEqual(t.pageErrors, []);
            await t.close();
        });
    }
});

describe("saving", () => {
    const BEFORE = { locale: "zh", autostart: false, minimizeToTray: true, preventSleep: false, port: 9123, extra: "kept" };

    function waitForSwitches(t, want) {
        return t.page.waitForFunction((want) => {
            const s = {
                locale: document.getElementById("locale").value,
                autostart: document.getElementById("autostart").checked,
                tray: document.getElementById("tray").checked,
                sleep: document.getElementById("sleep").checked,
            };
            return Object.entries(want).every(([k, v]) => s[k] === v);
        }, want);
    }

    test("sends the whole record read just before, with the user's four values over it, and applies what was saved", async () => {
        // The host reports start at login on although the page asked for it off: the page follows the host.
        const saved = { ...BEFORE, locale: "en", autostart: true, preventSleep: true };
        const t = await openStart({
            query: "?settings=1", settings: BEFORE,
            host: hostWith(BEFORE, { "main.App.SaveSettings": () => ({ result: saved }) }),
        });
        assert.equal(await t.page.getAttribute("html", "lang"), "zh");
        await t.page.selectOption("#locale", "en");
        const [first] = await t.waitForPosted({ kind: "call", name: "main.App.SaveSettings" });
        assert.deepEqual(first.args, [{ ...BEFORE, locale: "en" }]);
        await waitForText(t, "title", EN.title);
        assert.equal(await t.page.getAttribute("html", "lang"), "en");
        assert.deepEqual(await switches(t), { locale: "en", autostart: true, tray: true, sleep: true });
        assert.equal(await t.page.isVisible("#settings-status"), false);

        // Every save reads the settings first: one call at start, one per save.
        const names = (await t.posted({ kind: "call" })).map((m) => m.name);
        assert.deepEqual(names, ["main.App.GetSettingsStatus", "main.App.GetSettingsStatus", "main.App.SaveSettings"]);
        await t.close();
    });

    test("each switch goes into the record under its own key", async () => {
        const t = await openStart({
            query: "?settings=1", settings: BEFORE,
            host: hostWith(BEFORE, { "main.App.SaveSettings": ([record]) => ({ result: record }) }),
        });
        const keys = [["#autostart", "autostart"], ["#tray", "minimizeToTray"], ["#sleep", "preventSleep"]];
        for (let i = 0; i < keys.length; i++) {
            const [selector] = keys[i];
            await t.page.click(`label.switch:has(${selector})`);
            await t.waitForPosted({ kind: "call", name: "main.App.SaveSettings" }, i + 1);
        }
        const records = (await t.calls("main.App.SaveSettings")).map((m) => m.args[0]);
        // The host keeps giving BEFORE, so each record carries the switches as the page shows them.
        assert.deepEqual(records, [
            { ...BEFORE, autostart: true },
            { ...BEFORE, autostart: true, minimizeToTray: false },
            { ...BEFORE, autostart: true, minimizeToTray: false, preventSleep: true },
        ]);
        await t.close();
    });

    test("a failed save shows the error and puts start at login and sleep back; language and tray keep the user's choice", async () => {
        const message = "prevent sleep on Linux: no inhibitor could be taken";
        let fail = true;
        const t = await openStart({
            query: "?settings=1", settings: BEFORE,
            host: hostWith(BEFORE, {
                "main.App.SaveSettings": ([record]) => (fail ? { error: message } : { result: record }),
            }),
        });
        // Change language and tray first (saved fine), then sleep and start at login (refused).
        fail = false;
        await t.page.selectOption("#locale", "en");
        await t.waitForPosted({ kind: "call", name: "main.App.SaveSettings" }, 1);
        await t.page.click("label.switch:has(#tray)");
        await t.waitForPosted({ kind: "call", name: "main.App.SaveSettings" }, 2);
        await waitForSwitches(t, { locale: "en", tray: false });
        fail = true;
        await t.page.click("label.switch:has(#autostart)");
        await t.page.waitForSelector("#settings-status", { state: "visible" });
        assert.equal(await t.page.textContent("#settings-status"), "RuntimeError: " + message);
        await waitForSwitches(t, { autostart: false });
        await t.page.click("label.switch:has(#sleep)");
        await t.waitForPosted({ kind: "call", name: "main.App.SaveSettings" }, 4);
        await waitForSwitches(t, { sleep: false });
        assert.deepEqual(await switches(t), { locale: "en", autostart: false, tray: false, sleep: false });
        assert.equal(await t.page.textContent("#settings-status"), "RuntimeError: " + message);

        // The next successful save hides the error line again.
        fail = false;
        await t.page.click("label.switch:has(#sleep)");
        await t.page.waitForSelector("#settings-status", { state: "hidden" });
        assert.deepEqual(await switches(t), { locale: "en", autostart: false, tray: false, sleep: true });
        await t.close();
    });

    test("a failed read before the save shows the error and leaves the switches as the user set them", async () => {
        let reads = 0;
        const t = await openStart({
            query: "?settings=1", settings: BEFORE,
            host: {
                "main.App.GetSettingsStatus": () => (++reads === 1 ? { result: BEFORE } : { error: "read autostart status: gone" }),
                "main.App.SaveSettings": ([record]) => ({ result: record }),
            },
        });
        await t.page.click("label.switch:has(#sleep)");
        await t.page.waitForSelector("#settings-status", { state: "visible" });
        assert.equal(await t.page.textContent("#settings-status"), "RuntimeError: read autostart status: gone");
        assert.deepEqual(await switches(t), { locale: "zh", autostart: false, tray: true, sleep: true });
        assert.deepEqual(await t.calls("main.App.SaveSettings"), []);
        await t.close();
    });

    test("overlapping saves are applied in the order they complete", async () => {
        const answers = [];
        const t = await openStart({
            query: "?settings=1", settings: BEFORE,
            host: hostWith(BEFORE, {
                "main.App.SaveSettings": ([record]) => {
                    const d = deferred();
                    answers.push({ record, answer: d.resolve });
                    return d.promise;
                },
            }),
        });
        await t.page.click("label.switch:has(#autostart)");
        await t.waitForPosted({ kind: "call", name: "main.App.SaveSettings" }, 1);
        await t.page.click("label.switch:has(#sleep)");
        await t.waitForPosted({ kind: "call", name: "main.App.SaveSettings" }, 2);
        // The second completes first; then the first, which knew nothing of sleep, has the last word.
        answers[1].answer({ result: answers[1].record });
        await waitForSwitches(t, { autostart: true, sleep: true });
        answers[0].answer({ result: { ...answers[0].record, autostart: false } });
        await waitForSwitches(t, { autostart: false, sleep: false });
        await t.close();
    });
});
