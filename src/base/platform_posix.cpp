/*
 * Answers questions about the user and the time from the environment, the user and group databases
 * and the C library. Single lookups and time conversions use the reentrant calls, which write into
 * storage owned by the calling function. A user or group that cannot be looked up is no error: it
 * gives an empty directory or a no.
 */
#include "base/platform.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "base/env.h"

namespace base::platform {

bool standardErrorAttached() { return true; }

std::string userHomeDirectory() {
    std::string home = env::get(std::string(kUserHomeVariable));
    if (!home.empty()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user may return 0 with found null, so both are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
    return found->pw_dir != nullptr ? std::string(found->pw_dir) : std::string();
}

bool groupOfUserAlone(uint32_t group, uint32_t user) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* owner = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &owner) != 0 || owner == nullptr) return false;
    // The group must be the user's primary one, and its member list may name nobody but the user.
    if (owner->pw_gid != group) return false;
    const std::string name = owner->pw_name;
    std::vector<char> groupBuffer(65536);
    ::group groupEntry{};
    ::group* found = nullptr;
    if (::getgrgid_r(group, &groupEntry, groupBuffer.data(), groupBuffer.size(), &found) != 0 || found == nullptr) return false;
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (name != *member) return false;
    }
    // No other user may have it as primary group; the database is walked under a lock, as
    // getpwent keeps its place in the process.
    static std::mutex walking;
    std::lock_guard lock(walking);
    bool alone = true;
    ::setpwent();
    while (const passwd* other = ::getpwent()) {
        // The uid is compared, not the name, so a second entry with the same uid is not another
        // user.
        if (other->pw_gid == group && other->pw_uid != user) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

std::tm localTime(std::time_t t) {
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts;
}

std::tm utcTime(std::time_t t) {
    std::tm parts{};
    gmtime_r(&t, &parts);
    return parts;
}

}  // namespace base::platform
