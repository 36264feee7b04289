#include <gtest/gtest.h>

#include <algorithm>

#include "base/env.h"
#include "testing.h"

namespace {

TEST(Env, SetLookupUnsetRoundTrip) {
    const std::string name = "SIVRA_TEST_ENV_ROUND_TRIP";
    testing_support::ScopedEnv clear(name, std::nullopt);
    EXPECT_FALSE(base::env::lookup(name).has_value());
    EXPECT_EQ(base::env::get(name), "");

    ASSERT_TRUE(base::env::set(name, "正在 value with spaces"));
    EXPECT_EQ(base::env::lookup(name), "正在 value with spaces");
    const auto all = base::env::all();
    EXPECT_NE(std::find(all.begin(), all.end(), name + "=正在 value with spaces"), all.end());

    ASSERT_TRUE(base::env::unset(name));
    EXPECT_FALSE(base::env::lookup(name).has_value());
}

}  // namespace
