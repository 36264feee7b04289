// The start page for keyboard and screen-reader users: what an accessibility engine (axe-core)
// finds, what the browser's accessibility tree says, the keyboard, the focus ring as drawn, and
// texts that are never cut off at the windows' sizes. See docs/accessibility.md.
//
// With SIVRA_PAGE_SCREENSHOTS set to a folder, the text-fit tests leave a screenshot of each case
// there, to look at.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFile, mkdir } from "node:fs/promises";
import { createRequire } from "node:module";
import { join } from "node:path";

import { launchBrowser, openPage, deferred, ASSET_ORIGIN } from "./harness.mjs";
import { decodePng, contrastChange } from "./pixels.mjs";

const MAC_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";

// The windows' sizes, as the desktop creates them (mainWindowOptions, settingsWindowOptions).
const MAIN_WINDOW = { width: 1200, height: 800 };
const SETTINGS_WINDOW = { width: 400, height: 484 };

const axeSource = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// Colour-contrast findings that the palette itself causes, by element: the light hint text
// (#9ca3af on white, 2.5:1) and the primary buttons (white on #e85d75, 3.35:1). Any other finding
// fails, a contrast finding on any other element included.
const PALETTE_CONTRAST = new Set(["#loading-hint", "#subtitle", "#h-lang", "#h-auto", "#h-tray", "#h-sleep", "#show-main",
                                    "#restart-service"]);

// A server that ended before it was ready, with as many of its last error lines as the host
// keeps (ten), each as long as it keeps them (200 bytes, "…" marking the cut).
const SERVER_LAST_WORDS = (head) =>
    [head, ...Array.from({ length: 10 }, (_, i) => `[E ${i}] ` + "x".repeat(189) + "…")].join("\n");

// The host's longest texts. Status lines of the loading view come from the desktop's text
// catalogue with its widest values filled in; save failures are shown in the
// settings view as "RuntimeError: <message>", the message composed by the host from system errors.
const STATUS_TEXTS = {
    en: [
        "Sivra did not become ready within 10 minutes (http://127.0.0.1:65535). The service responded but is not ready yet. Try again, or open the log folder to see what it wrote.",
        "Sivra did not become ready within 10 minutes (http://127.0.0.1:65535). Could not connect — make sure Sivra is running.",
        "Sivra did not become ready within 10 minutes (http://127.0.0.1:65535). Make sure Sivra is running at this address, or open the log folder to see what happened.",
        "Database backup failed before upgrade; the current version was preserved",
        "Desktop update 1.123.4567-beta.12 found. Backing up the database…",
        "Port 65535 on 127.0.0.1 is already in use by another program, so the Sivra service was not started. Choose another port with the \"port\" setting in /home/a-rather-long-user-name/.sivra/desktop-settings.json, then start Sivra again.",
        "The Sivra service ended before it was ready (exit status 255): port 65535 on 127.0.0.1 is in use by another program. Choose another port with the \"port\" setting in /home/a-rather-long-user-name/.sivra/desktop-settings.json, then start Sivra again.",
        SERVER_LAST_WORDS("The Sivra service ended before it was ready (exit status 255).\nIts last error output (all of its output is in /home/a-rather-long-user-name/.sivra/server.log):"),
    ],
    zh: [
        "Sivra 服务未在10 分钟内就绪（http://127.0.0.1:65535）。服务已响应但尚未就绪，请稍后再试，或打开日志文件夹查看它的输出。",
        "Sivra 服务未在10 分钟内就绪（http://127.0.0.1:65535）。目前无法连接该地址，请确认 Sivra 正在运行。",
        "Sivra 服务未在10 分钟内就绪（http://127.0.0.1:65535）。请确认本机已启动 Sivra，且地址、端口正确；也可打开日志文件夹查看详情。",
        "升级前数据库备份失败，已保留当前版本",
        "发现客户端新版 1.123.4567-beta.12，正在备份数据库…",
        "127.0.0.1 上的端口 65535 已被其他程序占用，未启动 Sivra 服务。请在 /home/a-rather-long-user-name/.sivra/desktop-settings.json 中用 \"port\" 设置换一个端口，然后重新启动 Sivra。",
        "Sivra 服务在就绪前已退出（退出码 255）：127.0.0.1 上的端口 65535 已被其他程序占用。请在 /home/a-rather-long-user-name/.sivra/desktop-settings.json 中用 \"port\" 设置换一个端口，然后重新启动 Sivra。",
        SERVER_LAST_WORDS("Sivra 服务在就绪前已退出（退出码 255）。\n服务最后的错误输出（全部输出见 /home/a-rather-long-user-name/.sivra/server.log）："),
    ],
};
const SAVE_FAILURES = [
    "prevent sleep on Linux: screen saver: org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.ScreenSaver was not provided by any .service files; login1: org.freedesktop.DBus.Error.InteractiveAuthorizationRequired: Interactive authentication required.",
    "rename /home/a-rather-long-user-name/.sivra/desktop-settings.json.tmp-4f1c2a9e /home/a-rather-long-user-name/.sivra/desktop-settings.json: Permission denied",
    "enable autostart: open /home/a-rather-long-user-name/.config/autostart/sivra-desktop.desktop: No space left on device",
];
// What the settings view may show as its error line in each language: the save failures, and the
// catalogue's longest texts as an error as well.
const SETTINGS_ERRORS = {
    en: [...SAVE_FAILURES, STATUS_TEXTS.en[0], STATUS_TEXTS.en[6]].map((m) => "RuntimeError: " + m),
    zh: [...SAVE_FAILURES, STATUS_TEXTS.zh[2], STATUS_TEXTS.zh[6]].map((m) => "RuntimeError: " + m),
};

// The status line once the settings are read and the copy applied.
const STATUS_WAIT = { en: "Starting, please wait…", zh: "正在启动，请稍候…" };

const STORED = { locale: "en", autostart: false, minimizeToTray: true, preventSleep: false, port: 8088 };

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

function host(settings, more = {}) {
    return {
        "main.App.GetSettingsStatus": () => ({ result: structuredClone(settings) }),
        "main.App.SaveSettings": ([record]) => ({ result: record }),
        "main.App.HideSettings": () => ({ result: null }),
        "main.App.ShowMain": () => ({ result: null }),
        "main.App.Quit": () => ({ result: null }),
        ...more,
    };
}

// Opens a view at its window's size once the settings are read and the texts applied.
async function openView({ view = "settings", locale = "en", zoom = 1, userAgent, more, settings } = {}) {
    const settingsView = view === "settings";
    const t = await openPage(browser, {
        url: `${ASSET_ORIGIN}/${settingsView ? "?settings=1" : ""}`,
        viewport: settingsView ? SETTINGS_WINDOW : MAIN_WINDOW,
        zoom,
        userAgent,
        host: host(settings || { ...STORED, locale }, more),
        // One mascot pose, so that screenshots of the loading view do not change from run to run.
        init: () => { Math.random = () => 0.75; },
    });
    await t.page.waitForFunction((text) => document.getElementById("status").textContent === text, STATUS_WAIT[locale]);
    if (settingsView) await t.page.waitForSelector("#settings-panel", { state: "visible" });
    return t;
}

// Makes the next saves fail with `text` and makes one, by a click on the sleep switch.
async function showSaveFailure(t, state, text) {
    state.failure = text;
    await t.page.click("label.switch:has(#sleep)");
    await t.page.waitForFunction((text) => {
        const line = document.getElementById("settings-status");
        return !line.classList.contains("hidden") && line.textContent === text;
    }, "RuntimeError: " + text);
}

function failingSaves(state) {
    return { "main.App.SaveSettings": ([record]) => (state.failure ? { error: state.failure } : { result: record }) };
}

async function axeViolations(t) {
    await t.page.addScriptTag({ content: axeSource });
    const results = await t.page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
    const found = [];
    for (const violation of results.violations) {
        for (const node of violation.nodes) {
            const target = node.target.join(" ");
            if (violation.id === "color-contrast" && PALETTE_CONTRAST.has(target)) continue;
            found.push(`${violation.id}: ${target}: ${node.failureSummary}`);
        }
    }
    return found;
}

describe("axe-core finds nothing beyond the palette's known contrast", () => {
    const cases = [];
    for (const locale of ["en", "zh"]) {
        cases.push({ view: "loading", locale, error: false });
        cases.push({ view: "loading", locale, error: true });
        cases.push({ view: "settings", locale, error: false });
        cases.push({ view: "settings", locale, error: true });
    }
    cases.push({ view: "loading", locale: "en", error: false, userAgent: MAC_UA });
    cases.push({ view: "settings", locale: "zh", error: true, userAgent: MAC_UA });
    for (const { view, locale, error, userAgent } of cases) {
        test(`${view} view, ${locale}${error ? ", with an error" : ""}${userAgent ? ", Mac controls" : ""}`, async () => {
            const state = {};
            const t = await openView({ view, locale, userAgent, more: failingSaves(state) });
            if (error && view === "loading") {
                await t.sendEvent("desktop:status", { text: STATUS_TEXTS[locale][1], failed: true });
                await t.page.waitForSelector("#loading-panel.is-error");
            }
            if (error && view === "settings") await showSaveFailure(t, state, SAVE_FAILURES[0]);
            assert.deepEqual(await axeViolations(t), []);
            assert.deepEqual(t.pageErrors, []);
            await t.close();
        });
    }

    for (const locale of ["en", "zh"]) {
        test(`loading view, ${locale}, with the unpacking progress`, async () => {
            const t = await openView({ view: "loading", locale });
            await t.sendEvent("desktop:status", STATUS_TEXTS[locale][0]);
            await t.sendEvent("desktop:progress", { entriesDone: 10, entriesTotal: 40, bytesDone: 42, bytesTotal: 100 });
            await t.page.waitForSelector(".loading-bar.is-determinate");
            assert.deepEqual(await axeViolations(t), []);
            assert.deepEqual(t.pageErrors, []);
            await t.close();
        });
    }

    test("before the settings are read (the markup alone)", async () => {
        const held = deferred();
        const t = await openPage(browser, { url: `${ASSET_ORIGIN}/?settings=1`, viewport: SETTINGS_WINDOW, host: { "main.App.GetSettingsStatus": () => held.promise } });
        await t.waitForPosted({ kind: "call", name: "main.App.GetSettingsStatus" });
        assert.deepEqual(await axeViolations(t), []);
        held.resolve({ result: STORED });
        await t.close();
    });
});

// The browser's accessibility tree: the nodes a screen reader is given, with role, name,
// description, checked state and a progress bar's value and range.
async function accessibilityTree(t) {
    const cdp = await t.context.newCDPSession(t.page);
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    await cdp.detach();
    // In the page's order: depth first from the root.
    const byId = new Map(nodes.map((n) => [n.nodeId, n]));
    const ordered = [];
    const visit = (n) => {
        ordered.push(n);
        for (const id of n.childIds || []) if (byId.has(id)) visit(byId.get(id));
    };
    visit(nodes.find((n) => !n.parentId));
    return ordered.filter((n) => !n.ignored).map((n) => {
        const node = { role: n.role && n.role.value, name: n.name ? n.name.value : "" };
        if (n.description && n.description.value) node.description = n.description.value;
        const checked = (n.properties || []).find((p) => p.name === "checked");
        if (checked) node.checked = checked.value.value;
        const live = (n.properties || []).find((p) => p.name === "live");
        if (live) node.live = live.value.value;
        if (node.role === "progressbar") {
            if (n.value) node.valuenow = Number(n.value.value);
            for (const name of ["valuemin", "valuemax"]) {
                const range = (n.properties || []).find((p) => p.name === name);
                if (range) node[name] = Number(range.value.value);
            }
        }
        return node;
    });
}

function controlsOf(tree) {
    return tree.filter((n) => ["switch", "checkbox", "combobox", "button"].includes(n.role));
}

describe("what a screen reader is given", () => {
    const copy = {
        en: {
            lang: ["Language", "Choose your preferred language"],
            auto: ["Launch at login", "Start automatically after you sign in"],
            tray: ["Minimize to tray", "Hide the window on minimize and keep Sivra in the tray"],
            sleep: ["Prevent system sleep", "Keeps the system awake while Sivra is running"],
            close: "Close", show: "Show Sivra", quit: "Quit",
        },
        zh: {
            lang: ["语言", "选择偏好语言 / Choose your preferred language"],
            auto: ["开机启动", "登录系统后自动启动"],
            tray: ["最小化到托盘", "点击最小化时隐藏窗口并保留在系统托盘"],
            sleep: ["防止系统休眠", "应用运行期间阻止系统自动休眠"],
            close: "关闭", show: "显示 Sivra", quit: "退出",
        },
    };
    for (const locale of ["en", "zh"]) {
        test(`the settings view's controls in ${locale}: names, their hints as descriptions, switches with their state`, async () => {
            const t = await openView({ locale, settings: { ...STORED, locale, autostart: true, minimizeToTray: false } });
            const c = copy[locale];
            assert.deepEqual(controlsOf(await accessibilityTree(t)), [
                { role: "button", name: c.close },
                { role: "combobox", name: c.lang[0], description: c.lang[1] },
                { role: "switch", name: c.auto[0], description: c.auto[1], checked: "true" },
                { role: "switch", name: c.tray[0], description: c.tray[1], checked: "false" },
                { role: "switch", name: c.sleep[0], description: c.sleep[1], checked: "false" },
                { role: "button", name: c.show },
                { role: "button", name: c.quit },
            ]);
            assert.equal(await t.page.getAttribute("html", "lang"), locale);
            await t.close();
        });
    }

    test("a switch's state stays true as Space, a save and a refused save change it", async () => {
        const state = {};
        const t = await openView({ more: failingSaves(state) });
        const sleepState = async () => (await accessibilityTree(t)).find((n) => n.role === "switch" && n.name === "Prevent system sleep").checked;
        const press = (key, saves) => async () => {
            await t.page.keyboard.press(key);
            await t.waitForPosted({ kind: "call", name: "main.App.SaveSettings" }, saves);
            await t.page.waitForFunction(() => document.getElementById("settings-status").classList.contains("hidden"));
        };
        await tabTo(t, "sleep");
        const steps = [
            { name: "at start", act: async () => {}, want: "false" },
            { name: "after Space", act: press("Space", 1), want: "true" },
            { name: "after Enter", act: press("Enter", 2), want: "false" },
            // The click turns sleep on; the refused save puts it back as the host has it, off.
            { name: "after a refused save", act: () => showSaveFailure(t, state, "no inhibitor"), want: "false" },
        ];
        for (const { name, act, want } of steps) {
            await act();
            assert.equal(await sleepState(), want, name);
            assert.equal(String(await t.page.isChecked("#sleep")), want, name);
        }
        await t.close();
    });

    test("one main region in each view, a polite status line, and the error line an alert", async () => {
        const loading = await openView({ view: "loading" });
        const loadingTree = await accessibilityTree(loading);
        assert.deepEqual(loadingTree.filter((n) => n.role === "main").length, 1);
        assert.deepEqual(loadingTree.filter((n) => n.role === "status"), [{ role: "status", name: "", live: "polite" }]);
        assert.deepEqual(loadingTree.filter((n) => n.role === "heading").map((n) => n.name), ["Sivra"]);
        await loading.close();

        const state = {};
        const t = await openView({ more: failingSaves(state) });
        const mainRegion = await t.page.evaluate(() => {
            const mains = [...document.querySelectorAll('main, [role="main"]')].filter((e) => e.getClientRects().length > 0);
            return mains.map((m) => ["title", "locale", "autostart", "tray", "sleep", "show-main", "quit", "settings-status"].every((id) => m.contains(document.getElementById(id))));
        });
        assert.deepEqual(mainRegion, [true]);
        await showSaveFailure(t, state, "no inhibitor");
        const tree = await accessibilityTree(t);
        assert.deepEqual(tree.filter((n) => n.role === "main").length, 1);
        assert.deepEqual(tree.filter((n) => n.role === "alert").map((n) => n.live), ["assertive"]);
        assert.deepEqual(tree.filter((n) => n.role === "heading").map((n) => n.name), ["Sivra Settings"]);
        await t.close();
    });

    test("the unpacking progress is a progress bar named by the status line, with its value", async () => {
        const t = await openView({ view: "loading" });
        const bars = async () => (await accessibilityTree(t)).filter((n) => n.role === "progressbar");
        assert.deepEqual(await bars(), []);  // the endless bar says nothing
        await t.sendEvent("desktop:status", "First launch: unpacking the bundled runtime…");
        await t.sendEvent("desktop:progress", { entriesDone: 10, entriesTotal: 40, bytesDone: 42, bytesTotal: 100 });
        await t.page.waitForSelector(".loading-bar.is-determinate");
        const [bar, ...more] = await bars();
        assert.deepEqual(more, []);
        assert.equal(bar.name, "First launch: unpacking the bundled runtime…");
        assert.equal(bar.valuenow, 42);
        assert.equal(bar.valuemin, 0);
        assert.equal(bar.valuemax, 100);
        await t.close();
    });

    test("a status update is announced through the live region", async () => {
        const t = await openView({ view: "loading" });
        await t.sendEvent("desktop:status", "Checking the runtime…");
        const status = await t.page.evaluate(() => {
            const e = document.getElementById("status");
            return { role: e.getAttribute("role"), text: e.textContent, hidden: e.closest("[aria-hidden=true]") !== null };
        });
        assert.deepEqual(status, { role: "status", text: "Checking the runtime…", hidden: false });
        await t.close();
    });
});

// What has focus, named as the test reads it.
function focused(t) {
    return t.page.evaluate(() => {
        const e = document.activeElement;
        if (!e || e === document.body) return "body";
        const action = e.getAttribute("data-action");
        return action ? `${e.closest(".window-controls").id}:${action}` : e.id;
    });
}

async function tabTo(t, name) {
    for (let i = 0; i < 12; i++) {
        await t.page.keyboard.press("Tab");
        if (await focused(t) === name) return;
    }
    throw new Error(`Tab never reached ${name}`);
}

describe("the keyboard in the settings view", () => {
    for (const [chrome, userAgent] of [["windows", undefined], ["mac", MAC_UA]]) {
        test(`Tab and Shift+Tab go through the controls in order (${chrome} controls)`, async () => {
            const t = await openView({ userAgent });
            const order = [`ctrl-${chrome === "mac" ? "mac" : "win"}:close`, "locale", "autostart", "tray", "sleep", "show-main", "quit"];
            const forward = [];
            for (let i = 0; i < order.length; i++) {
                await t.page.keyboard.press("Tab");
                forward.push(await focused(t));
            }
            assert.deepEqual(forward, order);
            const back = [];
            for (let i = 1; i < order.length; i++) {
                await t.page.keyboard.press("Shift+Tab");
                back.push(await focused(t));
            }
            assert.deepEqual(back, order.slice(0, -1).reverse());
            await t.close();
        });
    }

    // Each press does its thing once: after the press, a click on another button makes a call of
    // its own, and once that call is seen any second call of the press would have been too.
    async function barrier(t, busy = "") {
        const [id, method] = busy === "main.App.Quit" ? ["show-main", "main.App.ShowMain"] : ["quit", "main.App.Quit"];
        const count = (await t.calls(method)).length;
        await t.page.evaluate((id) => document.getElementById(id).click(), id);
        await t.waitForPosted({ kind: "call", name: method }, count + 1);
    }

    for (const key of ["Space", "Enter"]) {
        for (const id of ["autostart", "tray", "sleep"]) {
            test(`${key} on the ${id} switch turns it over and saves once`, async () => {
                const t = await openView();
                await tabTo(t, id);
                const was = await t.page.isChecked("#" + id);
                await t.page.keyboard.press(key);
                const [save] = await t.waitForPosted({ kind: "call", name: "main.App.SaveSettings" });
                assert.equal(await t.page.isChecked("#" + id), !was);
                const field = { autostart: "autostart", tray: "minimizeToTray", sleep: "preventSleep" }[id];
                assert.equal(save.args[0][field], !was);
                await barrier(t);
                assert.equal((await t.calls("main.App.SaveSettings")).length, 1);
                // One read at start and one for the one save.
                assert.equal((await t.calls("main.App.GetSettingsStatus")).length, 2);
                await t.close();
            });
        }

        for (const [id, method] of [["show-main", "main.App.ShowMain"], ["quit", "main.App.Quit"], ["ctrl-win:close", "main.App.HideSettings"]]) {
            test(`${key} on ${id} calls ${method} once`, async () => {
                const t = await openView();
                await tabTo(t, id);
                await t.page.keyboard.press(key);
                await t.waitForPosted({ kind: "call", name: method });
                await t.page.keyboard.press(key);
                await t.waitForPosted({ kind: "call", name: method }, 2);
                await barrier(t, method);
                assert.equal((await t.calls(method)).length, 2);
                assert.deepEqual(await t.posted({ kind: "emit" }), []);
                await t.close();
            });
        }

        test(`${key} on the language list opens it; a choice in it saves once`, async () => {
            const t = await openView();
            await tabTo(t, "locale");
            await t.page.keyboard.press(key);
            assert.equal(await t.page.$eval("#locale", (e) => e.matches(":open")), true);
            assert.deepEqual(await t.calls("main.App.SaveSettings"), []);
            await t.page.keyboard.press("ArrowUp");
            await t.page.keyboard.press("Enter");
            const [save] = await t.waitForPosted({ kind: "call", name: "main.App.SaveSettings" });
            assert.equal(save.args[0].locale, "zh");
            await t.page.waitForFunction(() => document.documentElement.lang === "zh");
            assert.equal(await t.page.$eval("#locale", (e) => e.matches(":open")), false);
            await barrier(t);
            assert.equal((await t.calls("main.App.SaveSettings")).length, 1);
            await t.close();
        });
    }

    for (const where of ["body", "locale", "sleep", "show-main", "ctrl-win:close"]) {
        test(`Escape with focus on ${where} hides the window, once a press`, async () => {
            const t = await openView();
            if (where !== "body") await tabTo(t, where);
            await t.page.keyboard.press("Escape");
            await t.waitForPosted({ kind: "call", name: "main.App.HideSettings" });
            await t.page.keyboard.press("Escape");
            await t.waitForPosted({ kind: "call", name: "main.App.HideSettings" }, 2);
            await barrier(t);
            assert.equal((await t.calls("main.App.HideSettings")).length, 2);
            assert.deepEqual(await t.posted({ kind: "emit" }), []);
            assert.deepEqual(await t.calls("main.App.SaveSettings"), []);
            await t.close();
        });
    }

    test("Escape in an open language list closes the list only; the next Escape hides the window", async () => {
        const t = await openView();
        await tabTo(t, "locale");
        await t.page.keyboard.press("Space");
        assert.equal(await t.page.$eval("#locale", (e) => e.matches(":open")), true);
        await t.page.keyboard.press("Escape");
        assert.equal(await t.page.$eval("#locale", (e) => e.matches(":open")), false);
        await barrier(t);
        assert.deepEqual(await t.calls("main.App.HideSettings"), []);
        await t.page.keyboard.press("Escape");
        await t.waitForPosted({ kind: "call", name: "main.App.HideSettings" });
        await t.close();
    });

    test("Escape in the main window does nothing", async () => {
        const t = await openView({ view: "loading" });
        await t.page.keyboard.press("Escape");
        await tabTo(t, "ctrl-win:close");
        await t.page.keyboard.press("Escape");
        await t.page.keyboard.press("Enter");
        await t.waitForPosted({ kind: "emit" });
        assert.deepEqual(await t.posted({ kind: "emit" }), [{ kind: "emit", name: "desktop:close" }]);
        assert.deepEqual(await t.calls("main.App.HideSettings"), []);
        await t.close();
    });
});

// The screenshot of a control's box and a margin around it, decoded.
async function shotAround(t, box, margin = 6) {
    const clip = { x: box.x - margin, y: box.y - margin, width: box.width + 2 * margin, height: box.height + 2 * margin };
    return decodePng(await t.page.screenshot({ clip, animations: "disabled", caret: "hide", scale: "css" }));
}

// The element drawn for a control: the switch's track stands for its hidden checkbox.
const RING_CASES = [
    { view: "settings", control: "ctrl-win:close", drawn: "#ctrl-win [data-action=close]", click: "#ctrl-win [data-action=close]" },
    { view: "settings", control: "locale", drawn: "#locale", click: "#locale" },
    { view: "settings", control: "autostart", drawn: "label.switch:has(#autostart)", click: "label.switch:has(#autostart)" },
    { view: "settings", control: "tray", drawn: "label.switch:has(#tray)", click: "label.switch:has(#tray)" },
    { view: "settings", control: "sleep", drawn: "label.switch:has(#sleep)", click: "label.switch:has(#sleep)" },
    { view: "settings", control: "show-main", drawn: "#show-main", click: "#show-main" },
    { view: "settings", control: "quit", drawn: "#quit", click: "#quit" },
    { view: "settings", control: "ctrl-mac:close", drawn: "#ctrl-mac [data-action=close]", click: "#ctrl-mac [data-action=close]", userAgent: MAC_UA },
    { view: "loading", control: "ctrl-win:minimise", drawn: "#ctrl-win [data-action=minimise]", click: "#ctrl-win [data-action=minimise]" },
    { view: "loading", control: "ctrl-win:toggle-maximise", drawn: "#ctrl-win [data-action=toggle-maximise]", click: "#ctrl-win [data-action=toggle-maximise]" },
    { view: "loading", control: "ctrl-mac:toggle-maximise", drawn: "#ctrl-mac [data-action=toggle-maximise]", click: "#ctrl-mac [data-action=toggle-maximise]", userAgent: MAC_UA },
    { view: "loading", control: "ctrl-mac:minimise", drawn: "#ctrl-mac [data-action=minimise]", click: "#ctrl-mac [data-action=minimise]", userAgent: MAC_UA },
];

describe("the focus ring", () => {
    for (const { view, control, drawn, userAgent } of RING_CASES) {
        test(`keyboard focus on ${control} (${view} view) draws a ring of at least 3:1 all round`, async () => {
            const t = await openView({ view, userAgent });
            await tabTo(t, control);
            const box = await t.page.locator(drawn).boundingBox();
            const ring = await shotAround(t, box);
            await t.page.evaluate(() => document.activeElement.blur());
            const plain = await shotAround(t, box);
            const change = contrastChange(plain, ring, 3);
            // At least a one-pixel line all round the control, changed by 3:1 or more.
            const perimeter = 2 * (Math.round(box.width) + Math.round(box.height));
            assert.ok(change.highest >= 3, `highest contrast change ${change.highest.toFixed(2)}:1`);
            assert.ok(change.reaching >= perimeter, `${change.reaching} pixels changed by 3:1, fewer than the ${perimeter} of the control's outline`);
            await t.close();
        });
    }

    for (const { view, control, drawn, click, userAgent } of RING_CASES) {
        test(`mouse focus on ${control} (${view} view) draws no ring`, async () => {
            const t = await openView({ view, userAgent });
            const box = await t.page.locator(drawn).boundingBox();
            await t.page.click(click);
            if (control === "autostart" || control === "tray" || control === "sleep") {
                await t.waitForPosted({ kind: "call", name: "main.App.SaveSettings" });
            }
            assert.equal(await focused(t), control);
            const clicked = await shotAround(t, box);
            await t.page.evaluate(() => document.activeElement.blur());
            const plain = await shotAround(t, box);
            const change = contrastChange(plain, clicked, 3);
            assert.equal(change.reaching, 0, `${change.reaching} pixels changed by 3:1 or more (highest ${change.highest.toFixed(2)}:1)`);
            await t.close();
        });
    }
});

// Elements whose text is cut off: every element with text of its own, and each of its
// ancestors, must be at least as wide as what it holds; one that hides its overflow must hold
// all of it in height too. A document taller than the window must scroll.
function cutOff(t) {
    return t.page.evaluate(() => {
        const name = (e) => e.id ? "#" + e.id : e.tagName.toLowerCase() + (e.className && typeof e.className === "string" ? "." + e.className.trim().split(/\s+/).join(".") : "");
        const checked = new Set();
        const problems = [];
        const check = (e) => {
            if (checked.has(e)) return;
            checked.add(e);
            const style = getComputedStyle(e);
            if (style.display === "inline" || style.display === "contents") return;
            if (e.scrollWidth > e.clientWidth) problems.push(`${name(e)}: ${e.scrollWidth} wide in ${e.clientWidth}`);
            const hides = (v) => v === "hidden" || v === "clip";
            if ((hides(style.overflowX) || hides(style.overflowY)) && e.scrollHeight > e.clientHeight) {
                problems.push(`${name(e)}: ${e.scrollHeight} high in ${e.clientHeight}, overflow ${style.overflowY}`);
            }
        };
        for (const e of document.body.querySelectorAll("*")) {
            if (["SCRIPT", "STYLE", "OPTION"].includes(e.tagName) || e.getClientRects().length === 0) continue;
            const ownText = [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== "");
            if (!ownText) continue;
            for (let a = e; a; a = a.parentElement) check(a);
        }
        const root = document.scrollingElement;
        const rootOverflow = getComputedStyle(document.documentElement).overflowY;
        if (root.scrollHeight > root.clientHeight && !["auto", "scroll", "visible"].includes(rootOverflow)) {
            problems.push(`the document is ${root.scrollHeight} high in ${root.clientHeight} and does not scroll (${rootOverflow})`);
        }
        return problems;
    });
}

async function keepShot(t, name) {
    const dir = process.env.SIVRA_PAGE_SCREENSHOTS;
    if (!dir) return;
    await mkdir(dir, { recursive: true });
    await t.page.screenshot({ path: join(dir, name + ".png"), animations: "disabled" });
}

describe("texts are never cut off", () => {
    for (const locale of ["en", "zh"]) {
        for (const zoom of [1, 2]) {
            test(`the main window (${MAIN_WINDOW.width}×${MAIN_WINDOW.height}, ${zoom * 100} %) shows the longest status texts whole, ${locale}`, async () => {
                const t = await openView({ view: "loading", locale, zoom });
                assert.deepEqual(await cutOff(t), [], "the texts as they start");
                for (const [i, text] of STATUS_TEXTS[locale].entries()) {
                    await t.sendEvent("desktop:status", text);
                    assert.equal(await t.page.textContent("#status"), text);
                    assert.deepEqual(await cutOff(t), [], text);
                    await keepShot(t, `main-${locale}-${zoom * 100}-${i}`);
                }
                await t.close();
            });

            test(`the settings window (${SETTINGS_WINDOW.width}×${SETTINGS_WINDOW.height}, ${zoom * 100} %) shows the longest errors whole, ${locale}`, async () => {
                const state = {};
                const t = await openView({ locale, zoom, more: failingSaves(state) });
                assert.deepEqual(await cutOff(t), [], "the texts as they start");
                for (const [i, text] of SETTINGS_ERRORS[locale].entries()) {
                    await showSaveFailure(t, state, text.slice("RuntimeError: ".length));
                    assert.deepEqual(await cutOff(t), [], text);
                    // The error line is brought into sight: all of it, or from its top when it is
                    // taller than the window below the top strip.
                    const line = await t.page.$eval("#settings-status", (e) => {
                        const r = e.getBoundingClientRect();
                        return { top: r.top, bottom: r.bottom, height: r.height, window: innerHeight };
                    });
                    // Scrolling goes by whole device pixels: a pixel either way is in sight.
                    const inSight = line.height <= line.window - 32
                        ? line.top >= 31 && line.bottom <= line.window + 1
                        : line.top >= 31 && line.top <= 33;
                    assert.ok(inSight, `the error line at ${line.top}–${line.bottom} in a ${line.window} high window`);
                    await keepShot(t, `settings-${locale}-${zoom * 100}-${i}`);
                }
                if (zoom === 2) {
                    const scrolls = await t.page.evaluate(() => {
                        const root = document.scrollingElement;
                        return { taller: root.scrollHeight > root.clientHeight, overflow: getComputedStyle(document.documentElement).overflowY };
                    });
                    assert.equal(scrolls.taller, true);
                    assert.ok(["auto", "scroll"].includes(scrolls.overflow), `the settings view's overflow is ${scrolls.overflow}`);
                }
                await t.close();
            });
        }
    }
});
