// Custom events of one application: named listeners, raw listeners and the pages.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/events.h"

namespace shell {

// The shell's EventManager. Listeners by name run each on a task of its own. The page sink and
// the raw listeners run on one delivery thread of the hub's own, started with the first event:
// one event after another in the order of emission, first to the page sink, then to the raw
// listeners in the order added until one says stop. Emitting never waits for delivery.
//
// All of it is thread-safe. Destroying the hub waits until every event emitted so far, and every
// event that its listeners emit meanwhile, has been delivered and every listener call has
// returned; then the delivery thread ends. So listeners may use their owner until it is gone;
// they must not destroy the hub themselves. The program's hub lives until the process ends.
class EventHub final : public EventManager {
public:
    using PageSink = std::function<void(const CustomEvent&)>;

    EventHub();
    ~EventHub() override;
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    void on(const std::string& name, CustomListener listener) override;
    void emit(const std::string& name, nlohmann::json data) override;
    void addRawListener(RawListener listener) override;

    // An event that a page posted; `sender` is its window's name. False, and nothing delivered,
    // for an empty name.
    bool emitFrom(const std::string& sender, const std::string& name, nlohmann::json data);
    // Set by a backend: gets every event, to hand it to the pages. Runs on the delivery thread,
    // so it must not wait for the UI thread to finish anything (posting is fine).
    void setPageSink(PageSink sink);
    // Waits until every event emitted so far has been delivered and every listener call has
    // returned; true when it had to wait. For an owner's teardown and for tests.
    bool waitIdle();

private:
    struct State;
    static void deliverAll(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace shell
