// A notification area of the test's own under Wine, which records the tray icon requests of
// every process in the Wine server.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// What the notification area was asked, one request of Shell_NotifyIconW.
struct IconRequest {
    DWORD command = 0;  // NIM_ADD, NIM_MODIFY, NIM_DELETE, NIM_SETVERSION
    HWND owner = nullptr;
    UINT id = 0;
    UINT flags = 0;  // of NIF_MESSAGE, NIF_ICON, NIF_TIP
    UINT callback = 0;
    std::wstring tip;
    UINT version = 0;
    UINT iconWidth = 0;  // 0 without an image
};

// A notification area for the test, on a thread of its own. Wine's null display driver has
// none, and Wine's Shell_NotifyIconW hands every request to the top-level window of class
// "Shell_TrayWnd" as WM_COPYDATA: the command in dwData, then Wine's own record of the icon,
// whose leading part is read here. Only one test at a time may have one.
class NotificationArea {
public:
    NotificationArea() {
        std::promise<HWND> made;
        auto window = made.get_future();
        thread_ = std::thread([this, &made] { run(made); });
        window_ = window.get();
    }
    ~NotificationArea() {
        ::PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    NotificationArea(const NotificationArea&) = delete;
    NotificationArea& operator=(const NotificationArea&) = delete;

    std::vector<IconRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    size_t count() { return requests().size(); }

private:
    // The leading fields of Wine's record, as its explorer reads them.
    struct WineIconRecord {
        LONG owner;
        UINT id;
        UINT flags;
        UINT callback;
        WCHAR tip[128];
        DWORD state;
        DWORD stateMask;
        WCHAR info[256];
        UINT timeoutOrVersion;
        WCHAR infoTitle[64];
        DWORD infoFlags;
        GUID guid;
        UINT width;
        UINT height;
        UINT planes;
        UINT bitsPerPixel;
    };

    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<NotificationArea*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_COPYDATA && self != nullptr) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (data->cbData < sizeof(WineIconRecord)) {
                return FALSE;
            }
            WineIconRecord record{};
            std::memcpy(&record, data->lpData, sizeof record);
            IconRequest request;
            request.command = static_cast<DWORD>(data->dwData);
            request.owner = reinterpret_cast<HWND>(wParam);
            request.id = record.id;
            request.flags = record.flags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
            request.callback = record.callback;
            request.tip = record.tip;
            request.version = request.command == NIM_SETVERSION ? record.timeoutOrVersion : 0;
            request.iconWidth = (record.flags & NIF_ICON) != 0 ? record.width : 0;
            std::lock_guard lock(self->mutex_);
            self->requests_.push_back(request);
            return TRUE;
        }
        if (message == WM_CLOSE) {
            ::DestroyWindow(window);
            ::PostQuitMessage(0);
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    void run(std::promise<HWND>& made) {
        WNDCLASSEXW klass{};
        klass.cbSize = sizeof klass;
        klass.lpfnWndProc = proc;
        klass.hInstance = ::GetModuleHandleW(nullptr);
        klass.lpszClassName = L"Shell_TrayWnd";
        ::RegisterClassExW(&klass);
        HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        made.set_value(window);
        MSG message{};
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::DispatchMessageW(&message);
        }
        ::UnregisterClassW(L"Shell_TrayWnd", ::GetModuleHandleW(nullptr));
    }

    std::thread thread_;
    HWND window_ = nullptr;
    std::mutex mutex_;
    std::vector<IconRequest> requests_;
};

}  // namespace testing_support
