#include "linux/autostart_xdg.h"

#include "base/env.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/strings.h"

namespace shell {

namespace {

// One word of an Exec value in quotes: inside them the Exec rules escape " ` $ \.
std::string quotedExecWord(std::string_view word) {
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

bool isEnvProgram(std::string_view word) { return word == "env" || word.ends_with("/env"); }

}  // namespace

std::string desktopExecValue(const std::vector<std::string>& argv) {
    // "env" itself unquoted, as people write it; every other word quoted. The file's string rules
    // then double every backslash, and "%" is doubled so it is not read as a field code.
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line.push_back(' ');
        line += i == 0 && argv[i] == "env" ? argv[i] : quotedExecWord(argv[i]);
    }
    std::string out;
    for (char c : line) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '%') {
            out += "%%";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string desktopStringValue(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::vector<std::string> desktopExecWords(std::string_view exec) {
    // Undo the file's string escapes first, then split by the Exec rules.
    std::string value;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) {
            const char next = exec[++i];
            switch (next) {
                case 's': value.push_back(' '); break;
                case 'n': value.push_back('\n'); break;
                case 't': value.push_back('\t'); break;
                case 'r': value.push_back('\r'); break;
                default: value.push_back(next);
            }
        } else {
            value.push_back(exec[i]);
        }
    }
    std::vector<std::string> words;
    size_t i = 0;
    while (true) {
        while (i < value.size() && value[i] == ' ') ++i;
        if (i == value.size()) return words;
        std::string word;
        if (value[i] == '"') {
            bool closed = false;
            for (++i; i < value.size(); ++i) {
                if (value[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                const bool escaped = value[i] == '\\' || (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%');
                if (escaped && i + 1 < value.size()) ++i;
                word.push_back(value[i]);
            }
            if (!closed) return {};
        } else {
            for (; i < value.size() && value[i] != ' '; ++i) {
                if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
                word.push_back(value[i]);
            }
        }
        words.push_back(std::move(word));
    }
}

std::string DesktopExecTarget::variable(std::string_view name) const {
    for (const auto& [n, v] : environment) {
        if (n == name) return v;
    }
    return {};
}

DesktopExecTarget desktopExecTarget(std::string_view exec) {
    const std::vector<std::string> words = desktopExecWords(exec);
    DesktopExecTarget target;
    if (words.empty()) return target;
    if (!isEnvProgram(words[0])) {
        target.program = words[0];
        return target;
    }
    size_t i = 1;
    for (; i < words.size(); ++i) {
        const size_t eq = words[i].find('=');
        if (eq == std::string::npos || eq == 0) break;
        target.environment.emplace_back(words[i].substr(0, eq), words[i].substr(eq + 1));
    }
    if (i < words.size()) target.program = words[i];
    return target;
}

namespace {

struct EntryFacts {
    std::string exec;
    bool hidden = false;
    bool disabled = false;
};

// The keys of the [Desktop Entry] group that decide whether an entry starts a program.
EntryFacts readEntry(std::string_view text) {
    EntryFacts facts;
    bool inMainGroup = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = base::trimSpace(text.substr(0, end));
        // Without a final newline the rest of the text is the last line, and the emptied view ends
        // the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.starts_with('[')) {
            // Any other group header clears the flag, so the Exec of a [Desktop Action] group
            // cannot replace the main one.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!inMainGroup || eq == std::string_view::npos) continue;
        const std::string_view key = base::trimSpace(line.substr(0, eq));
        const std::string_view value = base::trimSpace(line.substr(eq + 1));
        // A repeated key overwrites the earlier one. A missing Exec stays empty, and missing flags
        // leave the entry active.
        if (key == "Exec") facts.exec = value;
        if (key == "Hidden") facts.hidden = value == "true";
        if (key == "X-GNOME-Autostart-enabled") facts.disabled = value == "false";
    }
    return facts;
}

}  // namespace

std::string XdgAutostart::folder() const {
    std::string config = base::env::get("XDG_CONFIG_HOME");
    // The XDG base directory rules ask for an absolute path, so a relative value is treated like
    // an unset one.
    if (config.empty() || !base::path::posix::isAbs(config)) config = base::path::join(base::env::get("HOME"), ".config");
    return base::path::join(config, "autostart");
}

std::string XdgAutostart::entryPath() const {
    return base::path::join(folder(), autostartEntryName(name_, options_.dataHome) + ".desktop");
}

bool XdgAutostart::startsThis(std::string_view exec) const {
    const DesktopExecTarget target = desktopExecTarget(exec);
    const std::string home = options_.homeVariable.empty() ? std::string() : target.variable(options_.homeVariable);
    return target.program == executable_ && home == options_.dataHome;
}

base::Status XdgAutostart::enable() {
    if (auto made = base::fs::mkdirAll(folder(), 0755); !made) return made;
    std::vector<std::string> argv{executable_};
    if (!options_.dataHome.empty()) argv = {"env", options_.homeVariable + "=" + options_.dataHome, executable_};
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + name_ + "\nComment=" + description_ +
                        "\nExec=" + desktopExecValue(argv) + "\nTryExec=" + desktopStringValue(executable_) + "\n";
    if (!options_.iconName.empty()) entry += "Icon=" + desktopStringValue(options_.iconName) + "\n";
    entry += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    return base::fs::writeFileReplacing(entryPath(), entry, 0644);
}

base::Status XdgAutostart::disable() {
    auto names = base::fs::listDir(folder());
    if (!names) return base::fs::isNotExist(names.error()) ? base::Status() : base::fail(std::move(names.error()));
    for (const std::string& name : *names) {
        if (!name.ends_with(".desktop")) continue;
        const std::string path = base::path::join(folder(), name);
        auto text = base::fs::readFile(path);
        const bool ours = path == entryPath() || (text && startsThis(readEntry(*text).exec));
        if (!ours) continue;
        if (auto removed = base::fs::removeAll(path); !removed) return removed;
    }
    return {};
}

base::Result<bool> XdgAutostart::enabled() {
    auto names = base::fs::listDir(folder());
    if (!names) {
        if (base::fs::isNotExist(names.error())) return false;
        return base::fail(std::move(names.error()));
    }
    for (const std::string& name : *names) {
        if (!name.ends_with(".desktop")) continue;
        auto text = base::fs::readFile(base::path::join(folder(), name));
        if (!text) continue;
        const EntryFacts facts = readEntry(*text);
        if (!facts.hidden && !facts.disabled && startsThis(facts.exec)) return true;
    }
    return false;
}

}  // namespace shell
