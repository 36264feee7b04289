/*
 * Turns a page's JSON text into one typed message, runs the host method a call names and writes
 * the reply text. Parsing works inwards: valid JSON, then an object, then its kind, then the
 * fields that kind needs, and the first failure is returned as the error. Dispatch and reply share
 * no state; the caller carries the id from the parsed call to its reply.
 */
#include "core/bridge.h"

#include <limits>

namespace shell {

namespace {

using nlohmann::json;

base::Error malformed(std::string_view why) { return base::errorf("malformed bridge message: {}", why); }

base::Result<int64_t> readId(const json& message) {
    auto id = message.find("id");
    if (id == message.end()) {
        return base::fail(malformed("call without an id"));
    }
    // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
    // too, so this test has to come first: 9223372036854775808 would otherwise turn into a
    // negative id.
    if (id->is_number_unsigned()) {
        if (id->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return base::fail(malformed("call id out of range"));
        }
        return static_cast<int64_t>(id->get<uint64_t>());
    }
    if (id->is_number_integer()) {
        return id->get<int64_t>();
    }
    // 1.0 is stored as a float and "1" as a string, so both end here.
    return base::fail(malformed("call id is not an integer"));
}

base::Result<std::string> readString(const json& message, const char* field) {
    auto value = message.find(field);
    if (value == message.end() || !value->is_string()) {
        return base::fail(malformed(std::string(field) + " is not a string"));
    }
    return value->get<std::string>();
}

base::Result<BridgeMessage> readCall(const json& message) {
    auto id = readId(message);
    if (!id) {
        return base::fail(id.error());
    }
    auto name = readString(message, "name");
    if (!name) {
        return base::fail(name.error());
    }
    if (name->empty()) {
        return base::fail(malformed("call without a method name"));
    }
    auto args = message.find("args");
    if (args == message.end() || !args->is_array()) {
        return base::fail(malformed("call args are not an array"));
    }
    // The arguments are copied because the parsed message is const and gone once
    // parseBridgeMessage returns.
    return HostCall{*id, std::move(*name), *args};
}

base::Result<BridgeMessage> readEmit(const json& message) {
    auto name = readString(message, "name");
    if (!name) {
        return base::fail(name.error());
    }
    auto data = message.find("data");
    // A missing "data" and an explicit null look the same to the receiver. Unlike a call's name,
    // an empty name passes here.
    return PageEmit{std::move(*name), data == message.end() ? json() : *data};
}

}  // namespace

base::Result<BridgeMessage> parseBridgeMessage(std::string_view text) {
    // No exceptions: a parse failure gives a discarded value.
    const json message = json::parse(text, nullptr, false);
    if (message.is_discarded()) {
        return base::fail(malformed("not JSON"));
    }
    if (!message.is_object()) {
        return base::fail(malformed("not an object"));
    }
    auto kind = readString(message, "kind");
    if (!kind) {
        return base::fail(kind.error());
    }
    if (*kind == "call") {
        return readCall(message);
    }
    if (*kind == "emit") {
        return readEmit(message);
    }
    if (*kind == "drag") {
        return DragRequest{};
    }
    if (*kind == "titlebar-dblclick") {
        return TitlebarDoubleClick{};
    }
    if (*kind == "ready") {
        return ModuleReady{};
    }
    if (*kind == "hello") {
        return SecretRequest{};
    }
    return base::fail(malformed("unknown kind " + base::quote(*kind)));
}

base::Result<json> dispatchHostCall(const HostService& service, std::string_view name, const json& args) {
    const std::string_view prefix = service.callPrefix;
    if (name.starts_with(prefix)) {
        auto method = service.methods.find(std::string(name.substr(prefix.size())));
        // With the prefix "main.App.", "main.App.GetSettings" looks up "GetSettings". An entry
        // without a callable function counts as unknown instead of being called.
        if (method != service.methods.end() && method->second) {
            return method->second(args);
        }
    }
    return base::fail(base::Error("unknown method " + base::quote(name)));
}

std::string hostCallReply(int64_t id, const base::Result<json>& result) {
    // Ordered, so the id comes first for a person reading the traffic.
    nlohmann::ordered_json reply;
    reply["id"] = id;
    if (result) {
        reply["result"] = *result;
    } else {
        reply["error"] = {{"kind", "RuntimeError"}, {"message", result.error().message()}};
    }
    // The default error handler would throw on invalid UTF-8 and the page would get no reply; -1
    // keeps the text on one line.
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace shell
