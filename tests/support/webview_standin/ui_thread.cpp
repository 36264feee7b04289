#include "ui_thread.h"

#include <map>
#include <memory>
#include <mutex>

namespace standin {

namespace {

constexpr UINT kPosted = WM_APP + 1;  // lParam: a heap std::function to run and free
constexpr UINT kRunNow = WM_APP + 2;  // lParam: a std::function of the waiting caller

std::mutex g_mutex;
std::map<DWORD, HWND> g_loops;  // each thread's hidden window, by thread id

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kPosted) {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lParam));
        (*work)();
        return 0;
    }
    if (message == kRunNow) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

// The calling thread's hidden window, made on first use.
HWND currentLoop() {
    static const ATOM registered = [] {
        WNDCLASSEXW klass{};
        klass.cbSize = sizeof klass;
        klass.lpfnWndProc = windowProc;
        klass.hInstance = ::GetModuleHandleW(nullptr);
        klass.lpszClassName = L"StandinWebViewLoop";
        return ::RegisterClassExW(&klass);
    }();
    thread_local HWND window = nullptr;
    if (window == nullptr) {
        window = ::CreateWindowExW(0, MAKEINTATOM(registered), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
        std::lock_guard lock(g_mutex);
        g_loops[::GetCurrentThreadId()] = window;
    }
    return window;
}

}  // namespace

void post(std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    if (!::PostMessageW(currentLoop(), kPosted, 0, reinterpret_cast<LPARAM>(job))) {
        delete job;
    }
}

bool runOn(HWND window, const std::function<void()>& work) {
    const DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
    if (thread == 0) {
        return false;
    }
    if (thread == ::GetCurrentThreadId()) {
        work();
        return true;
    }
    HWND loop = nullptr;
    {
        std::lock_guard lock(g_mutex);
        auto found = g_loops.find(thread);
        if (found == g_loops.end()) {
            return false;
        }
        loop = found->second;
    }
    // A thread that has stopped taking messages fails the call instead of holding the caller.
    DWORD_PTR ignored = 0;
    return ::SendMessageTimeoutW(loop, kRunNow, 0, reinterpret_cast<LPARAM>(&work), SMTO_ABORTIFHUNG, 30000, &ignored) != 0;
}

}  // namespace standin
