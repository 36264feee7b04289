// Tells the tray icon's single clicks from double clicks: two clicks strictly less than the
// interval apart are one double click, acted on at once, and every further click less than the
// interval after the one before belongs to that same double click; a single click is acted on
// once the interval has passed without a second one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"

namespace desktop {

// The double-click interval of the tray icon, and the delay of a single click's action.
inline constexpr std::chrono::milliseconds kTrayDoubleClick{400};

class TrayClicks {
public:
    // `single` runs on the clock's timer task; `onDouble` on the clicking thread, so it should
    // only hand its work to a task.
    TrayClicks(base::Clock& clock, std::function<void()> single, std::function<void()> onDouble)
        : clock_(clock), single_(std::move(single)), double_(std::move(onDouble)) {}

    // One left click of the icon. Only bookkeeping under the lock.
    void click();

private:
    base::Clock& clock_;
    std::function<void()> single_;
    std::function<void()> double_;

    std::mutex mu_;  // guards the four fields below
    std::optional<base::TimePoint> last_;  // the last click; none before the first
    bool inDouble_ = false;  // the last click was part of a double click already acted on
    std::shared_ptr<base::Timer> timer_;
    uint64_t generation_ = 0;  // which timer timer_ is, for its own action
};

}  // namespace desktop
