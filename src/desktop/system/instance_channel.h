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
#include <optional>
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
    // An older shell held it (an older package, or a program that does not state its versions)
    // and quit when asked: this start holds the channel now and goes on as the first, updating.
    tookOver,
    // An older shell was asked to quit and still held the channel after kHandOverPatience.
    olderStays,
};

// How long a later start waits for each of connecting, sending and the answer.
inline constexpr std::chrono::seconds kAnswerLimit{2};

// The channel's request words; anything else is not acted on.
inline constexpr std::string_view kShowRequest = "show\n";
inline constexpr std::string_view kSettingsRequest = "settings\n";
inline constexpr std::string_view kQuitRequest = "quit\n";
// Asks the first for its versions, before a plain start brings it forward. A shell of before this
// question hears an unknown word and closes without an answer (or answers something else): that
// too says it is older. Answered "sivra <program> <package>\n".
inline constexpr std::string_view kVersionRequest = "version\n";

// How long a newer start waits for an older shell that agreed to quit to let go of the channel.
inline constexpr std::chrono::seconds kHandOverPatience{30};

// What a shell states of itself: the program's version and the package's it carries (resolved at
// its start; empty when it has none).
struct ShellVersion {
    std::string program;
    std::string package;
};

// A later plain start's side of the question: what this shell states, and whether it takes over
// from a running shell that stated `running` (nothing: one that did not answer the question).
struct HandOver {
    ShellVersion self;
    std::function<bool(const std::optional<ShellVersion>& running)> takesOver;
};

// The channel's answer to kVersionRequest, and its reading (nothing for any other answer).
std::string versionAnswer(const ShellVersion& self);
std::optional<ShellVersion> parseVersionAnswer(std::string_view answer);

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
// The same for a shell that states `handOver.self`, which answers kVersionRequest as the first.
// As a later plain start it asks the first's versions first: a first it takes over from is asked
// to quit and waited for (tookOver, or olderStays after kHandOverPatience); another one brings
// its window forward. On Windows the versions and the quit go over a pipe beside the message
// window, whose peer is checked to run as this user at either end; a shell of before the pipe
// cannot be asked to quit there: it is brought forward, as before, and the log says to quit it.
base::Result<InstanceRole> claimInstance(const std::string& home, InstanceRequest asked, const HandOver& handOver,
                                         std::function<void(InstanceRequest)> onRequest);

}  // namespace desktop
