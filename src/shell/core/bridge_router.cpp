/*
 * Takes a page's message from raw text to an action. The text is first opened with the window's
 * secret, then parsed, then handed to the branch for its kind, which asks the trust rules where
 * they apply before it acts. Actions go through the window's callbacks or the event hub on the
 * calling thread; a permitted host call moves to a task, which sends the reply itself.
 */
#include "core/bridge_router.h"

#include <type_traits>
#include <variant>

#include "base/task.h"
#include "core/bridge.h"

namespace shell {

namespace {

// A callback the window leaves unset is skipped, and the message still counts as done.
void call(const std::function<void()>& action) {
    if (action) {
        action();
    }
}

}  // namespace

Routed routeBridgeMessage(std::string_view text, std::string_view pageURL, const BridgeWindow& window,
                          const HostService& service, EventHub& events) {
    const auto sealed = openSealedMessage(text, window.secret);
    if (!sealed) {
        // Without the secret only the request for it counts; the secret goes to the top frame
        // whoever asked, so asking gains a frame nothing.
        auto request = parseBridgeMessage(text);
        // Unsealed text that does not parse is reported as refused, not malformed: malformed is
        // kept for messages that carried the secret.
        if (request && std::holds_alternative<SecretRequest>(*request)) {
            call(window.handOverSecret);
            return Routed::done;
        }
        return Routed::refused;
    }
    auto message = parseBridgeMessage(*sealed);
    if (!message) {
        return Routed::malformed;
    }
    return std::visit(
        [&](auto& m) -> Routed {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, HostCall>) {
                // Without a way to answer, the method is not run at all.
                if (!window.reply) {
                    return Routed::refused;
                }
                if (!hostCallAllowed(pageURL, window.trust)) {
                    window.reply(hostCallReply(m.id, base::fail(base::Error("host calls are not allowed from this page"))));
                    return Routed::refused;
                }
                // The service lives as long as the application; the call owns its arguments.
                base::go([&service, reply = window.reply, call = std::move(m)] {
                    // Here `call` is the captured message, which hides the helper function of that
                    // name.
                    reply(hostCallReply(call.id, dispatchHostCall(service, call.name, call.args)));
                });
                // Done means the call was started; a failure of the method shows only in its
                // reply.
                return Routed::done;
            } else if constexpr (std::is_same_v<M, DragRequest>) {
                if (!rawMessageAllowed(RawMessage::drag, "", pageURL, window.trust)) {
                    return Routed::refused;
                }
                call(window.startDrag);
                return Routed::done;
            } else if constexpr (std::is_same_v<M, TitlebarDoubleClick>) {
                if (!rawMessageAllowed(RawMessage::titlebarDoubleClick, "", pageURL, window.trust)) {
                    return Routed::refused;
                }
                call(window.toggleMaximise);
                return Routed::done;
            } else if constexpr (std::is_same_v<M, PageEmit>) {
                if (!rawMessageAllowed(RawMessage::emit, m.name, pageURL, window.trust)) {
                    return Routed::refused;
                }
                return events.emitFrom(window.name, m.name, std::move(m.data)) ? Routed::done : Routed::refused;
            } else if constexpr (std::is_same_v<M, SecretRequest>) {
                call(window.handOverSecret);
                return Routed::done;
            } else {
                // A new alternative in BridgeMessage stops the build here until it gets a branch
                // of its own.
                static_assert(std::is_same_v<M, ModuleReady>);
                call(window.moduleReady);
                return Routed::done;
            }
        },
        *message);
}

}  // namespace shell
