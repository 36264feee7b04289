/*
 * Works on paths as text, without asking the file system, and offers POSIX and Windows rules side
 * by side. A Flavour carries the separators; cleanBody and joinWith take it and serve both
 * namespaces. A join glues the elements together and then cleans the result, and dir cuts after
 * the last separator and cleans as well. For Windows paths the volume (a drive, a UNC share or a
 * device prefix) is split off before cleaning, so that ".." cannot climb out of it.
 */
#include "base/path.h"

#include <cctype>

namespace base::path {

namespace {

struct Flavour {
    bool windows;
    char separator;

    bool isSeparator(char c) const { return c == '/' || (windows && c == '\\'); }
};

constexpr Flavour kPosix{false, '/'};
constexpr Flavour kWindows{true, '\\'};

// Cleans the part after the volume; the loop of the classic lexical algorithm.
std::string cleanBody(std::string_view path, const Flavour& f) {
    const bool rooted = !path.empty() && f.isSeparator(path[0]);
    std::string out;
    out.reserve(path.size());
    size_t r = 0;
    size_t dotdot = 0;  // out[:dotdot] may not be folded away
    if (rooted) {
        out.push_back(f.separator);
        r = 1;
        dotdot = 1;
    }
    const size_t n = path.size();
    auto endOfElement = [&](size_t at) { return at == n || f.isSeparator(path[at]); };
    while (r < n) {
        if (f.isSeparator(path[r])) {
            ++r;
        } else if (path[r] == '.' && endOfElement(r + 1)) {
            ++r;
        } else if (path[r] == '.' && path[r + 1] == '.' && endOfElement(r + 2)) {
            r += 2;
            if (out.size() > dotdot) {
                // Folds the last element away: for "a/b/.." out is "a/b", w walks from 2 back to
                // the separator at 1, and "a" is left. The walk stops at dotdot, so a root or a
                // kept ".." survives.
                size_t w = out.size() - 1;
                while (w > dotdot && out[w] != f.separator) --w;
                out.resize(w);
            } else if (!rooted) {
                // A relative path with nothing left to fold keeps its "..", and dotdot moves past
                // it, so "../.." stays whole. Under a root it is dropped: "/.." becomes "/".
                if (!out.empty()) out.push_back(f.separator);
                out += "..";
                dotdot = out.size();
            }
        } else {
            // A rooted out of size 1 is the root separator itself, so no second one is added.
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(f.separator);
            for (; r < n && !f.isSeparator(path[r]); ++r) out.push_back(path[r]);
        }
    }
    return out;
}

std::string joinWith(std::initializer_list<std::string_view> elements, const Flavour& f) {
    std::string joined;
    for (std::string_view e : elements) {
        if (e.empty()) continue;
        if (!joined.empty()) {
            const char last = joined.back();
            if (f.windows && last == ':') {
                // "C:" + "f" stays relative to the drive's current directory.
            } else if (f.isSeparator(last)) {
                // Leading separators of a later element must not create a UNC prefix.
                while (!e.empty() && f.isSeparator(e.front())) e.remove_prefix(1);
                if (e.empty()) continue;
            } else {
                joined.push_back(f.separator);
            }
        }
        joined += e;
    }
    // Nothing but empty elements gives an empty string, where clean would give ".".
    if (joined.empty()) return {};
    return f.windows ? windows::clean(joined) : posix::clean(joined);
}

bool isWinSeparator(char c) { return c == '/' || c == '\\'; }

std::string toBackslashes(std::string s) {
    for (char& c : s) {
        if (c == '/') c = '\\';
    }
    return s;
}

}  // namespace

namespace posix {

std::string clean(std::string_view path) {
    std::string out = cleanBody(path, kPosix);
    return out.empty() ? "." : out;
}

std::string join(std::initializer_list<std::string_view> elements) { return joinWith(elements, kPosix); }

bool isAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string dir(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return ".";
    // The separator stays in the cut so that "/a" gives "/" and not "."; "a/b/" gives "a/b".
    return clean(path.substr(0, slash + 1));
}

}  // namespace posix

namespace windows {

// Length of the leading volume, 0 if there is none: 2 for "C:\x", 12 for "\\host\share\x". The
// separator after the volume is not counted; it belongs to the body and makes it rooted.
size_t volumeNameLength(std::string_view path) {
    if (path.size() < 2) return 0;
    if (path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) return 2;
    if (path.size() < 3 || !isWinSeparator(path[0]) || !isWinSeparator(path[1])) return 0;
    // The end of the element that starts at `from`.
    auto elementEnd = [&](size_t from) {
        while (from < path.size() && !isWinSeparator(path[from])) ++from;
        return from;
    };
    if ((path[2] == '?' || path[2] == '.') && path.size() >= 4 && isWinSeparator(path[3])) {
        // Device paths: \\?\C:, \\.\PIPE, \\?\UNC\host\share.
        size_t end = elementEnd(4);
        if (end == 4) return 0;
        const std::string_view first = path.substr(4, end - 4);
        const bool unc = first.size() == 3 && std::toupper(static_cast<unsigned char>(first[0])) == 'U' &&
                         std::toupper(static_cast<unsigned char>(first[1])) == 'N' &&
                         std::toupper(static_cast<unsigned char>(first[2])) == 'C';
        // Host and share join the volume only if both are there; "\\?\UNC\h" ends after UNC, at 7.
        if (unc && end < path.size()) {
            const size_t host = elementEnd(end + 1);
            if (host > end + 1 && host < path.size()) {
                const size_t share = elementEnd(host + 1);
                if (share > host + 1) return share;
            }
        }
        return end;
    }
    // UNC: \\host\share, host and share both non-empty.
    if (isWinSeparator(path[2]) || path[2] == '.') return 0;
    const size_t host = elementEnd(2);
    // The separator after the host must not be the last character, which also keeps
    // path[shareStart] in range.
    if (host >= path.size() - 1) return 0;
    const size_t shareStart = host + 1;
    if (isWinSeparator(path[shareStart]) || path[shareStart] == '.') return 0;
    return elementEnd(shareStart);
}

std::string clean(std::string_view path) {
    const size_t volLen = volumeNameLength(path);
    const std::string_view volume = path.substr(0, volLen);
    const std::string_view body = path.substr(volLen);
    // "C:" becomes "C:.", the drive's current directory, and "" becomes "."; a bare UNC or device
    // volume gets no dot.
    if (body.empty()) {
        if (volLen > 1 && isWinSeparator(path[0]) && isWinSeparator(path[1])) return toBackslashes(std::string(path));
        return std::string(path) + ".";
    }
    std::string out = cleanBody(body, kWindows);
    if (out.empty()) out = '.';
    if (volLen == 0) {
        // A relative result whose first element holds a colon would read as a drive ("a/../c:x"
        // must not become "c:x"); a leading "\??\" would read as an NT object path.
        const size_t firstEnd = out.find('\\');
        const std::string_view first = std::string_view(out).substr(0, firstEnd);
        const std::string_view originalFirst = body.substr(0, body.find_first_of("/\\"));
        // An element that already led the input, as in "ab:c", is left as it is.
        if (first.find(':') != std::string_view::npos && first != originalFirst) {
            out.insert(0, ".\\");
        } else if (out.size() >= 3 && out[0] == '\\' && out[1] == '?' && out[2] == '?' &&
                   !(body.size() >= 3 && isWinSeparator(body[0]) && body[1] == '?' && body[2] == '?')) {
            out.insert(0, "\\.");
        }
    }
    return toBackslashes(std::string(volume)) + out;
}

std::string join(std::initializer_list<std::string_view> elements) { return joinWith(elements, kWindows); }

bool isAbs(std::string_view path) {
    const size_t volLen = volumeNameLength(path);
    if (volLen == 0) return false;
    if (volLen > 2) return true;  // UNC and device paths are always absolute
    // A drive needs a separator behind it: "C:\x" is absolute, "C:x" is not.
    return path.size() > 2 && isWinSeparator(path[2]);
}

std::string dir(std::string_view path) {
    const size_t volLen = volumeNameLength(path);
    size_t i = path.size();
    while (i > volLen && !isWinSeparator(path[i - 1])) --i;
    // Cleaned without the volume, which is put back afterwards: "C:\a\b" is cut to "\a\", cleaned
    // to "\a" and returned as "C:\a".
    std::string d = clean(path.substr(volLen, i - volLen));
    if (d == "." && volLen > 2) return std::string(path.substr(0, volLen));  // a UNC root
    return toBackslashes(std::string(path.substr(0, volLen))) + d;
}

}  // namespace windows

}  // namespace base::path
