/*
 * Keeps three kinds of watch over a page: how often its process ended, how long it has been
 * silent, and whether it still answers a script. Timers fire away from the UI thread, so each
 * callback only posts, and the posted part compares the number it captured with the current count
 * before it acts. A shared flag, cleared in the destructor, tells late callbacks that the object
 * is gone.
 */
#include "core/page_recovery.h"

#include <utility>

namespace shell {

bool ProcessEnds::reloadAfter(Clock::time_point now) {
    // Times must not go backwards, since only the front is tested. Ends at 0, 20 and 50 s make
    // three and give false; with the third at 60 s the first has dropped out, two remain and the
    // window may reload.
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

bool HangWatch::unresponsive() { return unresponsive(clock_.now()); }

bool HangWatch::unresponsive(base::TimePoint since) {
    if (hanging_) {
        // Another report that the page stopped answering before the while began counting (the
        // window's probe, sent before the engine's report came): the while counts from then.
        if (whilePending_ && since < whileFrom_) {
            // A while begun at 10 s would end at 15 s; a report since 8 s moves that to 13 s. Once
            // the question has come due, an earlier start changes nothing.
            startWhile(since);
        }
        return false;
    }
    hanging_ = true;
    ++episode_;
    startWhile(since);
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
        startWhile(clock_.now());
    }
}

bool HangWatch::takeQuestion() { return std::exchange(questionDue_, false); }

void HangWatch::startWhile(base::TimePoint from) {
    stopWhile();
    const uint64_t current = ++while_;
    whileFrom_ = from;
    whilePending_ = true;
    const base::Duration gone = clock_.now() - from;
    // A script sent 3 s ago leaves 2 s to wait; a start 5 s or more back makes the timer due at
    // once.
    const base::Duration left = gone >= kUnansweredBeforeAsking ? base::Duration::zero() : kUnansweredBeforeAsking - gone;
    // The timer fires on a task of its own; what it finds is looked at on the UI thread.
    timer_ = clock_.afterFunc(left, [this, current, alive = alive_, post = post_] {
        post([this, current, alive] {
            if (!*alive || !hanging_ || current != while_) {
                return;
            }
            whilePending_ = false;
            // Set before due_() runs, so that takeQuestion() called from there finds it.
            questionDue_ = true;
            due_();
        });
    });
}

void HangWatch::stopWhile() {
    // Stopping the timer cannot recall work already posted; the new number makes that work return
    // early.
    ++while_;
    whilePending_ = false;
    if (timer_) {
        (void)std::exchange(timer_, nullptr)->stop();
    }
}

bool ProcessWorkLook::worked(int64_t ticks, int64_t ticksPerSecond, base::TimePoint now) {
    // Both values are stored before any return, so even a look that cannot tell becomes the base
    // of the next one.
    const int64_t before = std::exchange(ticks_, ticks);
    const base::TimePoint from = std::exchange(at_, now);
    if (before < 0 || ticksPerSecond <= 0 || ticks < before) {
        return true;  // a first look, or another process: nothing to compare with
    }
    const double used = static_cast<double>(ticks - before) / static_cast<double>(ticksPerSecond);
    const double passed = std::chrono::duration<double>(now - from).count();
    // With 100 ticks a second and looks 2 s apart, 50 ticks are 0.5 s of work and just count; 49
    // do not.
    return used >= kWorkedShare * passed;
}

PageProbe::PageProbe(base::Clock& clock, std::function<void(std::function<void()>)> post, Send send, Report report,
                     Worked worked)
    : clock_(clock),
      post_(std::move(post)),
      send_(std::move(send)),
      report_(std::move(report)),
      worked_(std::move(worked)) {}

PageProbe::~PageProbe() {
    *alive_ = false;
    stop();
}

void PageProbe::start() {
    if (running_) {
        return;
    }
    running_ = true;
    tick();
}

void PageProbe::stop() {
    running_ = false;
    ++tick_;
    if (timer_) {
        (void)std::exchange(timer_, nullptr)->stop();
    }
}

void PageProbe::forget() {
    ++probe_;
    waiting_ = false;
    unanswered_ = false;
}

void PageProbe::tick() {
    if (!running_) {
        return;
    }
    const base::TimePoint now = clock_.now();
    if (waiting_) {
        if (!unanswered_ && now - sentAt_ >= kProbeLimit) {
            unanswered_ = true;
            report_(false, sentAt_);
        }
    } else {
        // An empty optional is not equal to false, so a backend that cannot tell still gets its
        // script sent.
        resting_ = worked_ && worked_() == false;
        if (!resting_ && !send(now)) {
            running_ = false;  // the backend has no such script: its engine watches alone
            return;
        }
    }
    scheduleTick();
}

bool PageProbe::send(base::TimePoint now) {
    // Set before send_ runs, so an answer that arrives during the call is not overwritten.
    waiting_ = true;
    sentAt_ = now;
    const uint64_t probe = ++probe_;
    if (!send_([this, probe, alive = alive_] {
            if (*alive) {
                answered(probe);
            }
        })) {
        waiting_ = false;
        return false;
    }
    return true;
}

void PageProbe::answered(uint64_t probe) {
    if (probe != probe_) {
        return;
    }
    waiting_ = false;
    if (std::exchange(unanswered_, false)) {
        report_(true, clock_.now());
    }
}

void PageProbe::scheduleTick() {
    const uint64_t current = ++tick_;
    const base::Duration next = resting_ ? base::Duration(kLookEvery) : base::Duration(kProbeEvery);
    timer_ = clock_.afterFunc(next, [this, current, alive = alive_, post = post_] {
        post([this, current, alive] {
            if (*alive && current == tick_) {
                tick();
            }
        });
    });
}

}  // namespace shell
