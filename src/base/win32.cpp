#include "base/win32.h"

#include "base/utf8.h"

namespace base::win32 {

std::wstring wide(std::string_view utf8) {
    const std::u16string u16 = utf8ToUtf16(utf8);
    return std::wstring(u16.begin(), u16.end());
}

std::string narrow(std::wstring_view utf16) {
    // The cast relies on wchar_t being 16 bits wide, as it is on Windows.
    return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

namespace {

// The system's text in one language (0: the system's own choice among those installed), or empty
// when it has none there.
std::string messageIn(DWORD code, LANGID language) {
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD n = FormatMessageW(flags, nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer != nullptr) {
        text = narrow(std::wstring_view(buffer, n));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    }
    if (buffer != nullptr) LocalFree(buffer);
    return text;
}

}  // namespace

std::string errorText(DWORD code) { return errorTextPreferring(code, GetUserDefaultUILanguage()); }

std::string errorTextPreferring(DWORD code, LANGID language) {
    // Most installations carry the messages of their own language only: asking one language alone
    // gives nothing where it is not installed.
    std::string text = messageIn(code, language);
    if (text.empty()) text = messageIn(code, 0);
    if (text.empty()) text = "winapi error #" + std::to_string(code);
    return text;
}

Error systemError(std::string_view op, std::string_view path, DWORD code) {
    const std::error_code ec(static_cast<int>(code), std::system_category());
    if (path.empty()) return Error(fmt::format("{}: {}", op, errorText(code)), ec);
    return Error(fmt::format("{} {}: {}", op, path, errorText(code)), ec);
}

Error lastError(DWORD code) {
    return Error(errorText(code), std::error_code(static_cast<int>(code), std::system_category()));
}

}  // namespace base::win32
