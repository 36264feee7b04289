#include "core/bridge_router.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace shell {

namespace {

BridgeDecision decide(BridgeAction action) { return BridgeDecision{action, {}, {}, {}}; }

// What the page's own message asks for, by the trust rules.
BridgeDecision decideOwn(BridgeMessage message, std::string_view pageURL, const PageTrust& trust) {
    return std::visit(
        [&](auto& m) -> BridgeDecision {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, HostCall>) {
                if (!hostCallAllowed(pageURL, trust)) {
                    BridgeDecision refused = decide(BridgeAction::refuseCall);
                    refused.reply = hostCallReply(m.id, base::fail(base::Error("host calls are not allowed from this page")));
                    return refused;
                }
                BridgeDecision called = decide(BridgeAction::callHost);
                called.call = std::move(m);
                return called;
            } else if constexpr (std::is_same_v<M, DragRequest>) {
                return decide(rawMessageAllowed(RawMessage::drag, "", pageURL, trust) ? BridgeAction::startDrag : BridgeAction::refuse);
            } else if constexpr (std::is_same_v<M, TitlebarDoubleClick>) {
                return decide(rawMessageAllowed(RawMessage::titlebarDoubleClick, "", pageURL, trust) ? BridgeAction::toggleMaximise
                                                                                                     : BridgeAction::refuse);
            } else if constexpr (std::is_same_v<M, PageEmit>) {
                if (!rawMessageAllowed(RawMessage::emit, m.name, pageURL, trust)) {
                    return decide(BridgeAction::refuse);
                }
                BridgeDecision emitted = decide(BridgeAction::emit);
                emitted.emit = std::move(m);
                return emitted;
            } else if constexpr (std::is_same_v<M, SecretRequest>) {
                return decide(BridgeAction::handOverSecret);
            } else {
                static_assert(std::is_same_v<M, ModuleReady>);
                return decide(BridgeAction::moduleReady);
            }
        },
        message);
}

}  // namespace

BridgeDecision routeBridgeMessage(std::string_view text, std::string_view pageURL, const PageTrust& trust,
                                  const PageSecret& secret) {
    const auto sealed = openSealedMessage(text, secret);
    if (!sealed) {
        // Without the secret only the request for it counts; the secret goes to the top frame
        // whoever asked, so asking gains a frame nothing.
        auto request = parseBridgeMessage(text);
        return decide(request && std::holds_alternative<SecretRequest>(*request) ? BridgeAction::handOverSecret
                                                                                 : BridgeAction::refuse);
    }
    auto message = parseBridgeMessage(*sealed);
    if (!message) {
        return decide(BridgeAction::malformed);
    }
    return decideOwn(std::move(*message), pageURL, trust);
}

}  // namespace shell
