// How a window recovers when its web content process ends: reload what it showed, unless the
// process ended too often lately, when the user is asked instead. And when its page stops
// answering: the user is asked whether to wait or reload.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "shell/recovery.h"

namespace shell {

// Three ends within a minute: the content cannot stay up, and reloading again would only loop.
inline constexpr int kEndsBeforeAsking = 3;
inline constexpr std::chrono::seconds kEndsWithin{60};

// The recent ends of one window's content process.
class ProcessEnds {
public:
    using Clock = std::chrono::steady_clock;
    // Counts an end at `now`; true while the window may reload, false once it ended
    // kEndsBeforeAsking times within kEndsWithin.
    bool reloadAfter(Clock::time_point now);
    void forget() { ends_.clear(); }

private:
    std::deque<Clock::time_point> ends_;
};

// One question at a time for the whole application: windows that share a web process end (or
// hang) together, and the user answers once for all of them. UI thread only.
template <class Texts, class AnswerT>
class OneQuestion {
public:
    using Answer = std::function<void(AnswerT)>;
    using Prompt = std::function<void(const std::string& window, const Texts& texts, std::function<void(AnswerT)> answer)>;
    // Asks through `prompt` unless a question is open already; every window waiting gets the answer.
    void ask(const std::string& window, const Texts& texts, const Prompt& prompt, Answer answer) {
        waiting_.push_back(std::move(answer));
        if (open_) {
            return;
        }
        open_ = true;
        prompt(window, texts, [this](AnswerT answered) {
            open_ = false;
            for (auto& waiting : std::exchange(waiting_, {})) {
                waiting(answered);
            }
        });
    }
    bool open() const { return open_; }

private:
    bool open_ = false;
    std::vector<Answer> waiting_;
};

using RecoveryQuestion = OneQuestion<RecoveryTexts, RecoveryAnswer>;
using HangQuestion = OneQuestion<HangTexts, HangAnswer>;

// How long a page may go without answering before the user is asked. WebKit calls its web
// process unresponsive after about 3 s without an answer, WebView2 a renderer after a few: the
// question comes within 10 s of the page's hang, and a page busy for a moment is left alone.
inline constexpr std::chrono::seconds kUnansweredBeforeAsking{5};

// Whether a window's page has stopped answering, and when to ask the user about it. An episode
// runs from the page's first report of not answering until it answers again (or its process
// ends); the question is due once the page went kUnansweredBeforeAsking without an answer, and
// after the user chose to wait, due again only after another such while. UI thread only.
class HangWatch {
public:
    // `post` brings work to the UI thread; `due` is called there when a question comes due.
    HangWatch(base::Clock& clock, std::function<void(std::function<void()>)> post, std::function<void()> due);
    ~HangWatch();
    HangWatch(const HangWatch&) = delete;
    HangWatch& operator=(const HangWatch&) = delete;

    // The page stopped answering (at `since`, when that is known to be earlier than now): true
    // when this starts an episode (reports within one, which some engines repeat every few
    // seconds, change nothing).
    bool unresponsive();
    bool unresponsive(base::TimePoint since);
    // The page answers again, or is gone: true when this ends an episode. A question due or
    // open for it is void.
    bool responsive();
    // The user chose to wait: the question comes due again after another while unanswered.
    void waitAgain();
    // True once for each while that passed unanswered: the question is due, and is now asked.
    bool takeQuestion();
    // The episode under way (0: none), so that an answer is taken only in the episode it was asked in.
    uint64_t episode() const { return hanging_ ? episode_ : 0; }

private:
    // The while counts from `from`: the question comes due kUnansweredBeforeAsking after it.
    void startWhile(base::TimePoint from);
    void stopWhile();

    base::Clock& clock_;
    std::function<void(std::function<void()>)> post_;
    std::function<void()> due_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<base::Timer> timer_;
    uint64_t episode_ = 0;  // counts episodes
    uint64_t while_ = 0;    // counts whiles, so that a while stopped as it came due does nothing
    bool hanging_ = false;
    bool questionDue_ = false;
    base::TimePoint whileFrom_{};  // what the while counts from
    bool whilePending_ = false;    // its end has not come yet
};

// WebKit calls a web process unresponsive only once it leaves the user's input unanswered, and
// never for a page that hung by itself (a timer's script, a reply's): no input is left
// unanswered, and a click after a pointer move it never answered is held back unsent. So a
// shown window asks its page itself: a script that does nothing, every kProbeEvery; one left
// unanswered for kProbeLimit is a page that does not answer, since it was sent. Where the
// backend can tell that the page's process did no work since the last look, no script is sent:
// a page at rest cannot be stuck in a script of its own, and each script wakes its process (a
// page blocked with its process at rest is the engine's to see, at the user's next input).
// UI thread only.
inline constexpr std::chrono::seconds kProbeEvery{1};
inline constexpr std::chrono::seconds kProbeLimit{3};
// Where the backend can tell, how often it looks whether the page's process worked while no
// script is out: a page stuck since is still asked about within 10 s.
inline constexpr std::chrono::seconds kLookEvery{2};

// Whether a content process worked since the last look, from the processor time it has used
// (a backend's count of clock ticks): it did when it used at least kWorkedShare of the time
// between the two looks. A page stuck in a script uses all of it. The first look cannot tell.
inline constexpr double kWorkedShare = 0.25;

class ProcessWorkLook {
public:
    bool worked(int64_t ticks, int64_t ticksPerSecond, base::TimePoint now);

private:
    int64_t ticks_ = -1;
    base::TimePoint at_{};
};

class PageProbe {
public:
    // `send` runs the script and calls its argument once the page has run it (false: the
    // backend cannot); `report` hears that the page stopped answering (since then) or answers again.
    using Send = std::function<bool(std::function<void()> answered)>;
    using Report = std::function<void(bool answering, base::TimePoint since)>;
    // Whether the page's process worked since it was last asked; nothing where the backend
    // cannot tell.
    using Worked = std::function<std::optional<bool>()>;
    PageProbe(base::Clock& clock, std::function<void(std::function<void()>)> post, Send send, Report report,
              Worked worked = nullptr);
    ~PageProbe();
    PageProbe(const PageProbe&) = delete;
    PageProbe& operator=(const PageProbe&) = delete;

    // The window is shown: it probes until stop(). Hidden, it does not, and asks nothing.
    void start();
    void stop();
    // The page's process ended: a script sent to it is never answered.
    void forget();

private:
    void tick();
    // Sends a script; false when the backend cannot.
    bool send(base::TimePoint now);
    void answered(uint64_t probe);
    void scheduleTick();

    base::Clock& clock_;
    std::function<void(std::function<void()>)> post_;
    Send send_;
    Report report_;
    Worked worked_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<base::Timer> timer_;
    bool running_ = false;
    bool waiting_ = false;     // a script is sent and not answered yet
    bool unanswered_ = false;  // for kProbeLimit: reported
    bool resting_ = false;     // the last look found the page's process at rest
    base::TimePoint sentAt_{};
    uint64_t probe_ = 0;  // counts the scripts sent, so that an answer to a forgotten one is ignored
    uint64_t tick_ = 0;   // counts the ticks scheduled, so that a stopped one does nothing
};

}  // namespace shell
