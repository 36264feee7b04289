// The DPI of windows and monitors and the system's sizes at a DPI. The functions that answer
// these per monitor came with Windows 8.1 and 10 (1607); imported directly, they would keep the
// program from loading at all on older Windows, before it can say anything. So they are looked
// up when first needed, and the older answers (the screen's one DPI, the system's sizes) stand in
// where they are missing.
#pragma once

#include <windows.h>

namespace shell::win32 {

// GetDpiForWindow, else the screen's DPI; 96 when nothing answers.
UINT windowDpi(HWND window);
// GetDpiForMonitor (the effective DPI), else the screen's DPI.
UINT monitorDpi(HMONITOR monitor);
// GetSystemMetricsForDpi, else GetSystemMetrics scaled from the screen's DPI to `dpi`.
int systemMetricForDpi(int index, UINT dpi);

}  // namespace shell::win32
