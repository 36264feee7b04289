/*
 * Checks how a process name and its CPU time are taken from a stat line, then how the time of
 * child processes is tallied by name. The parsing table needs no live process; the second test,
 * left out on Windows, forks a busy child and polls until its time shows.
 */
#include "base/process_cpu.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#endif

namespace {

// Ticks are the 14th and 15th fields added up, as in 250 + 40 = 290. The name ends at the last
// closing parenthesis, so "a) b) c" stays whole.
TEST(ProcessCpu, UserAndSystemTimeFromAStatLine) {
    const struct {
        const char* line;
        std::optional<base::StatCpu> cpu;
    } cases[] = {
        {"1234 (WebKitWebProces) S 1200 1234 1234 0 -1 4194560 900 0 0 0 250 40 0 0 20 0 30", base::StatCpu{"WebKitWebProces", 290}},
        {"77 (a) b) c) R 1 77 77 0 -1 0 0 0 0 0 3 4 0", base::StatCpu{"a) b) c", 7}},
        {"9 (x) S 1 9 9 0 -1 0 0 0 0 0 5", std::nullopt},     // no system time
        {"9 (x) S 1 9 9 0 -1 0 0 0 0 0 5 -2", std::nullopt},  // a negative count
        {"9 (x) S 1 9 9 0 -1 0 0 0 0 0 5 2x", std::nullopt},
        {"9 no name S 1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto cpu = base::cpuFromStat(c.line);
        ASSERT_EQ(cpu.has_value(), c.cpu.has_value()) << c.line;
        if (cpu) {
            EXPECT_EQ(cpu->name, c.cpu->name);
            EXPECT_EQ(cpu->ticks, c.cpu->ticks);
        }
    }
}

#ifndef _WIN32
// A child of the calling thread that works is seen working by its name, and only by it.
TEST(ProcessCpu, ABusyChildsTimeIsCountedByItsName) {
    // Taken before the fork, so that only the growth is measured.
    const int64_t before = base::childrenCpuTicks("sivra-busy");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)::prctl(PR_SET_NAME, "sivra-busy");
        // Being volatile, the counter keeps the endless loop from being optimised away.
        volatile unsigned long work = 0;
        for (;;) {
            work = work + 1;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int64_t ticks = before;
    // Waits for a fifth of a second of CPU time, which is 20 ticks at 100 per second; the deadline
    // bounds the wait on a loaded machine.
    while (ticks - before < base::cpuTicksPerSecond() / 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a poll: the child works meanwhile
        ticks = base::childrenCpuTicks("sivra-busy");
    }
    // Read before the kill, while the child still exists, so the zero is due to the name.
    const int64_t otherName = base::childrenCpuTicks("sivra-idle");
    (void)::kill(child, SIGKILL);
    (void)::waitpid(child, nullptr, 0);
    EXPECT_GE(ticks - before, base::cpuTicksPerSecond() / 5);
    EXPECT_EQ(otherName, 0);
}
#endif

}  // namespace
