// Lets the user move the frameless main window by dragging the top strip of whatever page it
// shows. Installs itself once per document; run again, it does nothing.
(function () {
  var bridge = window.sivraBridge;
  if (!document.body || !bridge || typeof bridge.post !== "function") return;
  var root = document.documentElement;
  if (root.dataset.sivraDragReady === "1") return;
  root.dataset.sivraDragReady = "1";

  var STRIP = 32;   // pixels below the top of the viewport that count as the title bar
  var TRAVEL = 3;   // pointer travel that turns a press into a drag
  var armed = false;
  var startX = 0;
  var startY = 0;

  function excluded(el) {
    return !!el.closest(
      "button, a, input, textarea, select, [role='button'], [role='menuitem'], " +
      "[data-sivra-no-drag], .sivra-desktop-no-drag");
  }

  function mayDrag(event) {
    if (event.button !== 0) return false;
    var el = event.target;
    if (el && el.nodeType !== 1) el = el.parentElement;
    if (!el || excluded(el)) return false;
    var style = getComputedStyle(el);
    var region = (style.getPropertyValue("-webkit-app-region") || style.getPropertyValue("app-region") || "").trim();
    if (region === "no-drag") return false;
    if (region === "drag") return true;
    return event.clientY <= STRIP;
  }

  window.addEventListener("mousedown", function (event) {
    if (!mayDrag(event)) return;
    armed = true;
    startX = event.screenX;
    startY = event.screenY;
  }, true);

  window.addEventListener("mousemove", function (event) {
    if (!armed) return;
    if (Math.abs(event.screenX - startX) < TRAVEL && Math.abs(event.screenY - startY) < TRAVEL) return;
    armed = false;
    bridge.post({ kind: "drag" });
  }, true);

  window.addEventListener("mouseup", function () {
    armed = false;
  }, true);

  window.addEventListener("dblclick", function (event) {
    if (mayDrag(event)) bridge.post({ kind: "titlebar-dblclick" });
  }, true);
})();
