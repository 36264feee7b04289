// What differs between the platforms the program builds for, asked by name, so that shared code
// needs no preprocessor tests of its own.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace base::platform {

#ifdef _WIN32
inline constexpr bool kWindows = true;
inline constexpr std::string_view kOs = "windows";
inline constexpr std::string_view kExecutableSuffix = ".exe";
// Where the user's home directory is found.
inline constexpr std::string_view kUserHomeVariable = "USERPROFILE";
#else
inline constexpr bool kWindows = false;
inline constexpr std::string_view kOs = "linux";
inline constexpr std::string_view kExecutableSuffix = "";
inline constexpr std::string_view kUserHomeVariable = "HOME";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArch = "arm64";
#else
inline constexpr std::string_view kArch = "386";
#endif

// Operating system and processor of the build joined by a hyphen: "windows-amd64".
std::string_view name();

// Whether the process has a standard error to write to: false for a GUI program started on
// Windows without a console; always true on Linux.
bool standardErrorAttached();

// The user's home directory: kUserHomeVariable, else (on Linux) the user database's entry of
// the process's user; empty when neither names one.
std::string userHomeDirectory();

// Whether the group `group` is the user `user`'s own and no one else's: the user's primary group,
// of no other user, with no member but that user (the "user private group" of a system whose
// users' umask lets their group write). Always false on Windows.
bool groupOfUserAlone(uint32_t group, uint32_t user);

// A calendar time broken down in the local time zone, or in UTC.
std::tm localTime(std::time_t t);
std::tm utcTime(std::time_t t);

}  // namespace base::platform
