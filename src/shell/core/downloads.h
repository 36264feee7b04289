// The rules for downloads a page starts: only the asset or dashboard origin's own, only after a
// user's gesture, under a file name that is safe and takes no existing file's place.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/trust.h"

namespace shell {

enum class DownloadVerdict { ask, refusedOrigin, refusedGesture, refusedFrame };

// What a download gets: the user is asked only for a file of the asset or dashboard origin
// (`url`: the download's address; blob: addresses count as the origin they name) that the main
// frame started with a user's gesture.
DownloadVerdict judgeDownload(std::string_view url, bool mainFrame, bool userGesture, const PageTrust& trust);
// "refused: ...", for the log.
std::string_view verdictText(DownloadVerdict verdict);

// The offered name as a file name of one folder: its last path element, without control
// characters, without the characters file systems or shells take specially (replaced by "_"),
// without leading dots or blanks and trailing ones, at most kMaxDownloadName bytes (cut at a
// character boundary, the extension kept); "download" when nothing is left.
inline constexpr size_t kMaxDownloadName = 200;
std::string safeDownloadName(std::string_view offered);

// `name`, or "stem (N).ext" with the smallest N from 1 that `taken` says is free.
std::string freeDownloadName(const std::string& name, const std::function<bool(const std::string&)>& taken);

// `text` with "{name}" and "{reason}" filled in.
std::string fillDownloadText(std::string_view text, std::string_view name, std::string_view reason = {});

}  // namespace shell
