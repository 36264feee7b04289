// The secret of one page load. A page of another origin inside a window's page (a frame) can
// reach the engine's message channel as well as the page itself, and the host judges a message
// by the address of the window's page, not of the frame that sent it. So every page load gets a
// fresh secret that only the top frame's bridge is given; the bridge puts it in front of every
// message, and the host refuses messages that do not carry the current one.
//
// How a backend uses it, whatever its engine:
// - on each committed page load, make a new secret and hand it to the top frame with
//   `secretHandOverScript` (run in the top frame only, never through a frame's channel);
// - when the bridge asks for it ({"kind":"hello"}, the one message taken without a secret),
//   hand the current one over again in the same way;
// - give the current secret to `routeBridgeMessage` with each message.
// The secret never leaves the host and the top frame: it is never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace shell {

struct PageSecret {
    std::string text;  // 32 lower-case hex digits: 128 bits from the system's random source
};

base::Result<PageSecret> newPageSecret();

// The message that `text` carries after `secret`, or nothing when it does not begin with it.
// An empty secret opens nothing. Compared in time independent of where the texts differ.
std::optional<std::string_view> openSealedMessage(std::string_view text, const PageSecret& secret);

// A script for the top frame that gives its bridge the secret.
std::string secretHandOverScript(const PageSecret& secret);

}  // namespace shell
