// Reaching another thread's or process's windows from a test under Wine, never waiting forever.
#pragma once

#include <windows.h>

#include <optional>

namespace testing_support {

// The top-level window of class `klass` that process `pid` made (not another program's of the
// same class in the same Wine server), or null.
inline HWND windowOfClass(const wchar_t* klass, DWORD pid) {
    for (HWND window = ::FindWindowExW(nullptr, nullptr, klass, nullptr); window != nullptr;
         window = ::FindWindowExW(nullptr, window, klass, nullptr)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == pid) {
            return window;
        }
    }
    return nullptr;
}

// A message sent to another thread's window, with a bound, so that a handler that never
// returns fails the test instead of hanging the run; nothing when it did not answer in time.
inline std::optional<LRESULT> sendBounded(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    if (::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 60000, &result) == 0) {
        return std::nullopt;
    }
    return static_cast<LRESULT>(result);
}

}  // namespace testing_support
