#include "core/page_recovery.h"

#include <utility>

namespace shell {

bool ProcessEnds::reloadAfter(Clock::time_point now) {
    while (!ends_.empty() && now - ends_.front() >= kEndsWithin) {
        ends_.pop_front();
    }
    ends_.push_back(now);
    return static_cast<int>(ends_.size()) < kEndsBeforeAsking;
}

HangWatch::HangWatch(base::Clock& clock, std::function<void(std::function<void()>)> post, std::function<void()> due)
    : clock_(clock), post_(std::move(post)), due_(std::move(due)) {}

HangWatch::~HangWatch() {
    *alive_ = false;
    stopWhile();
}

bool HangWatch::unresponsive() {
    if (hanging_) {
        return false;
    }
    hanging_ = true;
    ++episode_;
    startWhile();
    return true;
}

bool HangWatch::responsive() {
    if (!hanging_) {
        return false;
    }
    hanging_ = false;
    questionDue_ = false;
    stopWhile();
    return true;
}

void HangWatch::waitAgain() {
    if (hanging_) {
        questionDue_ = false;
        startWhile();
    }
}

bool HangWatch::takeQuestion() { return std::exchange(questionDue_, false); }

void HangWatch::startWhile() {
    stopWhile();
    const uint64_t current = ++while_;
    // The timer fires on a task of its own; what it finds is looked at on the UI thread.
    timer_ = clock_.afterFunc(kUnansweredBeforeAsking, [this, current, alive = alive_, post = post_] {
        post([this, current, alive] {
            if (!*alive || !hanging_ || current != while_) {
                return;
            }
            questionDue_ = true;
            due_();
        });
    });
}

void HangWatch::stopWhile() {
    ++while_;
    if (timer_) {
        (void)std::exchange(timer_, nullptr)->stop();
    }
}

}  // namespace shell
