#include "win32/frame.h"

namespace shell::win32 {

int physicalPixels(int logical, UINT dpi) { return ::MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

int resizeBorder(UINT dpi) {
    return ::GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi) + ::GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
}

LRESULT frameHitTest(POINT at, RECT window, int border, bool resizable, bool maximised) {
    if (!resizable || maximised) {
        return HTCLIENT;
    }
    const bool left = at.x < window.left + border;
    const bool right = at.x >= window.right - border;
    const bool top = at.y < window.top + border;
    const bool bottom = at.y >= window.bottom - border;
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    return HTCLIENT;
}

RECT centredIn(RECT workArea, int width, int height) {
    const int x = workArea.left + ((workArea.right - workArea.left) - width) / 2;
    const int y = workArea.top + ((workArea.bottom - workArea.top) - height) / 2;
    return RECT{x, y, x + width, y + height};
}

}  // namespace shell::win32
