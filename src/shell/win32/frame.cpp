/*
 * Pure calculations for window frames: scaling lengths, sizing the resize border, hit testing and
 * converting rectangles. The system's RECT stores right and bottom edges, while Rect stores width
 * and height.
 */
#include "win32/frame.h"

#include "win32/dpi.h"

namespace shell::win32 {

// At 144 DPI, 10 logical pixels become 15.
int physicalPixels(int logical, UINT dpi) { return ::MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

int resizeBorder(UINT dpi) {
    return systemMetricForDpi(SM_CXSIZEFRAME, dpi) + systemMetricForDpi(SM_CXPADDEDBORDER, dpi);
}

LRESULT frameHitTest(POINT at, RECT window, int border, bool resizable, bool maximised) {
    if (!resizable || maximised) {
        return HTCLIENT;
    }
    const bool left = at.x < window.left + border;
    // The right and bottom edges are exclusive: with right = 800 and border = 8, the strip covers
    // x from 792 to 799.
    const bool right = at.x >= window.right - border;
    const bool top = at.y < window.top + border;
    const bool bottom = at.y >= window.bottom - border;
    // Corners are tested before edges, because a point in a corner also satisfies both edge tests.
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

Rect toRect(const RECT& rect) { return Rect{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top}; }

RECT toRECT(const Rect& rect) { return RECT{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height}; }

}  // namespace shell::win32
