/*
 * Exercises the process environment through lookup, get, set, unset, the full listing and removal
 * by prefix. ScopedEnv objects first put the variables in a known state, so a value inherited from
 * the calling shell cannot change the outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/env.h"
#include "testing.h"

namespace {

TEST(Env, SetLookupUnsetRoundTrip) {
    const std::string name = "SIVRA_TEST_ENV_ROUND_TRIP";
    testing_support::ScopedEnv clear(name, std::nullopt);
    EXPECT_FALSE(base::env::lookup(name).has_value());
    // get answers an unset name with empty text, where lookup answers with no value.
    EXPECT_EQ(base::env::get(name), "");

    ASSERT_TRUE(base::env::set(name, "正在 value with spaces"));
    EXPECT_EQ(base::env::lookup(name), "正在 value with spaces");
    const auto all = base::env::all();
    EXPECT_NE(std::find(all.begin(), all.end(), name + "=正在 value with spaces"), all.end());

    ASSERT_TRUE(base::env::unset(name));
    EXPECT_FALSE(base::env::lookup(name).has_value());
}

TEST(Env, UnsetWithPrefixRemovesOnlyThoseNames) {
    testing_support::ScopedEnv a("SIVRA_TEST_PREFIX_A", "1");
    // The "=" inside the value must not be taken for the end of the name.
    testing_support::ScopedEnv b("SIVRA_TEST_PREFIX_B", "x=y");
    testing_support::ScopedEnv other("SIVRA_TEST_PREFIXED", "kept");  // the prefix needs its "_"
    testing_support::ScopedEnv lower("sivra_test_prefix_c", "kept");
    auto removed = base::env::unsetWithPrefix("SIVRA_TEST_PREFIX_");
    // Sorted because the comparison must not depend on the order in which the names were found.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{"SIVRA_TEST_PREFIX_A", "SIVRA_TEST_PREFIX_B"}));
    EXPECT_FALSE(base::env::lookup("SIVRA_TEST_PREFIX_A"));
    EXPECT_FALSE(base::env::lookup("SIVRA_TEST_PREFIX_B"));
    EXPECT_EQ(base::env::lookup("SIVRA_TEST_PREFIXED"), "kept");
    EXPECT_EQ(base::env::lookup("sivra_test_prefix_c"), "kept");
    EXPECT_TRUE(base::env::unsetWithPrefix("SIVRA_TEST_PREFIX_").empty());
}

}  // namespace
