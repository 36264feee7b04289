// One place where a page's bridge message is read, judged and acted on, for every backend.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/event_hub.h"
#include "core/page_secret.h"
#include "core/trust.h"
#include "shell/service.h"

namespace shell {

// What the window that received a message does for it. Each is called on the thread that
// routes the message (the UI thread), except `reply`, which host calls make from their task.
struct BridgeWindow {
    std::string name;                          // the sender of the events its pages emit
    PageTrust trust;                           // read when the message arrives
    PageSecret secret;                         // the secret of the page load now shown
    std::function<void()> handOverSecret;      // gives the top frame the current secret again
    std::function<void()> startDrag;           // a drag: move the window with the pointer
    std::function<void()> toggleMaximise;      // a title-bar double click
    std::function<void()> moduleReady;         // the page's script module is ready
    std::function<void(std::string)> reply;    // sends a host call's reply text to the page
};

enum class Routed { malformed, refused, done };

// Routes one message from a page at `pageURL`. Only a message that carries the window's page
// secret is the page's own: anything else, from a frame of another origin, an earlier page or a
// made-up secret, is refused, except the bridge's request for the secret, which hands it over to
// the top frame (never to the sender). For the page's own messages:
// - a host call from the asset origin runs on a task of its own and replies when done; from
//   anywhere else it is refused with an error reply, so the page's call does not wait forever;
// - drag, double click and emit go by the trust rules (emit then goes to the hub as sent by
//   the window); refused ones are dropped;
// - ready is taken from any page of the window: its script module is in every page it shows,
//   and readiness only lets held scripts run in the page that is there anyway.
// Malformed messages are dropped. The result says what happened, for the log.
Routed routeBridgeMessage(std::string_view text, std::string_view pageURL, const BridgeWindow& window,
                          const HostService& service, EventHub& events);

}  // namespace shell
