// A start as administrator ends before it writes anything, unless the data home is already the
// account's own; what the token and the data home say is read from the system.
#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "base/path.h"
#include "system/elevation.h"
#include "testing.h"

namespace {

TEST(Elevation, AStartAsAdministratorEndsUnlessTheDataHomeIsItsOwn) {
    const struct {
        const char* name;
        desktop::ElevationFacts facts;
        bool refused;
    } cases[] = {
        {"a normal start", {false, false, std::nullopt}, false},
        {"run as administrator, no data home yet (another account's profile)", {true, true, std::nullopt}, true},
        {"run as administrator on a data home made by another", {true, true, false}, true},
        {"an account that always runs as administrator, on its own data home", {true, true, true}, false},
        {"full rights, but what it writes is the user's", {true, false, std::nullopt}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::refuseElevatedStart(c.facts), c.refused) << c.name;
}

// Wine gives every program full rights, writing as the user: read from the system, that start
// goes on, and a data home this user made is its own.
TEST(Elevation, TheFactsComeFromTheTokenAndTheDataHome) {
    testing_support::TempDir dir;
    const std::string home = base::path::join(dir.str(), "home");
    EXPECT_EQ(desktop::currentElevation(home).homeOwnedByUser, std::nullopt);
    ASSERT_TRUE(base::fs::mkdirAll(home, 0700));
    const desktop::ElevationFacts facts = desktop::currentElevation(home);
    EXPECT_EQ(facts.homeOwnedByUser, std::optional<bool>(true));
    EXPECT_FALSE(desktop::refuseElevatedStart(facts));
}

}  // namespace
