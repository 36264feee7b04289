// When a start takes over from the shell that runs on its data home, by the versions each states.
#include <gtest/gtest.h>

#include "app/hand_over.h"

namespace {

TEST(HandOver, ANewerPackageOrTheSamePackageOfANewerProgramTakesOver) {
    const desktop::ShellVersion starting{"0.2.0", "1.1.0"};
    const struct {
        const char* name;
        std::optional<desktop::ShellVersion> running;
        bool takesOver;
    } cases[] = {
        {"a shell that does not state its versions", std::nullopt, true},
        {"an older package", desktop::ShellVersion{"0.2.0", "1.0.0"}, true},
        {"an older package of a newer program", desktop::ShellVersion{"0.3.0", "1.0.9"}, true},
        {"no package", desktop::ShellVersion{"0.2.0", ""}, true},
        {"the same package of an older program", desktop::ShellVersion{"0.1.0", "1.1.0"}, true},
        {"the same versions", desktop::ShellVersion{"0.2.0", "1.1.0"}, false},
        {"the same package of a newer program", desktop::ShellVersion{"0.10.0", "1.1.0"}, false},
        {"a newer package", desktop::ShellVersion{"0.2.0", "1.10.0"}, false},
        {"a newer package of an older program", desktop::ShellVersion{"0.1.0", "1.2"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop::takesOver(starting, c.running), c.takesOver) << c.name;
    }
    // A start without a package of its own never takes over from one that has one.
    EXPECT_FALSE(desktop::takesOver({"0.9.0", ""}, desktop::ShellVersion{"0.1.0", "1.0.0"}));
}

}  // namespace
