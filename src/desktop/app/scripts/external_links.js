// Sends links meant for a new window, and the page's own window openings, to the system's
// browser or mail program through an open-url event. Installs itself once per page.
(function () {
  var bridge = window.sivraBridge;
  if (!bridge || typeof bridge.post !== "function") return;
  if (window.__SIVRA_EXTERNAL_LINKS_INSTALLED__) return;
  window.__SIVRA_EXTERNAL_LINKS_INSTALLED__ = true;

  var REPEAT_MS = 800;  // one press sends pointer-down and click: the click only prevents
  var lastURL = "";
  var lastSent = 0;

  function openable(url) {
    var resolved;
    try {
      resolved = new URL(String(url), window.location.href);
    } catch (e) {
      return false;
    }
    var scheme = resolved.protocol.slice(0, -1).toLowerCase();
    if (scheme === "mailto") return String(resolved.href).length > "mailto:".length;
    return scheme === "http" || scheme === "https";
  }

  function openExternally(url) {
    if (!openable(url)) return false;
    var text = String(url);
    var now = Date.now();
    if (text === lastURL && now - lastSent < REPEAT_MS) return true;
    lastURL = text;
    lastSent = now;
    bridge.post({ kind: "emit", name: "desktop:open-url:" + encodeURIComponent(text) });
    return true;
  }

  function linkOf(event) {
    var node = event.target;
    if (node && node.nodeType === 3) node = node.parentNode;
    if (!node || typeof node.closest !== "function") return null;
    var link = node.closest("a[href][target]");
    if (!link) return null;
    if (String(link.getAttribute("target")).toLowerCase() !== "_blank") return null;
    if (link.hasAttribute("download")) return null;
    return link;
  }

  function onPress(event) {
    if (typeof event.button === "number" && event.button !== 0) return;
    var link = linkOf(event);
    if (link && openExternally(link.href)) event.preventDefault();
  }

  document.addEventListener("click", onPress, true);
  document.addEventListener("pointerdown", onPress, true);

  var originalOpen = window.open;
  window.open = function (url, name) {
    var target = name === undefined ? "_blank" : String(name);
    if (url && String(url) !== "" && target.toLowerCase() === "_blank" && openExternally(url)) return null;
    return originalOpen.apply(window, arguments);
  };
})();
