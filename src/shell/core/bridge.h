// The bridge between pages and the host: the messages a page posts (JSON text) and the
// replies to its host calls.
//
// Page to host, one JSON object per message:
//   {"kind":"call","id":N,"name":"main.App.GetSettings","args":[...]}   a host method call
//   {"kind":"drag"}                                                    start moving the window
//   {"kind":"titlebar-dblclick"}                                       maximise or restore it
//   {"kind":"emit","name":"...","data":<json>}                          a custom event
//   {"kind":"ready"}                                                   the script module is ready
//   {"kind":"hello"}                       the bridge of a new page asks for the page's secret
// Every message but hello comes after the page load's secret (core/page_secret.h).
// Host to page, for each call: {"id":N,"result":<json>} or
//   {"id":N,"error":{"kind":"RuntimeError","message":"..."}}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "shell/service.h"

namespace shell {

struct HostCall {
    int64_t id = 0;
    std::string name;
    nlohmann::json args = nlohmann::json::array();
};
struct DragRequest {};
struct TitlebarDoubleClick {};
struct PageEmit {
    std::string name;
    nlohmann::json data;  // null when the message has none
};
struct ModuleReady {};
struct SecretRequest {};

using BridgeMessage = std::variant<HostCall, DragRequest, TitlebarDoubleClick, PageEmit, ModuleReady, SecretRequest>;

// Reads one message. Anything malformed is an error: text that is not JSON, not an object, an
// unknown or missing kind, and missing or wrongly typed fields (an id that is not an integer,
// a name that is not a non-empty string for a call or not a string for emit, args that are not
// an array). Other members are ignored.
base::Result<BridgeMessage> parseBridgeMessage(std::string_view text);

// Calls the service's method named `name` ("<callPrefix><method>"). Any other name, the
// service's lifecycle included, fails with "unknown method <quoted name>".
base::Result<nlohmann::json> dispatchHostCall(const HostService& service, std::string_view name, const nlohmann::json& args);

// The reply sent to the page for call `id`. Text that is not valid UTF-8 in the result or the
// message is replaced with U+FFFD, so that a reply is always valid JSON.
std::string hostCallReply(int64_t id, const base::Result<nlohmann::json>& result);

}  // namespace shell
