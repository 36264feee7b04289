#include "win32/icon.h"

namespace shell::win32 {

HICON iconFromPng(std::span<const std::byte> png, int size) {
    if (png.empty()) {
        return nullptr;
    }
    // The system reads PNG icon images since Windows Vista; 0x00030000 is the icon format version.
    auto* bytes = reinterpret_cast<PBYTE>(const_cast<std::byte*>(png.data()));
    return ::CreateIconFromResourceEx(bytes, static_cast<DWORD>(png.size()), TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
}

}  // namespace shell::win32
