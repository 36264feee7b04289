// The shell bridge, installed by the shell at document start in the top frame of every page of
// its windows. Pages post plain objects with window.sivraBridge.post(message); the host gets
// JSON.stringify(message) through the "sivra" script message handler (WebKitGTK) or the web
// view's own message channel (WebView2, which runs this in frames too: only the top one takes
// it), after the page load's secret. The secret is handed over by the host to this frame alone
// (takeSecret); frames of the page reach the same channel but never the secret, so the host
// refuses what they post. Messages posted before the secret arrives wait for it, in order. The
// host hands its replies and events to the page through receive(), which passes them to the
// shell's script module.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "sivraBridge")) {
    return;
  }
  if (window !== window.top) {
    return;
  }
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.sivra;
  if (!handler && window.chrome && window.chrome.webview) {
    handler = window.chrome.webview;
  }
  if (!handler || typeof handler.postMessage !== "function") {
    return;
  }
  // Taken now, so that a page replacing these later cannot redirect or read what is posted.
  var postMessage = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var receivers = [];
  // Kept in this closure only and joined to each text as a plain string, so no code of the
  // page ever sees it.
  var secret = "";
  var waiting = [];

  var bridge = {};
  Object.defineProperty(bridge, "post", {
    enumerable: true,
    value: function post(message) {
      var text = stringify(message);
      if (secret) {
        postMessage(secret + text);
      } else {
        waiting[waiting.length] = text;
      }
    },
  });
  // For the host: the secret of this page load; a later one replaces it (a page restored from
  // the history gets the load's new secret).
  Object.defineProperty(bridge, "takeSecret", {
    value: function takeSecret(value) {
      if (typeof value !== "string" || value === "") {
        return;
      }
      secret = value;
      var held = waiting;
      waiting = [];
      for (var i = 0; i < held.length; i++) {
        postMessage(secret + held[i]);
      }
    },
  });
  // For the shell's script module: gets every message the host sends to this page.
  Object.defineProperty(bridge, "subscribe", {
    value: function subscribe(receiver) {
      if (typeof receiver === "function") {
        receivers.push(receiver);
      }
    },
  });
  // For the host: a reply to a call ({id, result} or {id, error}) or an event ({event}).
  Object.defineProperty(bridge, "receive", {
    value: function receive(message) {
      for (var i = 0; i < receivers.length; i++) {
        try {
          receivers[i](message);
        } catch (err) {
          console.error(err);
        }
      }
    },
  });
  Object.freeze(bridge);
  Object.defineProperty(window, "sivraBridge", {
    value: bridge,
    writable: false,
    configurable: false,
    enumerable: false,
  });
  postMessage(stringify({ kind: "hello" }));
})();
