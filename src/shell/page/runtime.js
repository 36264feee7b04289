// The shell's script module, served at /shell/runtime.js of the asset origin: calls host methods
// by name, subscribes to custom events and emits them, through the shell bridge.
//
// Its state lives once per page: a page that loads the module under two addresses still has one
// table of pending calls and listeners, one subscription to the bridge and one ready message.

const stateKey = Symbol.for("sivra.shell.runtime");
const bridge = window.sivraBridge;

function hasBridge() {
  return Boolean(bridge) && typeof bridge.post === "function";
}

function failure(kind, message) {
  const error = new Error(String(message));
  error.name = String(kind);
  return error;
}

function deliverEvent(state, event) {
  const listeners = state.listeners.get(event.name);
  if (!listeners) {
    return;
  }
  // A copy: a listener may unsubscribe itself or others while the event is handed out.
  for (const listener of [...listeners]) {
    try {
      listener({ name: event.name, data: event.data === undefined ? null : event.data, sender: event.sender || "" });
    } catch (err) {
      console.error(err);
    }
  }
}

function settleCall(state, reply) {
  const call = state.pending.get(reply.id);
  if (!call) {
    return;
  }
  state.pending.delete(reply.id);
  if (reply.error !== undefined) {
    const error = reply.error || {};
    call.reject(failure(error.kind || "RuntimeError", error.message === undefined ? "" : error.message));
  } else {
    call.resolve(reply.result === undefined ? null : reply.result);
  }
}

function receive(state, message) {
  if (!message || typeof message !== "object") {
    return;
  }
  if (message.event && typeof message.event === "object" && typeof message.event.name === "string") {
    deliverEvent(state, message.event);
  } else if (typeof message.id === "number") {
    settleCall(state, message);
  }
}

function createState() {
  const state = { nextId: 1, pending: new Map(), listeners: new Map() };
  if (hasBridge()) {
    if (typeof bridge.subscribe === "function") {
      bridge.subscribe((message) => receive(state, message));
    }
    bridge.post({ kind: "ready" });
  }
  return state;
}

const state = window[stateKey] || (window[stateKey] = createState());

// Calls the host method `name` with the arguments; a promise of its JSON result. A failure
// rejects with an Error whose name is the failure's kind ("RuntimeError") and whose message is
// the method's message.
export function callByName(name, ...args) {
  return new Promise((resolve, reject) => {
    if (!hasBridge()) {
      reject(failure("RuntimeError", "the shell bridge is missing"));
      return;
    }
    const id = state.nextId++;
    state.pending.set(id, { resolve, reject });
    try {
      bridge.post({ kind: "call", id, name: String(name), args });
    } catch (err) {
      state.pending.delete(id);
      reject(err);
    }
  });
}

// Calls `callback({name, data, sender})` for every custom event of exactly this name; gives a
// function that ends the subscription.
export function on(name, callback) {
  const key = String(name);
  if (typeof callback !== "function") {
    return () => {};
  }
  // Each subscription is its own entry, so subscribing one function twice calls it twice and
  // each unsubscribe ends one of them.
  const entry = (event) => callback(event);
  if (!state.listeners.has(key)) {
    state.listeners.set(key, new Set());
  }
  state.listeners.get(key).add(entry);
  return () => {
    const listeners = state.listeners.get(key);
    if (listeners) {
      listeners.delete(entry);
      if (listeners.size === 0) {
        state.listeners.delete(key);
      }
    }
  };
}

// Emits a custom event through the host, which hands it to its listeners and to every page.
export function emit(name, data) {
  if (!hasBridge()) {
    return;
  }
  const message = { kind: "emit", name: String(name) };
  if (data !== undefined) {
    message.data = data;
  }
  bridge.post(message);
}
