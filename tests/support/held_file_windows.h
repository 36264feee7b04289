// A file held open as a virus scanner holds a fresh one: for reading, letting others read and
// write but neither rename nor delete it, and let go after a while from a thread of its own.
// (Without <windows.h> here: its macros would reach the files that include this one.)
#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace testing_support {

class HeldFile {
public:
    HeldFile(const std::string& path, std::chrono::milliseconds holdFor);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

private:
    std::thread releaser_;  // closes the handle
};

}  // namespace testing_support
