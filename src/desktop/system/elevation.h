// A start with an administrator's full rights ("Run as administrator", perhaps with another
// account's credentials) writes what it makes as the administrators' (a later normal start may
// not open its lock), reads another profile's data home when the account is another (a fresh,
// empty one), and opens the user's programs with full rights. Such a start says so and ends before
// anything is written, unless the data home is already this account's own (an account that
// always runs so).
#pragma once

#include <optional>
#include <string>

namespace desktop {

struct ElevationFacts {
    bool elevated = false;                  // the token has an administrator's full rights
    bool writesAsAdministrators = false;    // what it makes is owned by the administrators' group
    std::optional<bool> homeOwnedByUser{};  // the data home's owner is the token's user; none: no home yet
};

inline bool refuseElevatedStart(const ElevationFacts& facts) {
    return facts.elevated && facts.writesAsAdministrators && facts.homeOwnedByUser != true;
}

#ifdef _WIN32
// The facts of this process's token and of the data home `home`.
ElevationFacts currentElevation(const std::string& home);
#endif

}  // namespace desktop
