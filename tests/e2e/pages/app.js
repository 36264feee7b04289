// The end-to-end page: exercises the script module and the bridge and reports what it saw to
// the host through "e2e.Report" (page, what, value).
import { callByName, emit, on } from "/shell/runtime.js";

const page = location.search;
const report = (what, value) => callByName("e2e.Report", page, what, value === undefined ? null : value);

window.e2eReport = report;
window.e2eScripts = [];

const descriptor = Object.getOwnPropertyDescriptor(window, "sivraBridge");
await report("bridge", {
  frozen: Object.isFrozen(window.sivraBridge),
  post: typeof window.sivraBridge.post,
  writable: descriptor.writable,
  configurable: descriptor.configurable,
  origin: location.origin,
});

// The module under another address is another instance, with the same state.
const again = await import("/shell/runtime.js?again");
await report("again", await again.callByName("e2e.Echo", "again"));

await report("echo", await callByName("e2e.Echo", 1, "two", { three: 3 }));
try {
  await callByName("e2e.Fail", "boom");
  await report("fail", "resolved");
} catch (err) {
  await report("fail", { text: String(err), name: err.name, message: err.message, isError: err instanceof Error });
}
try {
  await callByName("e2e.Missing");
} catch (err) {
  await report("missing", String(err));
}

on("e2e:ping", (event) => {
  report("ping", event);
  emit("e2e:pong", event.data);
  report("emitted");
});
const off = on("e2e:ping", () => report("unsubscribed-listener-ran"));
off();

try {
  localStorage.setItem("e2e", "stored");
  await report("storage", localStorage.getItem("e2e"));
} catch (err) {
  await report("storage", String(err));
}

// Dragging: the strip arms on a press and posts one drag on the first move of 3 pixels, as the
// dashboard's drag overlay does; the quick area posts at once on the press, before any release.
let armed = null;
const strip = document.getElementById("strip");
strip.addEventListener("mousedown", (e) => {
  if (e.button === 0) armed = { x: e.screenX, y: e.screenY };
});
window.addEventListener("mousemove", (e) => {
  if (armed && (Math.abs(e.screenX - armed.x) >= 3 || Math.abs(e.screenY - armed.y) >= 3)) {
    armed = null;
    window.sivraBridge.post({ kind: "drag" });
  }
});
window.addEventListener("mouseup", () => {
  armed = null;
});
strip.addEventListener("dblclick", () => window.sivraBridge.post({ kind: "titlebar-dblclick" }));
document.getElementById("quick").addEventListener("mousedown", () => window.sivraBridge.post({ kind: "drag" }));
document.getElementById("spot").addEventListener("click", () => report("spot-clicked"));

await report("loaded", location.href);
