/*
 * Builds the errors that the file-system code returns and the text shown for them. An error is a
 * message, an optional code and an optional shared cause, so causes form a chain that is searched
 * from the outermost error inwards. The system errors made here carry a code, while the wrapping
 * functions add only text and leave the code in the cause. Quoting stands apart: it turns
 * arbitrary bytes into one readable line.
 */
#include "base/error.h"

#include <cctype>
#include <cstring>

#include "base/utf8.h"

namespace base {

Error::Error(std::string message, std::error_code code) : message_(std::move(message)), code_(code) {}

// The outermost non-zero code wins. A wrapper made by withCause() has none, so the search falls
// through to its cause; an empty result means that no link has a code.
std::error_code Error::code() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        if (e->code_) return e->code_;
    }
    return {};
}

// Unlike code(), this goes on past a code that doesn't match, so a condition deeper in the chain
// is still found.
bool Error::is(std::errc condition) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        if (e->code_ && e->code_ == condition) return true;
    }
    return false;
}

Error withCause(std::string message, Error cause) {
    Error outer(std::move(message));
    outer.cause_ = std::make_shared<const Error>(std::move(cause));
    return outer;
}

Error wrap(std::string_view context, Error cause) {
    // The text is built while `cause` is still whole; the next line moves from it.
    std::string message = fmt::format("{}: {}", context, cause.message());
    return withCause(std::move(message), std::move(cause));
}

namespace {

// System messages start with a capital and may end with a full stop or a line break; ours
// read as a continuation of "op path: ".
std::string lowerReason(std::string reason) {
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                               reason.back() == '.')) {
        reason.pop_back();
    }
    // "Permission denied." becomes "permission denied", but a reason starting with two capitals,
    // such as "RPC failed", is taken for an abbreviation and keeps them.
    if (reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) &&
        !std::isupper(static_cast<unsigned char>(reason[1]))) {
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    return reason;
}

}  // namespace

Error systemError(std::string_view op, std::string_view path, std::error_code code) {
    std::string reason = lowerReason(code.message());
    if (path.empty()) return Error(fmt::format("{}: {}", op, reason), code);
    return Error(fmt::format("{} {}: {}", op, path, reason), code);
}

Error systemError(std::string_view op, std::string_view path, int errnoValue) {
    // errno values belong to the generic category, which lets Error::is() match them against
    // std::errc.
    return systemError(op, path, std::error_code(errnoValue, std::generic_category()));
}

namespace {

bool isPrintable(char32_t c) {
    if (c < 0x20 || c == 0x7f) return false;
    if (c >= 0x80 && c <= 0x9f) return false;
    switch (c) {
        case 0xad: case 0x2028: case 0x2029: case 0xfeff: case 0xfffe: case 0xffff:
            return false;
        default:
            break;
    }
    if (c >= 0x200b && c <= 0x200f) return false;
    if (c >= 0x2060 && c <= 0x2064) return false;
    return true;
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
        const auto [c, width] = decodeUtf8(text.substr(i));
        // The width is tested too, so that the same value decoded from several bytes counts as an
        // ordinary character. A lone byte 0xff comes out as \xff.
        if (c == kInvalidRune && width == 1) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
            i += 1;
            continue;
        }
        switch (c) {
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (isPrintable(c)) {
                    out.append(text.substr(i, width));
                } else if (c < 0x80) {
                    out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
                } else if (c < 0x10000) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
                }
        }
        i += width;
    }
    out.push_back('"');
    return out;
}

}  // namespace base
