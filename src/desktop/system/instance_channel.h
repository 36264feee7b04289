// One shell per data home. The first start holds the home's channel for its whole run and hears
// later starts on it; a later start asks the first to bring its main window forward, and ends.
// Linux: a lock file held with flock (the kernel lets go of it when the holder dies, so a
// crashed shell's channel is taken over) and a Unix socket beside it, in the data home that only
// its user may enter, answering only peers of the same user; a later start speaks only to a
// listener of its own user. Windows: a lock file held open in the data home, naming the first's
// hidden message window, to which a later start sends its request. Either way a later start
// waits about kAnswerLimit for the answer.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace desktop {

enum class InstanceRole {
    first,       // this start holds the channel
    handedOver,  // another shell holds it and was asked to show its main window
    // Another shell holds it and did not hear the request: it gave no answer in time (stopped,
    // or busy), or its listener is another user's, who is told nothing. Logged in one line.
    unheard,
};

// How long a later start waits for each of connecting, sending and the answer.
inline constexpr std::chrono::seconds kAnswerLimit{2};

// The channel's request words; anything else is not acted on.
inline constexpr std::string_view kShowRequest = "show\n";
inline constexpr std::string_view kSettingsRequest = "settings\n";
inline constexpr std::string_view kQuitRequest = "quit\n";

// What a later start asks of the first: its main window (a plain start), its settings window or
// that it quit (the desktop entry's actions, `--settings` and `--quit`; the Windows uninstaller's
// `--quit`).
enum class InstanceRequest { show, settings, quit };

// Takes the channel of the data home `home` (made beforehand). As the first, keeps it for the
// rest of the run and calls `onShow` on a thread of its own for each request of a later start;
// otherwise asks the shell that holds it. Fails when the channel cannot be had at all.
base::Result<InstanceRole> claimInstance(const std::string& home, std::function<void()> onShow);

// The same with any of the requests: a later start sends `asked`, the first calls `onRequest`
// with what it heard.
base::Result<InstanceRole> claimInstance(const std::string& home, InstanceRequest asked,
                                         std::function<void(InstanceRequest)> onRequest);

}  // namespace desktop
