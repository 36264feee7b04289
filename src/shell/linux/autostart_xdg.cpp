/*
 * Turns start at login on and off through desktop entries in the user's autostart folder. enable()
 * writes one entry at a fixed path, while disable() and enabled() walk the folder, read its
 * .desktop files with readEntry() and compare the program decoded from Exec with executable_.
 * desktopExecValue() and desktopExecProgram() have to stay inverses: if only one of them changes
 * its escaping, a path with special characters no longer compares equal to its own entry.
 */
#include "linux/autostart_xdg.h"

#include "base/env.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/strings.h"

namespace shell {

std::string desktopExecValue(std::string_view program) {
    // Inside the quotes the Exec rules escape " ` $ \; the file's string rules then double every
    // backslash, and "%" is doubled so it is not read as a field code.
    std::string quoted = "\"";
    for (char c : program) {
        // A program a$b becomes "a\$b" here and "a\\$b" in the file; a single backslash in the
        // path ends up as four.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    std::string out;
    for (char c : quoted) {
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

std::string desktopExecProgram(std::string_view exec) {
    // Undo the file's string escapes first, then read the first argument by the Exec rules.
    std::string value;
    // This pass has to finish before quotes are looked at: it turns \\$ into \$, which the quoted
    // branch below then reads as a plain $. A lone backslash at the very end is kept as it is.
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
    std::string program;
    size_t i = 0;
    while (i < value.size() && value[i] == ' ') ++i;
    if (i < value.size() && value[i] == '"') {
        for (++i; i < value.size(); ++i) {
            if (value[i] == '"') return program;
            // Either a backslash or the first % of a pair is skipped and the character after it
            // taken literally, so \" does not end the argument and 50%% reads as 50%.
            const bool escaped = value[i] == '\\' || (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%');
            if (escaped && i + 1 < value.size()) ++i;
            program.push_back(value[i]);
        }
        return {};  // no closing quote
    }
    // An unquoted program ends at the first space, so /usr/bin/app --hidden gives /usr/bin/app.
    // Backslashes left after the first pass are ordinary characters here.
    for (; i < value.size() && value[i] != ' '; ++i) {
        if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
        program.push_back(value[i]);
    }
    return program;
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

std::string XdgAutostart::entryPath() const { return base::path::join(folder(), autostartEntryName(name_) + ".desktop"); }

base::Status XdgAutostart::enable() {
    if (auto made = base::fs::mkdirAll(folder(), 0755); !made) return made;
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" + name_ + "\nComment=" + description_ +
                              "\nExec=" + desktopExecValue(executable_) +
                              "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return base::fs::writeFileReplacing(entryPath(), entry, 0644);
}

base::Status XdgAutostart::disable() {
    auto names = base::fs::listDir(folder());
    // A folder that does not exist holds no entries, so there is nothing to disable and this is
    // success.
    if (!names) return base::fs::isNotExist(names.error()) ? base::Status() : base::fail(std::move(names.error()));
    for (const std::string& name : *names) {
        if (!name.ends_with(".desktop")) continue;
        const std::string path = base::path::join(folder(), name);
        auto text = base::fs::readFile(path);
        // The entry at our own path goes whatever it contains, even if it can't be read or names a
        // different executable. Entries under other names go only when their decoded program
        // equals executable_ exactly.
        const bool ours = path == entryPath() || (text && desktopExecProgram(readEntry(*text).exec) == executable_);
        if (!ours) continue;
        // The first failed removal ends the walk; entries removed before it stay removed.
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
        // An unreadable entry is passed over, so one bad file does not hide a matching entry
        // further on.
        if (!text) continue;
        const EntryFacts facts = readEntry(*text);
        // One active match is enough, even beside hidden ones. Unlike disable(), this gives our
        // own file name no special standing: its Exec has to match too.
        if (!facts.hidden && !facts.disabled && desktopExecProgram(facts.exec) == executable_) return true;
    }
    return false;
}

}  // namespace shell
