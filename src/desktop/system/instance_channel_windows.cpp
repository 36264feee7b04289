// The data home's channel on Windows: a mutex of the session named after the data home, held by
// the first shell (the system lets go of it when that shell ends, however it ends), and a hidden
// message window of the first, on a thread of its own, to which a later start sends its one
// request, a message without data.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/win32.h"
#include "system/instance_channel.h"

namespace desktop {

namespace {

constexpr const wchar_t* kChannelClass = L"SivraInstanceChannel";
constexpr UINT kShowMessage = WM_APP + 1;
// A later start may come while the first is still making its window.
constexpr auto kFindPatience = std::chrono::seconds(5);
constexpr auto kFindPause = std::chrono::milliseconds(50);
constexpr UINT kAnswerLimitMs = static_cast<UINT>(std::chrono::milliseconds(kAnswerLimit).count());

// One name per data home: folders compare without case on Windows.
std::string channelName(const std::string& home) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char c : base::toLowerAscii(home)) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return fmt::format("SivraDesktop-{:016x}", hash);
}

LRESULT CALLBACK channelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kShowMessage) {
        // The window work waits for the UI thread: not on this one, which the sender waits for.
        auto* onShow = reinterpret_cast<std::function<void()>*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (onShow != nullptr) base::go(*onShow);
        return 1;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

// Makes the message window on a thread that serves it for the rest of the run; true once it exists.
bool listenAsFirst(const std::wstring& name, std::function<void()> onShow) {
    HANDLE made = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (made == nullptr) return false;
    bool ok = false;
    std::thread([name, made, &ok, onShow = std::move(onShow)]() mutable {
        WNDCLASSEXW klass{};
        klass.cbSize = sizeof klass;
        klass.lpfnWndProc = channelProc;
        klass.hInstance = ::GetModuleHandleW(nullptr);
        klass.lpszClassName = kChannelClass;
        ::RegisterClassExW(&klass);
        HWND window = ::CreateWindowExW(0, kChannelClass, name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
        ok = window != nullptr;
        // Lives as long as the window, which is the rest of the run.
        if (window != nullptr) {
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new std::function<void()>(std::move(onShow))));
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
    return ok;
}

// The first's message window, found by its name and then checked for its class: a search by
// class name was seen to find nothing under Wine while another program of the same class came
// and went (the tests run one beside the tour).
HWND findChannel(const std::wstring& name) {
    for (HWND window = nullptr; (window = ::FindWindowExW(HWND_MESSAGE, window, nullptr, name.c_str())) != nullptr;) {
        wchar_t klass[64] = {};
        if (::GetClassNameW(window, klass, 64) > 0 && std::wstring_view(klass) == kChannelClass) {
            return window;
        }
    }
    return nullptr;
}

base::Status askFirst(const std::wstring& name) {
    const auto deadline = std::chrono::steady_clock::now() + kFindPatience;
    HWND window = nullptr;
    while ((window = findChannel(name)) == nullptr) {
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
    if (::SendMessageTimeoutW(window, kShowMessage, 0, 0, SMTO_ABORTIFHUNG, kAnswerLimitMs, &answer) == 0 || answer != 1) {
        return base::fail(base::win32::systemError("instance channel", "send", ::GetLastError()));
    }
    return {};
}

}  // namespace

base::Result<InstanceRole> claimInstance(const std::string& home, std::function<void()> onShow) {
    const std::wstring name = base::win32::wide(channelName(home));
    // Held for the rest of the run; the handle is never closed.
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, (L"Local\\" + name).c_str());
    if (mutex == nullptr) return base::fail(base::win32::systemError("instance channel", "mutex", ::GetLastError()));
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
        if (!listenAsFirst(name, std::move(onShow))) return base::fail(base::win32::systemError("instance channel", "window", ::GetLastError()));
        return InstanceRole::first;
    }
    ::CloseHandle(mutex);
    if (auto asked = askFirst(name); !asked) {
        base::logf("instance channel: the shell that runs on this data home did not hear this start ({}): this start ends",
                   asked.error().message());
        return InstanceRole::unheard;
    }
    return InstanceRole::handedOver;
}

}  // namespace desktop
