// The data home's channel on Windows: a lock file in the data home, held open by the first shell
// so that no later start may write it (the system lets go of it when that shell ends, however it
// ends), naming the first's hidden message window, on a thread of its own, to which a later start
// sends its one request, a message whose one word says which (the main window, the settings
// window, or a quit: the uninstaller's). The lock is the folder's own, however its path
// is spelled (a trailing separator, forward slashes, a letter of another case beyond ASCII).
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/task.h"
#include "base/win32.h"
#include "system/instance_channel.h"

namespace desktop {

namespace {

constexpr const wchar_t* kChannelClass = L"SivraInstanceChannel";
// The request rides in wParam: its InstanceRequest value.
constexpr UINT kRequestMessage = WM_APP + 1;
// A later start may come while the first is still making its window.
constexpr auto kFindPatience = std::chrono::seconds(5);
constexpr auto kFindPause = std::chrono::milliseconds(50);
constexpr UINT kAnswerLimitMs = static_cast<UINT>(std::chrono::milliseconds(kAnswerLimit).count());

constexpr const wchar_t* kLockName = L"desktop.lock";

// A name no other shell's window has: this process's, and this claim's within it.
std::wstring windowName() {
    static std::atomic<unsigned> claims{0};
    return base::win32::wide(fmt::format("SivraDesktop-{}-{}", ::GetCurrentProcessId(), ++claims));
}

std::wstring lockPath(const std::string& home) {
    std::wstring path = base::win32::wide(home);
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path + L"\\" + kLockName;
}

// The lock as the first holds it: others may read it (the window's name), none may write it, nor
// delete it. Empty when another holds it, or when this user may not write it (a shell run as
// administrator made it): either way a shell runs on this data home.
base::Result<HANDLE> takeLock(const std::wstring& path, const std::string& home) {
    HANDLE lock = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock != INVALID_HANDLE_VALUE) return lock;
    const DWORD err = ::GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION || err == ERROR_ACCESS_DENIED) return nullptr;
    return base::fail(base::win32::systemError("instance channel: lock", home, err));
}

// The first's window as its lock names it: its name and its handle.
struct ChannelWindow {
    std::wstring name;
    HWND handle = nullptr;
};

bool writeChannel(HANDLE lock, const ChannelWindow& window) {
    const std::string text =
        fmt::format("{} {}", base::win32::narrow(window.name), reinterpret_cast<std::uintptr_t>(window.handle));
    DWORD written = 0;
    return ::SetFilePointer(lock, 0, nullptr, FILE_BEGIN) == 0 && ::SetEndOfFile(lock) &&
           ::WriteFile(lock, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size() &&
           ::FlushFileBuffers(lock);
}

// Empty while the first has not written it yet.
ChannelWindow readChannel(const std::wstring& path) {
    HANDLE lock = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE) return {};
    char buffer[96];
    DWORD n = 0;
    const BOOL ok = ::ReadFile(lock, buffer, sizeof buffer, &n, nullptr);
    ::CloseHandle(lock);
    const std::string_view text(buffer, ok ? n : 0);
    const size_t space = text.find(' ');
    if (n == sizeof buffer || !text.starts_with("SivraDesktop-") || space == std::string_view::npos) return {};
    std::uintptr_t handle = 0;
    for (const char c : text.substr(space + 1)) {
        if (c < '0' || c > '9') return {};
        handle = handle * 10 + static_cast<std::uintptr_t>(c - '0');
    }
    return {base::win32::wide(text.substr(0, space)), reinterpret_cast<HWND>(handle)};
}

using RequestHandler = std::function<void(InstanceRequest)>;

// The request a message's word names; anything else is not acted on.
std::optional<InstanceRequest> requestOf(WPARAM word) {
    for (const InstanceRequest request : {InstanceRequest::show, InstanceRequest::settings, InstanceRequest::quit}) {
        if (word == static_cast<WPARAM>(request)) return request;
    }
    return std::nullopt;
}

LRESULT CALLBACK channelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRequestMessage) {
        const std::optional<InstanceRequest> request = requestOf(wParam);
        if (!request) return 0;
        // The window work waits for the UI thread: not on this one, which the sender waits for.
        auto* onRequest = reinterpret_cast<RequestHandler*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (onRequest != nullptr) base::go([onRequest, request] { (*onRequest)(*request); });
        return 1;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

// Makes the message window on a thread that serves it for the rest of the run; gives it once it
// exists (none when it could not be made).
HWND listenAsFirst(const std::wstring& name, RequestHandler onRequest) {
    HANDLE made = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (made == nullptr) return nullptr;
    HWND window_made = nullptr;
    std::thread([name, made, &window_made, onRequest = std::move(onRequest)]() mutable {
        WNDCLASSEXW klass{};
        klass.cbSize = sizeof klass;
        klass.lpfnWndProc = channelProc;
        klass.hInstance = ::GetModuleHandleW(nullptr);
        klass.lpszClassName = kChannelClass;
        ::RegisterClassExW(&klass);
        HWND window = ::CreateWindowExW(0, kChannelClass, name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
        window_made = window;
        // A later start at a lower level (this shell run as administrator) may still ask.
        if (window != nullptr) (void)::ChangeWindowMessageFilterEx(window, kRequestMessage, MSGFLT_ALLOW, nullptr);
        // Lives as long as the window, which is the rest of the run.
        if (window != nullptr) {
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new RequestHandler(std::move(onRequest))));
        }
        ::SetEvent(made);
        if (window == nullptr) return;
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::DispatchMessageW(&msg);
        }
    }).detach();
    ::WaitForSingleObject(made, INFINITE);
    ::CloseHandle(made);
    return window_made;
}

// The window the lock names, when it is still the channel's window of that name (a handle is
// reused once its window is gone).
bool isChannel(HWND window, const std::wstring& name) {
    wchar_t klass[64] = {};
    wchar_t title[64] = {};
    return ::IsWindow(window) && ::GetClassNameW(window, klass, 64) > 0 && std::wstring_view(klass) == kChannelClass &&
           ::GetWindowTextW(window, title, 64) > 0 && std::wstring_view(title) == name;
}

// The first's message window: the one its lock names, else found by its name and then checked
// for its class (searches over message windows were seen to miss one under Wine while another
// program made and ended windows of the same class: the tests run one beside the tour).
HWND findChannel(const ChannelWindow& named) {
    if (isChannel(named.handle, named.name)) return named.handle;
    const std::wstring& name = named.name;
    for (HWND window = nullptr; (window = ::FindWindowExW(HWND_MESSAGE, window, nullptr, name.c_str())) != nullptr;) {
        wchar_t klass[64] = {};
        if (::GetClassNameW(window, klass, 64) > 0 && std::wstring_view(klass) == kChannelClass) {
            return window;
        }
    }
    return nullptr;
}

base::Status askFirst(const std::wstring& lock, InstanceRequest asked) {
    const auto deadline = std::chrono::steady_clock::now() + kFindPatience;
    HWND window = nullptr;
    for (;;) {
        const ChannelWindow named = readChannel(lock);
        if (!named.name.empty() && (window = findChannel(named)) != nullptr) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            return base::fail(base::Error("instance channel: the running shell has no message window"));
        }
        std::this_thread::sleep_for(kFindPause);
    }
    // The first may take the foreground only if this start, which the user just made, lets it.
    DWORD first = 0;
    ::GetWindowThreadProcessId(window, &first);
    if (first != 0) (void)::AllowSetForegroundWindow(first);
    DWORD_PTR answer = 0;
    if (::SendMessageTimeoutW(window, kRequestMessage, static_cast<WPARAM>(asked), 0, SMTO_ABORTIFHUNG, kAnswerLimitMs, &answer) == 0 || answer != 1) {
        return base::fail(base::win32::systemError("instance channel", "send", ::GetLastError()));
    }
    return {};
}

}  // namespace

base::Result<InstanceRole> claimInstance(const std::string& home, InstanceRequest asked,
                                         std::function<void(InstanceRequest)> onRequest) {
    const std::wstring path = lockPath(home);
    auto lock = takeLock(path, home);
    if (!lock) return base::fail(lock.error());
    if (*lock != nullptr) {
        // Held for the rest of the run; the handle is never closed.
        const std::wstring name = windowName();
        HWND window = listenAsFirst(name, std::move(onRequest));
        if (window == nullptr) return base::fail(base::win32::systemError("instance channel", "window", ::GetLastError()));
        if (!writeChannel(*lock, {name, window})) {
            return base::fail(base::win32::systemError("instance channel: write", home, ::GetLastError()));
        }
        return InstanceRole::first;
    }
    if (auto answered = askFirst(path, asked); !answered) {
        base::logf("instance channel: the shell that runs on this data home did not hear this start ({}): this start ends",
                   answered.error().message());
        return InstanceRole::unheard;
    }
    return InstanceRole::handedOver;
}

base::Result<InstanceRole> claimInstance(const std::string& home, std::function<void()> onShow) {
    return claimInstance(home, InstanceRequest::show, [onShow = std::move(onShow)](InstanceRequest request) {
        if (request == InstanceRequest::show) onShow();
    });
}

}  // namespace desktop
