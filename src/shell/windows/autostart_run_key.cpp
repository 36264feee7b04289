/*
 * Turns start at login on or off for one program and data home by editing the per-user Run key,
 * and reports which it is. Enabling writes one value and then clears the mark that would keep it
 * switched off. Disabling and querying first read the string values into a list, then test each
 * command by extracting its program and home and comparing both with this object's own. The
 * registry holds the on/off state and nothing is cached, so a change made elsewhere shows at the
 * next call. A missing Run key counts as nothing registered, not as an error.
 */
#include "windows/autostart_run_key.h"

#include <windows.h>

#include <vector>

#include "base/win32.h"
#include "core/autostart_name.h"

namespace shell {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A dot counts only after the last separator: in "C:\v1.2\app" the dot is at 5 and the separator
// at 7, so there is no extension.
bool hasExtension(std::string_view path) {
    const size_t name = path.find_last_of("\\/");
    const size_t dot = path.rfind('.');
    return dot != std::string_view::npos && (name == std::string_view::npos || dot > name);
}

std::string withExe(std::string path) {
    if (!path.empty() && !hasExtension(path)) path += ".exe";
    return path;
}

// The key, or null when it does not exist.
base::Result<HKEY> openRunKey(REGSAM access, bool create) {
    HKEY key = nullptr;
    const LONG status = create ? RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, access, nullptr, &key, nullptr)
                               : RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &key);
    // Success holding null keeps "no such key" apart from a failure, so callers that do not create
    // the key test both. A non-null handle is the caller's to close.
    if (status == ERROR_FILE_NOT_FOUND && !create) return static_cast<HKEY>(nullptr);
    if (status != ERROR_SUCCESS) {
        return base::fail(base::win32::systemError("open registry key", "HKCU\\" + base::win32::narrow(kRunKey), static_cast<DWORD>(status)));
    }
    return key;
}

struct RunValue {
    std::wstring name;
    std::string command;  // environment references expanded for REG_EXPAND_SZ
};

// The string values of the key; values of other types start nothing.
base::Result<std::vector<RunValue>> readRunValues(HKEY key) {
    std::vector<RunValue> values;
    DWORD count = 0, longestName = 0, longestData = 0;
    if (LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName, &longestData,
                                       nullptr, nullptr);
        status != ERROR_SUCCESS) {
        return base::fail(base::win32::systemError("read registry key", "HKCU\\" + base::win32::narrow(kRunKey), static_cast<DWORD>(status)));
    }
    for (DWORD i = 0; i < count; ++i) {
        // The reported longest name excludes its terminator, hence the extra character.
        // RegEnumValueW overwrites both sizes, so they are set afresh for each value.
        std::wstring name(longestName + 1, L'\0');
        std::vector<BYTE> data(longestData + sizeof(wchar_t));
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) break;
        // One unreadable value is passed over so that it does not hide the others.
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
        name.resize(nameSize);
        // Registry strings may lack a terminator or carry several, so the length comes from the
        // byte count and trailing nulls are then dropped.
        std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), dataSize / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        if (type == REG_EXPAND_SZ) {
            std::wstring expanded(32768, L'\0');
            const DWORD n = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
            // The count includes the terminator and exceeds the buffer when the result does not
            // fit; the text then stays unexpanded.
            if (n > 0 && n <= expanded.size()) text.assign(expanded.c_str());
        }
        values.push_back({std::move(name), base::win32::narrow(text)});
    }
    return values;
}

// Whether the user switched the value `name` off (Task Manager, Settings): its mark is binary,
// its first byte the state, odd for off. No mark, or one that cannot be read, leaves it on, as
// Windows does.
bool switchedOff(const std::wstring& name) {
    unsigned char data[64] = {};
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    if (RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKey, name.c_str(), RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS) {
        return false;
    }
    return type == REG_BINARY && size >= 1 && (data[0] & 1) != 0;
}

// Removes the mark of the value `name` being switched off; none is no error.
base::Status clearSwitchedOff(const std::wstring& name) {
    if (!switchedOff(name)) return {};
    HKEY key = nullptr;
    LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, kStartupApprovedKey, 0, KEY_SET_VALUE, &key);
    if (status == ERROR_SUCCESS) {
        status = RegDeleteValueW(key, name.c_str());
        RegCloseKey(key);
    }
    // A mark that vanished between the check and the deletion is already the wanted result.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return base::fail(base::win32::systemError("delete registry value",
                                                   "HKCU\\" + base::win32::narrow(kStartupApprovedKey) + "\\" + base::win32::narrow(name),
                                                   static_cast<DWORD>(status)));
    }
    return {};
}

// Directories are refused: otherwise a folder "C:\Program" would end the search in
// runCommandProgram too early.
bool fileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(base::win32::wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::string runCommandProgram(std::string_view command, const std::function<bool(const std::string&)>& exists) {
    size_t i = 0;
    while (i < command.size() && isBlank(command[i])) ++i;
    command.remove_prefix(i);
    if (command.starts_with('"')) {
        const size_t close = command.find('"', 1);
        // The text starts at 1, so its length is close - 1: for "a.exe" in quotes, close is 6 and
        // 5 characters are taken. Without a closing quote the rest of the command is the program.
        return std::string(command.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    // Unquoted, "C:\Program Files\x.exe -a" is tried as "C:\Program", then "C:\Program Files\x.exe".
    std::string first;
    // The end itself is included so that the whole command is tried too. An empty command gives
    // only an empty candidate, and the result is empty.
    for (size_t end = 0; end <= command.size(); ++end) {
        if (end < command.size() && !isBlank(command[end])) continue;
        const std::string candidate(command.substr(0, end));
        if (candidate.empty()) continue;
        if (first.empty()) first = candidate;
        // The candidate is returned as written, without the added ".exe"; sameProgramPath adds it
        // again when comparing.
        if (exists(withExe(candidate))) return candidate;
    }
    return first;
}

// Compares text only, without looking at the disk: "C:/Apps/tool" equals "c:\apps\TOOL.EXE", but a
// relative path does not equal its absolute form.
bool sameProgramPath(std::string_view a, std::string_view b) {
    auto normal = [](std::string_view path) {
        std::wstring out = base::win32::wide(withExe(std::string(path)));
        for (wchar_t& c : out) {
            if (c == L'/') c = L'\\';
        }
        return out;
    };
    const std::wstring x = normal(a), y = normal(b);
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

std::string RunKeyAutostart::valueName() const { return autostartEntryName(name_, options_.dataHome); }

bool RunKeyAutostart::startsThis(const std::string& command) const {
    if (!sameProgramPath(runCommandProgram(command, fileExists), executable_)) return false;
    const std::string home = options_.homeArgument.empty() ? std::string() : runCommandHome(command, options_.homeArgument);
    // Homes compare as Windows compares paths; an entry for another home is that home's.
    return home.empty() == options_.dataHome.empty() && (home.empty() || sameProgramPath(home, options_.dataHome));
}

base::Status RunKeyAutostart::enable() {
    auto key = openRunKey(KEY_SET_VALUE, true);
    if (!key) return base::fail(std::move(key.error()));
    const std::wstring name = base::win32::wide(valueName());
    const std::wstring command = base::win32::wide(runCommandValue(executable_, options_.homeArgument, options_.dataHome));
    // The size is in bytes and includes the terminator: 10 characters are stored as 22 bytes.
    const LONG status = RegSetValueExW(*key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(*key);
    if (status != ERROR_SUCCESS) return base::fail(base::win32::systemError("set registry value", valueName(), static_cast<DWORD>(status)));
    return clearSwitchedOff(name);
}

base::Status RunKeyAutostart::disable() {
    auto key = openRunKey(KEY_QUERY_VALUE | KEY_SET_VALUE, false);
    if (!key) return base::fail(std::move(key.error()));
    if (*key == nullptr) return {};
    auto values = readRunValues(*key);
    base::Status result;
    // A read error is kept while the loop runs over an empty list, so the key is still closed
    // below.
    if (!values) result = base::fail(std::move(values.error()));
    const std::wstring ours = base::win32::wide(valueName());
    for (const RunValue& value : values.value_or(std::vector<RunValue>{})) {
        // The value under our own name goes even if its command starts something else, such as an
        // earlier location of the program. Deleting from a list read beforehand keeps the
        // enumeration indexes from shifting.
        if (!startsThis(value.command) && value.name != ours) continue;
        if (LONG status = RegDeleteValueW(*key, value.name.c_str()); status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            result = base::fail(base::win32::systemError("delete registry value", base::win32::narrow(value.name), static_cast<DWORD>(status)));
            break;
        }
    }
    RegCloseKey(*key);
    return result;
}

base::Result<bool> RunKeyAutostart::enabled() {
    auto key = openRunKey(KEY_QUERY_VALUE, false);
    if (!key) return base::fail(std::move(key.error()));
    if (*key == nullptr) return false;
    auto values = readRunValues(*key);
    RegCloseKey(*key);
    if (!values) return base::fail(std::move(values.error()));
    for (const RunValue& value : *values) {
        // Only the command decides here, not the value's name, so an entry under another name
        // counts, judged by its own mark.
        if (startsThis(value.command) && !switchedOff(value.name)) return true;
    }
    return false;
}

}  // namespace shell
