/*
 * Opens the file on the calling thread, so it is held once the constructor returns, and leaves
 * closing it to a thread that first sleeps for holdFor.
 */
#include "held_file_windows.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "base/win32.h"

namespace testing_support {

HeldFile::HeldFile(const std::string& path, std::chrono::milliseconds holdFor) {
    HANDLE file = ::CreateFileW(base::win32::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    releaser_ = std::thread([file, holdFor] {
        std::this_thread::sleep_for(holdFor);
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    });
}

// Blocks for whatever remains of holdFor.
HeldFile::~HeldFile() { releaser_.join(); }

}  // namespace testing_support
