/*
 * Writes both of the server's output streams to one rotating log and keeps the raw end of the
 * error stream in memory. Pieces come in through the receiver, and an empty piece means that its
 * stream has ended; the second such end wakes waitEnded. Cleaning, splitting and shortening wait
 * until errorTail is called, so receiving stays cheap.
 */
#include "server/server_output.h"

#include <algorithm>

#include "base/utf8.h"

namespace desktop {

namespace {

// Skips an escape sequence starting at text[i] (ESC): CSI ("ESC [ ... final") and two-byte
// ones; gives the index after it.
size_t afterEscape(std::string_view text, size_t i) {
    if (i + 1 >= text.size()) return text.size();
    if (text[i + 1] != '[') return i + 2;
    size_t j = i + 2;
    while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7e)) ++j;
    // A sequence cut off by the end of the text leaves j at the size, hence the min. For "ESC[31m"
    // at 0, j stops at 4 and the result is 5.
    return std::min(j + 1, text.size());
}

std::string readable(std::string_view line) {
    // Repaired first, since the kept tail may begin in the middle of a character.
    const std::string valid = base::toValidUtf8(line);
    std::string out;
    for (size_t i = 0; i < valid.size();) {
        const auto c = static_cast<unsigned char>(valid[i]);
        if (c == 0x1b) {
            i = afterEscape(valid, i);
            continue;
        }
        if (c == '\t') out.push_back(' ');
        else if (c >= 0x20 && c != 0x7f) out.push_back(valid[i]);
        ++i;
    }
    return out;
}

bool blank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

// At most `limit` bytes of valid UTF-8, cut before a character that would not fit whole.
std::string cut(std::string line, size_t limit) {
    if (line.size() <= limit) return line;
    constexpr std::string_view kMark = "…";
    // With limit 200 and the three-byte mark, end starts at 197 and moves back until the first
    // dropped byte begins a character.
    size_t end = limit > kMark.size() ? limit - kMark.size() : 0;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xc0) == 0x80) --end;
    line.resize(end);
    line += kMark;
    return line;
}

}  // namespace

ServerOutput::ServerOutput(std::string logPath, std::uintmax_t rotateAt)
    : file_(base::rotatingFileSink(std::move(logPath), rotateAt)) {}

base::OutputReceiver ServerOutput::receiverFor(std::shared_ptr<ServerOutput> output) {
    // The lambda's shared pointer keeps the output alive as long as the receiver exists.
    return [output = std::move(output)](base::OutputStream stream, std::string_view piece) { output->received(stream, piece); };
}

void ServerOutput::received(base::OutputStream stream, std::string_view piece) {
    std::lock_guard lock(mu_);
    if (piece.empty()) {
        if (--streamsOpen_ == 0) endedCv_.notify_all();
        return;
    }
    file_(piece);
    if (stream != base::OutputStream::err) return;
    errorKept_ += piece;
    // Trims from the front, so the oldest kept line may be partial.
    if (errorKept_.size() > kErrorTailKept) errorKept_.erase(0, errorKept_.size() - kErrorTailKept);
}

bool ServerOutput::waitEnded(base::Duration limit) {
    std::unique_lock lock(mu_);
    return endedCv_.wait_for(lock, limit, [this] { return streamsOpen_ <= 0; });
}

std::vector<std::string> ServerOutput::errorTail() const {
    std::lock_guard lock(mu_);
    return lastLines(errorKept_);
}

std::vector<std::string> lastLines(std::string_view text, size_t count, size_t lineBytes) {
    std::vector<std::string> lines;
    size_t end = text.size();
    while (end > 0 && lines.size() < count) {
        // Searching from end - 1 passes over the newline found last: "a\nb\n" yields an empty
        // piece, "b", then "a".
        const size_t start = text.rfind('\n', end - 1);
        const size_t from = start == std::string_view::npos ? 0 : start + 1;
        std::string line = readable(text.substr(from, end - from));
        if (!blank(line)) lines.push_back(cut(std::move(line), lineBytes));
        end = start == std::string_view::npos ? 0 : start;
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}

}  // namespace desktop
