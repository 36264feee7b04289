// One place where a page's bridge message is read and judged, for every backend: the router says
// what the window does for it, as a plain value the window engine acts on.
#pragma once

#include <string>
#include <string_view>

#include "core/bridge.h"
#include "core/page_secret.h"
#include "core/trust.h"

namespace shell {

enum class BridgeAction {
    malformed,       // dropped, logged as malformed
    refuse,          // dropped, logged as refused
    refuseCall,      // a host call the page may not make: `reply` answers it, logged as refused
    callHost,        // `call` runs on a task of its own and is answered when done
    emit,            // `emit` goes to the hub as sent by the window
    startDrag,       // the window moves with the pointer
    toggleMaximise,  // a title-bar double click
    moduleReady,     // the page's script module is ready
    handOverSecret,  // the top frame is given the current secret again
};

struct BridgeDecision {
    BridgeAction action = BridgeAction::refuse;
    HostCall call;      // callHost
    std::string reply;  // refuseCall: the reply text for the page
    PageEmit emit;      // emit
};

// Routes one message from a page at `pageURL` of a window that trusts by `trust` and whose page
// load now shown has `secret`. Only a message that carries that secret is the page's own:
// anything else, from a frame of another origin, an earlier page or a made-up secret, is refused,
// except the bridge's request for the secret, which hands it over to the top frame (never to the
// sender). For the page's own messages:
// - a host call from the asset origin is called; from anywhere else it is refused with an error
//   reply, so the page's call does not wait forever;
// - drag, double click and emit go by the trust rules; refused ones are dropped;
// - ready is taken from any page of the window: its script module is in every page it shows,
//   and readiness only lets held scripts run in the page that is there anyway.
// Malformed messages are dropped.
BridgeDecision routeBridgeMessage(std::string_view text, std::string_view pageURL, const PageTrust& trust,
                                  const PageSecret& secret);

}  // namespace shell
