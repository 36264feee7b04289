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
#include <vector>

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

// The channel's pipe, for the questions that carry words (versions, quit): named as the first's
// message window, made before its lock names them, and answering only this user's processes.
std::wstring pipePath(const std::wstring& name) { return L"\\\\.\\pipe\\" + name; }

// The process id in a channel window's name, "SivraDesktop-<pid>-<n>".
DWORD namedProcess(const std::wstring& name) {
    const std::string text = base::win32::narrow(name);
    DWORD pid = 0;
    for (size_t i = std::string_view("SivraDesktop-").size(); i < text.size() && text[i] != '-'; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        pid = pid * 10 + static_cast<DWORD>(text[i] - '0');
    }
    return pid;
}

std::vector<unsigned char> tokenUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) buffer.clear();
    ::CloseHandle(token);
    return buffer;
}

// Whether process `pid` runs as this process's user: the peer check of either end.
bool sameUser(DWORD pid) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    const std::vector<unsigned char> peer = tokenUser(process);
    ::CloseHandle(process);
    const std::vector<unsigned char> self = tokenUser(::GetCurrentProcess());
    return !peer.empty() && !self.empty() &&
           ::EqualSid(reinterpret_cast<const TOKEN_USER*>(peer.data())->User.Sid,
                      reinterpret_cast<const TOKEN_USER*>(self.data())->User.Sid);
}

// One overlapped step on `handle`, waited for at most `limitMs`; the bytes moved, nothing when
// it failed or took too long (then cancelled).
std::optional<DWORD> finish(HANDLE handle, OVERLAPPED& step, BOOL started, DWORD limitMs) {
    if (!started && ::GetLastError() != ERROR_IO_PENDING) return std::nullopt;
    DWORD moved = 0;
    if (::WaitForSingleObject(step.hEvent, limitMs) != WAIT_OBJECT_0) {
        (void)::CancelIoEx(handle, &step);
        (void)::GetOverlappedResult(handle, &step, &moved, TRUE);
        return std::nullopt;
    }
    if (!::GetOverlappedResult(handle, &step, &moved, FALSE)) return std::nullopt;
    return moved;
}

std::optional<DWORD> readSome(HANDLE handle, char* buffer, DWORD size, DWORD limitMs) {
    OVERLAPPED step{};
    step.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto moved = finish(handle, step, ::ReadFile(handle, buffer, size, nullptr, &step), limitMs);
    ::CloseHandle(step.hEvent);
    return moved;
}

bool writeAll(HANDLE handle, std::string_view text, DWORD limitMs) {
    OVERLAPPED step{};
    step.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto moved = finish(handle, step, ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), nullptr, &step), limitMs);
    ::CloseHandle(step.hEvent);
    return moved == text.size();
}

// The first's side: what it answers, and what it does on "quit".
struct PipeServing {
    std::string versionReply;
    std::function<void()> onQuit;
};

// One peer at a time, each given a second to ask (as on Linux), answered only when it runs as
// this user.
void servePipe(HANDLE pipe, const PipeServing& serving) {
    for (;;) {
        OVERLAPPED step{};
        step.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const BOOL started = ::ConnectNamedPipe(pipe, &step);
        const DWORD err = started ? ERROR_SUCCESS : ::GetLastError();
        bool connected = started || err == ERROR_PIPE_CONNECTED;
        if (err == ERROR_IO_PENDING) {
            DWORD unused = 0;
            connected = ::GetOverlappedResult(pipe, &step, &unused, TRUE) != FALSE;
        }
        ::CloseHandle(step.hEvent);
        if (!connected && err != ERROR_IO_PENDING && err != ERROR_NO_DATA) {
            base::logLine(base::win32::systemError("instance channel", "pipe", err).message());
            return;
        }
        ULONG client = 0;
        if (connected && (!::GetNamedPipeClientProcessId(pipe, &client) || !sameUser(client))) {
            base::logLine("instance channel: a request from another user was refused");
        } else if (connected) {
            char buffer[16];
            const auto n = readSome(pipe, buffer, sizeof buffer, 1000);
            const std::string_view word(buffer, n.value_or(0));
            if (word == kVersionRequest) {
                (void)writeAll(pipe, serving.versionReply, 1000);
            } else if (word == kQuitRequest) {
                (void)writeAll(pipe, "ok\n", 1000);
                base::go(serving.onQuit);
            }
            (void)::FlushFileBuffers(pipe);
        }
        (void)::DisconnectNamedPipe(pipe);
    }
}

// Made before the lock names the window, so that a later start that finds no pipe of that name
// knows the first is of before the pipe. Another's pipe of that name already there is refused.
HANDLE listenOnPipe(const std::wstring& name, PipeServing serving) {
    HANDLE pipe = ::CreateNamedPipeW(pipePath(name).c_str(),
                                     PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 256,
                                     256, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return nullptr;
    std::thread([pipe, serving = std::move(serving)] { servePipe(pipe, serving); }).detach();
    return pipe;
}

// A later start's question on the first's pipe: the answer; empty when the first has no pipe
// (a shell of before it) or closed without a word.
base::Result<std::string> askPipe(const std::wstring& name, std::string_view word) {
    const std::wstring path = pipePath(name);
    const auto deadline = std::chrono::steady_clock::now() + kFindPatience;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        pipe = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                             nullptr);
        if (pipe != INVALID_HANDLE_VALUE) break;
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) return std::string();
        if (err != ERROR_PIPE_BUSY || std::chrono::steady_clock::now() >= deadline) {
            return base::fail(base::win32::systemError("instance channel", "pipe", err));
        }
        (void)::WaitNamedPipeW(path.c_str(), kAnswerLimitMs);
    }
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &server) || server != namedProcess(name) || !sameUser(server)) {
        ::CloseHandle(pipe);
        return base::fail(base::Error("instance channel: the pipe is not the running shell's, or not this user's: nothing was sent"));
    }
    if (!writeAll(pipe, word, kAnswerLimitMs)) {
        ::CloseHandle(pipe);
        return base::fail(base::Error(fmt::format("instance channel: the running shell took no request within {} s", kAnswerLimit.count())));
    }
    char reply[160];
    const auto n = readSome(pipe, reply, sizeof reply, kAnswerLimitMs);
    const DWORD err = n ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(pipe);
    if (n) return std::string(reply, *n);
    if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) return std::string();
    return base::fail(base::Error(fmt::format("instance channel: the running shell gave no answer within {} s", kAnswerLimit.count())));
}

// The first's window name as its lock gives it, once written.
base::Result<ChannelWindow> namedWindow(const std::wstring& lock) {
    const auto deadline = std::chrono::steady_clock::now() + kFindPatience;
    for (;;) {
        ChannelWindow named = readChannel(lock);
        if (!named.name.empty()) return named;
        if (std::chrono::steady_clock::now() >= deadline) {
            return base::fail(base::Error("instance channel: the running shell has no message window"));
        }
        std::this_thread::sleep_for(kFindPause);
    }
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

// Every form: `handOver` and `onQuit`, when given, are the version question's two sides; only a
// plain start asks it (a --quit or --settings goes to whichever shell runs).
static base::Result<InstanceRole> claim(const std::string& home, InstanceRequest asked, RequestHandler onRequest,
                                        const HandOver* handOver, std::function<void()> onQuit) {
    const std::wstring path = lockPath(home);
    auto lock = takeLock(path, home);
    if (!lock) return base::fail(lock.error());
    // Held for the rest of the run; the handle is never closed.
    auto listen = [&](HANDLE held, InstanceRole role) -> base::Result<InstanceRole> {
        const std::wstring name = windowName();
        if (handOver != nullptr && listenOnPipe(name, {versionAnswer(handOver->self), std::move(onQuit)}) == nullptr) {
            base::logLine(base::win32::systemError("instance channel", "pipe", ::GetLastError()).message());
        }
        HWND window = listenAsFirst(name, std::move(onRequest));
        if (window == nullptr) return base::fail(base::win32::systemError("instance channel", "window", ::GetLastError()));
        if (!writeChannel(held, {name, window})) {
            return base::fail(base::win32::systemError("instance channel: write", home, ::GetLastError()));
        }
        return role;
    };
    if (*lock != nullptr) return listen(*lock, InstanceRole::first);
    auto unheard = [](const base::Error& why) {
        base::logf("instance channel: the shell that runs on this data home did not hear this start ({}): this start ends",
                   why.message());
        return InstanceRole::unheard;
    };
    if (handOver != nullptr && asked == InstanceRequest::show) {
        auto named = namedWindow(path);
        if (!named) return unheard(named.error());
        auto answer = askPipe(named->name, kVersionRequest);
        if (!answer) return unheard(answer.error());
        const std::optional<ShellVersion> running = parseVersionAnswer(*answer);
        if (handOver->takesOver(running) && !running) {
            // Its channel carries no quit: it comes forward, as it always did.
            base::logLine("instance channel: the shell that runs on this data home is older and cannot be asked to quit: quit it to update");
        } else if (handOver->takesOver(running)) {
            base::logf("instance channel: the shell that runs on this data home is older (program {}, package {}): it is asked to quit",
                       running->program, running->package.empty() ? "none" : running->package);
            if (auto quit = askPipe(named->name, kQuitRequest); !quit || quit->empty()) {
                return unheard(quit ? base::Error("it closed without an answer") : quit.error());
            }
            const auto deadline = std::chrono::steady_clock::now() + kHandOverPatience;
            for (;;) {
                auto held = takeLock(path, home);
                if (!held) return base::fail(held.error());
                if (*held != nullptr) return listen(*held, InstanceRole::tookOver);
                if (std::chrono::steady_clock::now() >= deadline) break;
                std::this_thread::sleep_for(kFindPause);
            }
            base::logf("instance channel: the older shell still runs on this data home after {} s: this start boots nothing and says so",
                       kHandOverPatience.count());
            return InstanceRole::olderStays;
        }
    }
    if (auto answered = askFirst(path, asked); !answered) return unheard(answered.error());
    return InstanceRole::handedOver;
}

base::Result<InstanceRole> claimInstance(const std::string& home, std::function<void()> onShow) {
    return claim(home, InstanceRequest::show,
                 [onShow = std::move(onShow)](InstanceRequest request) {
                     if (request == InstanceRequest::show) onShow();
                 },
                 nullptr, nullptr);
}

base::Result<InstanceRole> claimInstance(const std::string& home, InstanceRequest asked,
                                         std::function<void(InstanceRequest)> onRequest) {
    return claim(home, asked, std::move(onRequest), nullptr, nullptr);
}

base::Result<InstanceRole> claimInstance(const std::string& home, InstanceRequest asked, const HandOver& handOver,
                                         std::function<void(InstanceRequest)> onRequest) {
    return claim(home, asked, onRequest, &handOver, [onRequest] { onRequest(InstanceRequest::quit); });
}

}  // namespace desktop
