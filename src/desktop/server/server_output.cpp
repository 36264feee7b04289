#include "server/server_output.h"

#include <algorithm>
#include <cctype>

#include "base/utf8.h"

namespace desktop {

namespace {

// The end of a control string (OSC, DCS, APC, PM, SOS) whose text starts at `from`: after its
// BEL or string terminator (ESC \ or U+009C), or the line's end when it has none.
size_t afterControlString(std::string_view text, size_t from) {
    for (size_t j = from; j < text.size(); ++j) {
        if (text[j] == '\a') return j + 1;
        if (text[j] == 0x1b && j + 1 < text.size() && text[j + 1] == '\\') return j + 2;
        if (text.substr(j, 2) == "\xc2\x9c") return j + 2;
    }
    return text.size();
}

// The end of a CSI sequence's parameters and final byte, which start at `from`.
size_t afterCsi(std::string_view text, size_t from) {
    size_t j = from;
    while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7e)) ++j;
    return std::min(j + 1, text.size());
}

// Skips an escape sequence starting at text[i] (ESC): CSI ("ESC [ ... final"), the control
// strings (ESC ] OSC, ESC P DCS, ESC _ APC, ESC ^ PM, ESC X SOS) whole, and two-byte ones;
// gives the index after it.
size_t afterEscape(std::string_view text, size_t i) {
    if (i + 1 >= text.size()) return text.size();
    const char kind = text[i + 1];
    if (kind == '[') return afterCsi(text, i + 2);
    if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') return afterControlString(text, i + 2);
    return i + 2;
}

// The marks that reorder text around them (U+202E shows "exe.tnemucod" as "document.exe"): the
// Arabic letter mark, the left-to-right and right-to-left marks, embeddings, overrides and isolates.
bool bidiControl(char32_t rune) {
    return rune == 0x061c || rune == 0x200e || rune == 0x200f || (rune >= 0x202a && rune <= 0x202e) ||
           (rune >= 0x2066 && rune <= 0x2069);
}

std::string readable(std::string_view line) {
    const std::string valid = base::toValidUtf8(line);
    std::string out;
    for (size_t i = 0; i < valid.size();) {
        const auto c = static_cast<unsigned char>(valid[i]);
        if (c == 0x1b) {
            i = afterEscape(valid, i);
            continue;
        }
        const base::DecodedRune decoded = base::decodeUtf8(std::string_view(valid).substr(i));
        const char32_t rune = decoded.rune;
        const size_t next = i + decoded.width;
        if (rune >= 0x80 && rune <= 0x9f) {
            // C1 controls; the 8-bit forms of CSI and of the control strings take what they start.
            if (rune == 0x9b) i = afterCsi(valid, next);
            else if (rune == 0x9d || rune == 0x90 || rune == 0x9f || rune == 0x9e || rune == 0x98) i = afterControlString(valid, next);
            else i = next;
            continue;
        }
        if (c == '\t') out.push_back(' ');
        else if (rune >= 0x20 && rune != 0x7f && !bidiControl(rune)) out.append(valid, i, decoded.width);
        i = next;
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
    return preferErrorLines(lastLines(errorKept_, kErrorTailLooked), kErrorTailLines);
}

namespace {

// A line of the server's request log: "... \"GET /api/health HTTP/1.1\" 200 -".
bool isRequestLine(std::string_view line) {
    for (std::string_view method : {"\"GET ", "\"POST ", "\"HEAD ", "\"PUT ", "\"DELETE ", "\"PATCH ", "\"OPTIONS "}) {
        const size_t at = line.find(method);
        if (at != std::string_view::npos && line.find(" HTTP/", at) != std::string_view::npos) return true;
    }
    return false;
}

bool containsNoCase(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

// A line that says something went wrong, or a frame of a Python traceback.
bool looksLikeError(std::string_view line) {
    if (line.starts_with(" ") || line.starts_with("\t")) return true;
    for (std::string_view word : {"error", "traceback", "exception", "fatal", "critical", "failed", "denied", "cannot", "refused"}) {
        if (containsNoCase(line, word)) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> preferErrorLines(const std::vector<std::string>& lines, size_t count) {
    std::vector<std::string> said;
    std::vector<std::string> errors;
    for (const std::string& line : lines) {
        if (isRequestLine(line)) continue;
        said.push_back(line);
        if (looksLikeError(line)) errors.push_back(line);
    }
    const std::vector<std::string>& chosen = !errors.empty() ? errors : !said.empty() ? said : lines;
    const size_t from = chosen.size() > count ? chosen.size() - count : 0;
    return {chosen.begin() + static_cast<std::ptrdiff_t>(from), chosen.end()};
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
