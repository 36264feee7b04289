// Downloads that pages start: which are let through, how the user is asked where each goes and
// told how it ended. The defaults are the system's save dialog and a small notice; tests give
// their own.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace shell {

// What the user is asked: the folder to start in and the offered name, already made safe (and
// unique in that folder).
struct SaveQuestion {
    std::string window;  // the name of the window whose page offered the file
    std::string title;   // the dialog's title, from DownloadTexts
    std::string folder;
    std::string name;
};

// The path the user chose and confirmed (replacing a file there only if the dialog confirmed it),
// or nothing when the user cancelled.
using SaveAnswer = std::function<void(std::optional<std::string> path)>;

struct DownloadPrompts {
    // Asks on the UI thread; `answer` may be called later, on the UI thread, once.
    std::function<void(const SaveQuestion& question, SaveAnswer answer)> choose;
    // Tells the user, on the UI thread, how a download ended.
    std::function<void(const std::string& window, const std::string& message)> tell;
};

// The words the user sees, in the user's language: "{name}" stands for the file's name and
// "{reason}" for why it failed.
struct DownloadTexts {
    std::string saveTitle = "Save file";
    std::string finished = "{name} was saved.";
    std::string failed = "{name} was not saved: {reason}";
};

}  // namespace shell
