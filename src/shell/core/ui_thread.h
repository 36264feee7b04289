// Runs work on the UI thread (the backend's event loop thread) and waits for it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace shell {

// The thread that constructs it, or that calls adoptCurrentThread(), is the UI thread.
//
// run(fn) runs fn at once on the UI thread, and at once on any thread before the loop has
// started (nothing else touches the toolkit then). While the loop runs, another thread posts fn
// through the backend's `post` and waits until the UI thread has run it. After the loop has
// ended, work from other threads is dropped and run() gives a value-initialised result: the
// loop will never run it, and waiting would hang the caller. Work posted but not yet started
// when the loop ends is dropped the same way, even if the backend runs it later.
class UiThread {
public:
    using Post = std::function<void(std::function<void()>)>;

    explicit UiThread(Post post);

    void adoptCurrentThread();
    bool isUiThread() const;
    // Set by the backend when its loop starts (true) and when it has ended (false).
    void markLoopRunning(bool running);

    template <class F>
    auto run(F fn) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            (void)runErased([&fn] { fn(); });
        } else {
            std::optional<R> result;
            if (runErased([&] { result.emplace(fn()); }) && result) {
                return std::move(*result);
            }
            return R{};
        }
    }

private:
    struct State;
    // True when `work` ran; false when it was dropped.
    bool runErased(const std::function<void()>& work);

    Post post_;
    std::shared_ptr<State> state_;
};

}  // namespace shell
