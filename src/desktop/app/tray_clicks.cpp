#include "app/tray_clicks.h"

namespace desktop {

void TrayClicks::click() {
    std::lock_guard lock(mu_);
    if (timer_) {
        timer_->stop();
        timer_.reset();
    }
    const base::TimePoint now = clock_.now();
    const bool close = last_ && now - *last_ < kTrayDoubleClick;
    last_ = now;
    if (close) {
        // Some hosts send three or more activations for one double click: the run is one.
        if (!inDouble_) {
            inDouble_ = true;
            double_();
        }
        return;
    }
    inDouble_ = false;
    const uint64_t generation = ++generation_;
    timer_ = clock_.afterFunc(kTrayDoubleClick, [this, generation] {
        {
            std::lock_guard lock(mu_);
            // A timer that fired while a later click was arming its own must not forget that one.
            if (generation_ == generation) {
                timer_.reset();
            }
        }
        single_();
    });
}

}  // namespace desktop
