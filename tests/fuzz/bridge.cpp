// The bridge message decoder: any text a page posts reads as one message or an error, and the
// reply to a call it yields is JSON that the page can read back, whatever the call carried.
#include <nlohmann/json.hpp>

#include "core/bridge.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto message = shell::parseBridgeMessage(fuzzText(data, size));
    if (!message) return 0;
    if (const auto* call = std::get_if<shell::HostCall>(&*message)) {
        FUZZ_CHECK(!call->name.empty() && call->args.is_array());
        // A host method may echo what it was given, or fail naming the method.
        for (const auto& result : {base::Result<nlohmann::json>(call->args),
                                   base::Result<nlohmann::json>(base::fail(base::errorf("unknown method {}", call->name)))}) {
            const auto reply = nlohmann::json::parse(shell::hostCallReply(call->id, result), nullptr, false);
            FUZZ_CHECK(!reply.is_discarded() && reply.at("id") == call->id);
        }
    }
    if (const auto* emit = std::get_if<shell::PageEmit>(&*message)) {
        (void)emit->data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return 0;
}
