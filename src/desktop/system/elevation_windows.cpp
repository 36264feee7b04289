/*
 * Gathers what refuseElevatedStart judges by: the process token is read first and closed, then its
 * user is compared with the owner of the data home. A token query that fails leaves its fact
 * false.
 */
#include <windows.h>

#include <aclapi.h>

#include <vector>

#include "base/win32.h"
#include "system/elevation.h"

namespace desktop {

namespace {

// What the token says of `kind`, in a buffer of the size it asks for; empty when it says nothing.
std::vector<unsigned char> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    // The first call has no buffer and only reports the size. The SID a returned structure points
    // to lies in this same buffer, which must therefore outlive its use.
    DWORD size = 0;
    (void)::GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, kind, buffer.data(), size, &size)) return {};
    return buffer;
}

}  // namespace

ElevationFacts currentElevation(const std::string& home) {
    ElevationFacts facts;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return facts;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    facts.elevated = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                     elevation.TokenIsElevated != 0;
    // The token's owner is what new objects get by default; it can be the administrators' group
    // while the user is still the account.
    const std::vector<unsigned char> owner = tokenInformation(token, TokenOwner);
    const std::vector<unsigned char> user = tokenInformation(token, TokenUser);
    ::CloseHandle(token);
    if (!owner.empty()) {
        facts.writesAsAdministrators = ::IsWellKnownSid(reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner,
                                                        WinBuiltinAdministratorsSid) != FALSE;
    }
    PSID homeOwner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring path = base::win32::wide(home);
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &homeOwner, nullptr, nullptr,
                                nullptr, &descriptor) == ERROR_SUCCESS) {
        // homeOwner points into descriptor, so the comparison comes before the free. An unread
        // user gives false, while a failed lookup leaves none.
        facts.homeOwnedByUser = !user.empty() && ::EqualSid(homeOwner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
        ::LocalFree(descriptor);
    }
    return facts;
}

}  // namespace desktop
