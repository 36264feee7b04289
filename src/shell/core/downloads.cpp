/*
 * Judges whether a page's download may go ahead, words the verdict, and prepares the file name and
 * the texts shown with it. The functions share no state, and the file system is reached only
 * through the `taken` callback. freeDownloadName does no cleaning of its own, so an offered name
 * has to pass through safeDownloadName first.
 */
#include "core/downloads.h"

#include "base/utf8.h"

namespace shell {

// The checks run in the order frame, origin, gesture, and the first that fails gives the verdict,
// so a frame's download from a foreign origin is reported as refusedFrame.
DownloadVerdict judgeDownload(std::string_view url, bool mainFrame, bool userGesture, const PageTrust& trust) {
    if (!mainFrame) {
        return DownloadVerdict::refusedFrame;
    }
    // A blob's address names the origin that made it: "blob:http://127.0.0.1:8088/<id>".
    const std::string_view address = url.starts_with("blob:") ? url.substr(5) : url;
    // The dashboard origin counts only when one is set.
    const bool ownOrigin = sameOrigin(address, trust.assetOrigin) ||
                           (!trust.dashboardURL.empty() && sameOrigin(address, trust.dashboardURL));
    if (!ownOrigin) {
        return DownloadVerdict::refusedOrigin;
    }
    if (!userGesture) {
        return DownloadVerdict::refusedGesture;
    }
    return DownloadVerdict::ask;
}

std::string_view verdictText(DownloadVerdict verdict) {
    switch (verdict) {
        case DownloadVerdict::ask: return "asked";
        case DownloadVerdict::refusedOrigin: return "refused: not of the page's own origin";
        case DownloadVerdict::refusedGesture: return "refused: started without the user's gesture";
        case DownloadVerdict::refusedFrame: return "refused: started by a frame";
    }
    // Reached only by a value outside the enum. With no default case above, compilers can warn
    // when a new verdict lacks its text.
    return "refused";
}

namespace {

bool special(unsigned char c) {
    return c < 0x20 || c == 0x7f || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

// The length of at most `limit` bytes of `text` that ends at a character boundary.
size_t characterCut(std::string_view text, size_t limit) {
    size_t cut = std::min(limit, text.size());
    // UTF-8 continuation bytes have the form 10xxxxxx, so the cut moves back until it stands
    // before a first byte: "aé" is 3 bytes, and a limit of 2 gives 1.
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return cut;
}

}  // namespace

std::string safeDownloadName(std::string_view offered) {
    // Repaired before anything else, because characterCut finds boundaries only in valid UTF-8.
    const std::string valid = base::toValidUtf8(offered);
    std::string_view last(valid);
    // Both separators count on every platform: "a/b\c.txt" becomes "c.txt".
    if (const size_t slash = last.find_last_of("/\\"); slash != std::string_view::npos) {
        last.remove_prefix(slash + 1);
    }
    std::string name;
    for (const char c : last) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) continue;  // control characters go
        name.push_back(special(byte) ? '_' : c);
    }
    // A leading dot would hide the file; trailing dots and blanks are dropped by some systems.
    const size_t first = name.find_first_not_of(". ");
    const size_t end = name.find_last_not_of(". ");
    // `end` is npos only when `first` is, so one test covers a name made of nothing but dots and
    // blanks.
    name = first == std::string::npos ? std::string() : name.substr(first, end - first + 1);
    if (name.size() > kMaxDownloadName) {
        const size_t dot = name.rfind('.');
        // An ending longer than 16 bytes, dot included, is not kept as an extension, so the stem
        // has at least 184 bytes. A 210-byte name ending in ".gz" keeps 197 bytes of stem plus 3.
        const std::string extension = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
        const std::string_view stem(name.data(), name.size() - extension.size());
        // `stem` points into `name`, so the new text is built in full before it is assigned.
        name = std::string(stem.substr(0, characterCut(stem, kMaxDownloadName - extension.size()))) + extension;
    }
    return name.empty() ? "download" : name;
}

std::string freeDownloadName(const std::string& name, const std::function<bool(const std::string&)>& taken) {
    if (!taken(name)) {
        return name;
    }
    const size_t dot = name.rfind('.');
    // A dot at the start is no extension: ".profile" becomes ".profile (1)", while "a.tar.gz"
    // becomes "a.tar (1).gz".
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : "";
    for (int n = 1;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!taken(candidate)) {
            return candidate;
        }
    }
}

std::string fillDownloadText(std::string_view text, std::string_view name, std::string_view reason) {
    // One pass over the text, so that a name holding "{reason}" stays as it is.
    std::string out;
    while (!text.empty()) {
        if (text.starts_with("{name}")) {
            out += name;
            text.remove_prefix(6);
        } else if (text.starts_with("{reason}")) {
            out += reason;
            text.remove_prefix(8);
        } else {
            // Unknown placeholders such as "{size}" are copied through byte by byte.
            out += text.front();
            text.remove_prefix(1);
        }
    }
    return out;
}

}  // namespace shell
