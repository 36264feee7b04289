// The scripts the program injects into the main window's pages: dragging the frameless window
// by the top strip, and links meant for a new window going to the system's browser.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, htmlFile, scriptsDir } from "./harness.mjs";
import { join } from "node:path";

const DRAG = join(scriptsDir, "drag_overlay.js");
const LINKS = join(scriptsDir, "external_links.js");
const DASHBOARD = "http://127.0.0.1:8088/";

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

async function dashboard(markup, options = {}) {
    return openPage(browser, {
        url: DASHBOARD,
        files: { "/": htmlFile(`<!doctype html><html><head><style>
            body { margin: 0; height: 2000px; font: 14px sans-serif; }
            .at { position: absolute; left: 400px; width: 120px; height: 20px; }
          </style></head><body>${markup}</body></html>`) },
        ...options,
    });
}

async function inject(t, path, times = 1) {
    for (let i = 0; i < times; i++) await t.runScriptFile(path);
}

// A press at (x, y), a move by (dx, dy), a release; gives the drag messages posted meanwhile.
async function pressAndMove(t, x, y, dx, dy) {
    const before = (await t.posted({ kind: "drag" })).length;
    await t.page.mouse.move(x, y);
    await t.page.mouse.down();
    await t.page.mouse.move(x + dx, y + dy);
    await t.page.mouse.move(x + dx + 5, y + dy + 5);
    await t.page.mouse.up();
    return (await t.posted({ kind: "drag" })).length - before;
}

test("a drag starts in the top 32 pixels after a travel of 3 pixels on either axis", async () => {
    const t = await dashboard("");
    await inject(t, DRAG);
    const cases = [
        { y: 32, dx: 2, dy: 0, drags: 0 },
        { y: 32, dx: 3, dy: 0, drags: 1 },
        { y: 0, dx: 0, dy: 3, drags: 1 },
        { y: 10, dx: -3, dy: 0, drags: 1 },
        { y: 33, dx: 20, dy: 0, drags: 0 },
    ];
    for (const c of cases) {
        // pressAndMove moves 5 more pixels after the first move: a press that did not start a
        // drag by its first move would start one then, so that move stays below 3 pixels.
        await t.page.mouse.move(100, c.y);
        await t.page.mouse.down();
        const before = (await t.posted({ kind: "drag" })).length;
        await t.page.mouse.move(100 + c.dx, c.y + c.dy);
        const after = (await t.posted({ kind: "drag" })).length;
        await t.page.mouse.move(100 + c.dx + 10, c.y + c.dy + 10);
        await t.page.mouse.up();
        const total = (await t.posted({ kind: "drag" })).length;
        assert.equal(after - before, c.drags, JSON.stringify(c));
        // One drag per press, however far the pointer goes.
        assert.ok(total - before <= 1, JSON.stringify(c));
    }
    assert.deepEqual(t.pageErrors, []);
    await t.close();
});

test("controls, links and marked elements in the strip never start a drag", async () => {
    const t = await dashboard(`
        <button class="at" style="top:4px" id="b"><span id="inner">go</span></button>
        <a class="at" style="top:4px;left:560px" id="a" href="#">link</a>
        <input class="at" style="top:4px;left:700px" id="i">
        <textarea class="at" style="top:4px;left:840px" id="ta"></textarea>
        <select class="at" style="top:4px;left:980px" id="s"><option>x</option></select>
        <div class="at" style="top:4px;left:20px" role="button" id="rb">role</div>
        <div class="at" style="top:4px;left:150px" role="menuitem" id="rm">menu</div>
        <div class="at" style="top:40px;left:20px;height:60px" data-sivra-no-drag><div style="margin-top:-40px;height:30px" id="nd">x</div></div>
        <div class="at sivra-desktop-no-drag" style="top:4px;left:280px" id="nc">x</div>`);
    await inject(t, DRAG);
    for (const id of ["inner", "a", "i", "ta", "s", "rb", "rm", "nd", "nc"]) {
        const box = await t.page.locator("#" + id).boundingBox();
        const x = box.x + 5;
        const y = box.y + Math.min(5, box.height / 2);
        assert.ok(y <= 32, `${id} lies in the strip`);
        assert.equal(await pressAndMove(t, x, y, 10, 0), 0, id);
    }
    await t.close();
});

test("the computed drag region decides before the strip does", async () => {
    const t = await dashboard(`
        <div class="at" style="top:300px;height:50px;-webkit-app-region:drag;app-region:drag" id="drag">drag</div>
        <div class="at" style="top:0;height:30px;-webkit-app-region:no-drag;app-region:no-drag" id="nodrag">no</div>`);
    await inject(t, DRAG);
    const region = (id) => t.page.evaluate((id) => {
        const s = getComputedStyle(document.getElementById(id));
        return (s.getPropertyValue("-webkit-app-region") || s.getPropertyValue("app-region")).trim();
    }, id);
    assert.equal(await region("drag"), "drag");
    assert.equal(await region("nodrag"), "no-drag");
    assert.equal(await pressAndMove(t, 410, 320, 10, 0), 1, "a drag region far below the strip");
    assert.equal(await pressAndMove(t, 410, 10, 10, 0), 0, "a no-drag element inside the strip");
    await t.close();
});

test("a double click in the strip asks to maximise; only the primary button counts", async () => {
    const t = await dashboard("");
    await inject(t, DRAG);
    await t.page.mouse.dblclick(200, 100);
    await t.page.mouse.dblclick(200, 20);
    await t.waitForPosted({ kind: "titlebar-dblclick" });
    assert.equal((await t.posted({ kind: "titlebar-dblclick" })).length, 1);
    await t.page.mouse.move(200, 10);
    await t.page.mouse.down({ button: "right" });
    await t.page.mouse.move(220, 10);
    await t.page.mouse.up({ button: "right" });
    assert.equal((await t.posted({ kind: "drag" })).length, 0);
    await t.close();
});

test("forty injections install each script once", async () => {
    const t = await dashboard(`<a id="l" href="https://example.org/docs" target="_blank" style="position:absolute;top:300px">docs</a>`);
    await inject(t, DRAG, 40);
    await inject(t, LINKS, 40);
    assert.equal(await t.page.evaluate(() => document.documentElement.dataset.sivraDragReady), "1");
    assert.equal(await t.page.evaluate(() => window.__SIVRA_EXTERNAL_LINKS_INSTALLED__), true);
    assert.equal(await pressAndMove(t, 100, 10, 10, 0), 1);
    await t.page.click("#l");
    assert.equal((await t.posted({ kind: "emit" })).length, 1);
    await t.close();
});

test("without the bridge the scripts do nothing", async () => {
    const t = await dashboard(`<a id="l" href="https://example.org/" target="_blank">x</a>`, { bridge: false, module: false });
    await inject(t, DRAG);
    await inject(t, LINKS);
    assert.equal(await t.page.evaluate(() => document.documentElement.dataset.sivraDragReady), undefined);
    assert.equal(await t.page.evaluate(() => window.__SIVRA_EXTERNAL_LINKS_INSTALLED__), undefined);
    assert.deepEqual(t.pageErrors, []);
    await t.close();
});

const openURL = (url) => ({ kind: "emit", name: "desktop:open-url:" + encodeURIComponent(url) });

test("a new-window link goes to the system browser once per press and the page stays", async () => {
    const t = await dashboard(`
        <a id="blank" href="https://example.org/a+b?q=1" target="_BLANK">blank</a>
        <a id="download" href="https://example.org/file.zip" target="_blank" download>download</a>
        <a id="same" href="#here" target="_self">same</a>`);
    await inject(t, LINKS);
    await t.page.clock.install({ time: 0 });
    await t.page.clock.pauseAt(1000);  // page time moves only when the test says
    await t.page.click("#blank");  // pointer-down sends, the click that follows only prevents
    assert.deepEqual(await t.posted({ kind: "emit" }), [openURL("https://example.org/a+b?q=1")]);
    assert.equal(t.page.url(), DASHBOARD);
    assert.equal(t.context.pages().length, 1);

    await t.page.clock.fastForward(799);
    await t.page.click("#blank");  // within 800 ms of the send: nothing sent, still prevented
    assert.equal((await t.posted({ kind: "emit" })).length, 1);
    assert.equal(t.page.url(), DASHBOARD);
    await t.page.clock.fastForward(1);
    await t.page.click("#blank");
    assert.equal((await t.posted({ kind: "emit" })).length, 2);

    const downloadClicked = await t.page.evaluate(() => {
        const link = document.getElementById("download");
        let prevented = null;
        link.addEventListener("click", (e) => { prevented = e.defaultPrevented; e.preventDefault(); });
        link.click();
        return prevented;
    });
    assert.equal(downloadClicked, false);
    await t.page.click("#same");
    assert.equal((await t.posted({ kind: "emit" })).length, 2);
    await t.close();
});

test("window.open with a new-window name goes to the system; other names open as before", async () => {
    const t = await dashboard("");
    await inject(t, LINKS);
    const opened = await t.page.evaluate(() => ({
        mailto: window.open("mailto:team@example.org"),
        relative: window.open("/reports/1", "_blank"),
    }));
    assert.deepEqual(opened, { mailto: null, relative: null });
    assert.deepEqual(await t.posted({ kind: "emit" }), [openURL("mailto:team@example.org"), openURL("/reports/1")]);

    const named = await t.page.evaluate(() => window.open("https://example.org/", "report") !== null);
    assert.equal(named, true);
    const refused = await t.page.evaluate(() => window.open("javascript:void 0", "_blank") !== null);
    assert.equal(refused, true);
    assert.equal((await t.posted({ kind: "emit" })).length, 2);
    await t.close();
});
