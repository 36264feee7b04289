#include "base/process.h"

namespace base {

namespace {

void appendQuotedArgument(std::string& out, const std::string& arg) {
    if (arg.empty()) {
        out += "\"\"";
        return;
    }
    bool needsBackslash = false;
    bool hasSpace = false;
    for (char c : arg) {
        if (c == '"' || c == '\\') needsBackslash = true;
        if (c == ' ' || c == '\t') hasSpace = true;
    }
    if (!needsBackslash && !hasSpace) {
        out += arg;
        return;
    }
    if (hasSpace) out.push_back('"');
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
        } else {
            // Backslashes before a quote are doubled, and the quote itself escaped.
            if (c == '"') out.append(slashes + 1, '\\');
            slashes = 0;
        }
        out.push_back(c);
    }
    if (hasSpace) {
        out.append(slashes, '\\');  // so the closing quote is not escaped
        out.push_back('"');
    }
}

}  // namespace

std::string windowsCommandLine(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& arg : args) {
        if (!out.empty()) out.push_back(' ');
        appendQuotedArgument(out, arg);
    }
    return out;
}

}  // namespace base
