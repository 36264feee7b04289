/*
 * Answers DPI questions through functions looked up at run time, with fallbacks built on the
 * screen's single DPI. The first call to functions() fills a table that stays unchanged
 * afterwards; a null pointer in it means this system lacks the function, so callers test the
 * pointer before using it.
 */
#include "win32/dpi.h"

#include <shellscalingapi.h>

namespace shell::win32 {

namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);

struct Functions {
    GetDpiForWindowFn forWindow = nullptr;
    GetDpiForMonitorFn forMonitor = nullptr;
    GetSystemMetricsForDpiFn metricsForDpi = nullptr;
};

template <class F>
F lookUp(HMODULE module, const char* name) {
    return module != nullptr ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

const Functions& functions() {
    // A local static is initialised once, even when several threads arrive together, so the
    // lookups are not repeated.
    static const Functions found = [] {
        Functions f;
        // This takes no reference, so there is no handle to release.
        HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
        f.forWindow = lookUp<GetDpiForWindowFn>(user32, "GetDpiForWindow");
        f.metricsForDpi = lookUp<GetSystemMetricsForDpiFn>(user32, "GetSystemMetricsForDpi");
        // From the system folder only; the library stays loaded for the program's life.
        HMODULE shcore = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        f.forMonitor = lookUp<GetDpiForMonitorFn>(shcore, "GetDpiForMonitor");
        return f;
    }();
    return found;
}

// The one DPI of every screen before Windows knew one per monitor.
UINT screenDpi() {
    HDC screen = ::GetDC(nullptr);
    const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen != nullptr) {
        ::ReleaseDC(nullptr, screen);
    }
    // The result is never zero, which systemMetricForDpi() relies on when it divides by it.
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace

UINT windowDpi(HWND window) {
    if (functions().forWindow != nullptr) {
        // Zero is the system's answer for an invalid window, so it leads to the screen's DPI as
        // well.
        if (const UINT dpi = functions().forWindow(window); dpi != 0) {
            return dpi;
        }
    }
    return screenDpi();
}

UINT monitorDpi(HMONITOR monitor) {
    UINT x = 0;
    UINT y = 0;
    if (functions().forMonitor != nullptr && SUCCEEDED(functions().forMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x != 0) {
        return x;
    }
    return screenDpi();
}

int systemMetricForDpi(int index, UINT dpi) {
    if (functions().metricsForDpi != nullptr) {
        return functions().metricsForDpi(index, dpi);
    }
    // A metric of 4 on a 96 DPI screen, asked for at 144, gives 4 * 144 / 96 = 6; MulDiv rounds to
    // the nearest integer.
    return ::MulDiv(::GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(screenDpi()));
}

}  // namespace shell::win32
