/*
 * Turns argument lists, environments and process tables into the forms the launching and killing
 * code can use, and runs a program for its output. Command lines are quoted and split again by
 * matching rules; environment entries are compared through nameKey. The stat parsers take the
 * parent and group ids from a line, while ownProcesses and descendantsOf work out from entries the
 * caller gathered which processes belong to a child, without asking the system.
 * runCollectingOutput launches, reads, waits and then judges, in that order.
 */
#include "base/process.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <unordered_map>

#include "base/env.h"
#include "base/kill.h"
#include "base/launch.h"
#include "base/path.h"
#include "base/process_iterator.h"

namespace base {

namespace {

// Quotes go around an argument only if it is empty or holds a space or tab; without these a quote
// inside is just escaped. An empty argument would vanish from the line if it were not written as
// "".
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
    // Length of the backslash run just written. For a\"b it is 1 at the quote, so two more are
    // added and a\\\"b comes out, which windowsCommandLineWords reads back as one backslash and a
    // literal quote.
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

// Without "=" the whole entry is the name, which lets childEnvironment pass bare names. Upper case
// is for the key alone; the entry keeps its spelling.
std::string nameKey(std::string_view entry, bool ignoreCase) {
    // A leading "=" belongs to the name (Windows keeps per-drive folders as "=C:=C:\dir").
    const size_t eq = entry.find('=', 1);
    std::string name(entry.substr(0, eq));
    if (ignoreCase) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    return name;
}

#ifdef _WIN32
constexpr bool kNamesIgnoreCase = true;
#else
constexpr bool kNamesIgnoreCase = false;
#endif

}  // namespace

std::string ExitStatus::text() const {
    if (signal != 0) return fmt::format("signal: {}", signal);
    return fmt::format("exit status {}", code);
}

std::string windowsCommandLine(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& arg : args) {
        if (!out.empty()) out.push_back(' ');
        appendQuotedArgument(out, arg);
    }
    return out;
}

// Undoes windowsCommandLine: a "b c" "" gives a, then b c, then an empty word. A quote left open
// runs to the end of the line.
std::vector<std::string> windowsCommandLineWords(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    auto blank = [&line](size_t at) { return line[at] == ' ' || line[at] == '\t'; };
    while (i < line.size()) {
        while (i < line.size() && blank(i)) ++i;
        if (i == line.size()) break;
        std::string word;
        bool quoted = false;
        while (i < line.size() && (quoted || !blank(i))) {
            size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') ++slashes, ++i;
            if (i < line.size() && line[i] == '"') {
                // 2n backslashes and a quote: n backslashes, the quote groups; 2n+1: n and a quote.
                word.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    word.push_back('"');
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                word.append(slashes, '\\');
                // After backslashes the next character may be a blank that ends the word, so it is
                // tested again before it is taken.
                if (i < line.size() && (quoted || !blank(i))) word.push_back(line[i++]);
            }
        }
        out.push_back(std::move(word));
    }
    return out;
}

std::vector<std::string> mergeEnvironment(const std::vector<std::string>& entries, bool ignoreCase) {
    // Keep each name at its first position with its last value, as a map built in order would.
    std::unordered_map<std::string, size_t> position;
    std::vector<std::string> out;
    for (const std::string& entry : entries) {
        const std::string key = nameKey(entry, ignoreCase);
        if (auto it = position.find(key); it != position.end()) {
            // A=1, B=2, A=3 ends as A=3, B=2: the later entry takes the earlier one's place, its
            // spelling of the name included.
            out[it->second] = entry;
        } else {
            position.emplace(key, out.size());
            out.push_back(entry);
        }
    }
    return out;
}

std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& pairs,
                                          const std::vector<std::string>& unset) {
    std::vector<std::string> entries = env::all();
    // Removal comes before the pairs are added, so a name both unset and given in pairs is set in
    // the end.
    std::erase_if(entries, [&unset](const std::string& entry) {
        const std::string key = nameKey(entry, kNamesIgnoreCase);
        return std::any_of(unset.begin(), unset.end(),
                           [&key](const std::string& name) { return nameKey(name, kNamesIgnoreCase) == key; });
    });
    // Added last, so that mergeEnvironment lets them win over inherited values.
    for (const auto& [name, value] : pairs) entries.push_back(name + "=" + value);
    return mergeEnvironment(entries, kNamesIgnoreCase);
}

Status runCollectingOutput(const LaunchOptions& options, std::string& output) {
    output.clear();
    LaunchOptions collecting = options;
    collecting.output = Output::collect;
    auto process = launch(collecting);
    if (!process) return fail(std::move(process.error()));
    // Read to the end before waiting: a child whose pipe is full would never end.
    const Status read = readOutput(*process, output);
    // The wait comes before the read's result is looked at, so the child is waited for even when
    // reading failed; a failed wait is reported first.
    auto exit = waitForExit(*process);
    if (!exit) return fail(std::move(exit.error()));
    if (!read) return fail(read.error());
    if (!exit->success()) return fail(Error(exit->text()));
    return {};
}

Status runCollectingOutput(const std::vector<std::string>& argv, std::string& output) {
    output.clear();
    if (argv.empty()) return fail(Error("start: no program given"));
    LaunchOptions options;
    options.program = argv[0];
    options.args.assign(argv.begin() + 1, argv.end());
    return runCollectingOutput(options, output);
}

std::string systemProgramPath(std::string_view systemDir, std::string_view name) {
    return path::windows::join({systemDir, name});
}

std::optional<int64_t> parentFromStat(std::string_view statLine) {
    // The name stands in parentheses and may itself hold blanks or ")", so the last one counts: "7
    // (a) b) S 1 7" leaves " S 1 7", and the parent is 1.
    const size_t close = statLine.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // After the name: " <state> <parent> ..."
    std::string_view rest = statLine.substr(close + 1);
    auto skipSpaces = [&rest] {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    };
    skipSpaces();
    if (rest.empty()) return std::nullopt;
    rest.remove_prefix(1);  // the state letter
    if (rest.empty() || rest.front() != ' ') return std::nullopt;
    skipSpaces();
    int64_t parent = 0;
    size_t digits = 0;
    for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9'; ++digits) parent = parent * 10 + (rest[digits] - '0');
    // A minus sign is not a digit, so a negative parent gives no result.
    if (digits == 0 || digits > 18) return std::nullopt;
    return parent;
}

std::optional<int64_t> groupFromStat(std::string_view statLine) {
    const size_t close = statLine.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // After the name: " <state> <parent> <group> ..."
    std::istringstream in{std::string(statLine.substr(close + 1))};
    std::string state;
    int64_t parent = 0;
    int64_t group = 0;
    // Group 0 is let through here; ownProcesses joins no process by it.
    if (!(in >> state >> parent >> group) || group < 0) return std::nullopt;
    return group;
}

std::set<int64_t> ownProcesses(int64_t child, std::span<const ProcessFacts> facts) {
    std::set<int64_t> own;
    std::unordered_map<int64_t, const ProcessFacts*> byPid;
    for (const ProcessFacts& f : facts) {
        byPid[f.entry.pid] = &f;
        if (f.entry.pid == child || f.runsFromFolder || f.holdsPort) own.insert(f.entry.pid);
    }
    // A child of one's own that kept its parent's process group is one's own too; one that left
    // it (a session of its own) or was left by its parent (adopted elsewhere) counts only by
    // its folder or port.
    for (bool grew = true; grew;) {
        // One pass may meet a process before its parent. With child 10 own, 12 (parent 11) listed
        // before 11 (parent 10) and all in group 10, the first pass adds 11, the second 12, and
        // the third adds nothing and ends the loop.
        grew = false;
        for (const ProcessFacts& f : facts) {
            if (own.contains(f.entry.pid) || f.entry.group == 0 || !own.contains(f.entry.parent)) continue;
            const auto parent = byPid.find(f.entry.parent);
            const int64_t parentGroup = parent != byPid.end() ? parent->second->entry.group : (f.entry.parent == child ? child : 0);
            if (f.entry.group == parentGroup) grew |= own.insert(f.entry.pid).second;
        }
    }
    return own;
}

bool pathBelow(std::string_view path, std::string_view folder, bool ignoreCase) {
    while (folder.size() > 1 && (folder.back() == '/' || (ignoreCase && folder.back() == '\\'))) folder.remove_suffix(1);
    // The folder itself does not count as below. With folder /opt/app, /opt/app/x is below it;
    // /opt/application is not, as the character after the folder's length is no separator.
    if (folder.empty() || path.size() <= folder.size() + 1) return false;
    const char next = path[folder.size()];
    if (next != '/' && !(ignoreCase && next == '\\')) return false;
    const std::string_view head = path.substr(0, folder.size());
    if (!ignoreCase) return head == folder;
    return std::equal(head.begin(), head.end(), folder.begin(), [](char a, char b) {
        // Folds ASCII letters alone, so the result does not depend on the locale; other bytes must
        // match exactly.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

std::set<int64_t> descendantsOf(int64_t root, std::span<const ProcessEntry> entries) {
    std::unordered_multimap<int64_t, int64_t> children;
    for (const ProcessEntry& e : entries) children.emplace(e.parent, e.pid);
    std::set<int64_t> found;
    std::vector<int64_t> todo{root};
    while (!todo.empty()) {
        const int64_t p = todo.back();
        todo.pop_back();
        for (auto [it, end] = children.equal_range(p); it != end; ++it) {
            // A pid is followed only when first found, so entries that form a loop still come to
            // an end; the root never counts as its own descendant.
            if (it->second != root && found.insert(it->second).second) todo.push_back(it->second);
        }
    }
    return found;
}

}  // namespace base
