// Icons from PNG bytes, as the system draws them at a size.
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>

namespace shell::win32 {

// An icon of `size` x `size` pixels scaled from the PNG; null when the bytes are no image.
// The caller destroys it.
HICON iconFromPng(std::span<const std::byte> png, int size);

}  // namespace shell::win32
