// The whole program assembled on the fake shell, with its data home in a temporary folder, a
// fake clock for its timers and a sleep inhibitor the test controls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "base/http.h"
#include "fake_shell.h"
#include "app/assembly.h"
#include "settings/data_home.h"
#include "settings/settings.h"
#include "testing.h"

namespace testing_support {

// A health client that counts what it is asked.
class CountingHttp final : public base::HttpClient {
public:
    base::Result<int> get(const std::string& url, base::Duration limit) override {
        ++requests;
        return base::defaultHttpClient().get(url, limit);
    }
    std::atomic<int> requests{0};
};

class ProgramFixture : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv home{"SIVRA_HOME", dir / "home"};
    ScopedEnv profile{"HOME", dir / "home"};
    base::FakeClock clock;
    desktop::AppTiming timing;  // its clock is set to `clock` at start
    std::atomic<bool> sleepFails{false};
    std::atomic<int> sleepRequests{0};
    std::atomic<int> sleepStops{0};
    std::unique_ptr<desktop::Program> program;
    fake_shell::FakeApplication* fake = nullptr;
    std::function<void(fake_shell::FakeApplication&)> prepare;  // runs on the fake as soon as it exists
    std::function<void(shell::ApplicationOptions&)> adjust;     // changes what the fake is made from
    bool bootAtAssembly = false;  // the assembly starts the boot, as the program's does
    std::function<bool()> shellComes;  // runs before the fake is made; false: no shell is had
    bool dataHomeRefused = false;      // as the program's entry assembles when it refused the data home
    bool updating = false;             // as it assembles when it took over from an older shell

    void TearDown() override {
        settle();
        program.reset();
    }

    void writeSettings(const std::string& content) {
        ASSERT_TRUE(base::fs::mkdirAll(dir / "home", 0755));
        ASSERT_TRUE(base::fs::writeFileReplacing(desktop::settingsPath(), content, 0644));
    }

    // Assembles the program (without its boot task) and, unless told not to, runs it; the
    // assembly's script injections pass on the fake clock before the test goes on.
    void start(bool run = true) {
        desktop::AssemblyParts parts;
        parts.createApplication = [this](shell::ApplicationOptions options) -> std::unique_ptr<shell::Application> {
            if (shellComes && !shellComes()) return nullptr;
            if (adjust) adjust(options);
            auto made = std::make_unique<fake_shell::FakeApplication>(std::move(options));
            fake = made.get();
            if (prepare) prepare(*made);
            return made;
        };
        parts.inhibitor = [this]() -> base::Result<desktop::StopFn> {
            ++sleepRequests;
            if (sleepFails) {
                return base::fail(base::Error("prevent sleep on Linux: refused"));
            }
            return desktop::StopFn([this] { ++sleepStops; });
        };
        parts.timing = timing;
        parts.timing.clock = &clock;
        parts.startBoot = bootAtAssembly;
        parts.dataHomeRefused = dataHomeRefused;
        parts.updating = updating;
        program = desktop::assemble(std::move(parts));
        if (run && fake != nullptr) {
            ASSERT_TRUE(fake->run());
        }
        settle();
    }

    // Waits until neither the controller's tasks nor the shell's listeners run.
    void settle() {
        if (!program || fake == nullptr) return;
        while (program->controller->waitTasks() | fake->waitIdle()) {
        }
    }

    desktop::App& app() { return *program->controller; }
    fake_shell::FakeWindow& main() { return *fake->window("main"); }
    fake_shell::FakeWindow& settings() { return *fake->window("settings"); }

    size_t count(const std::string& line) {
        auto ops = fake->operations();
        return static_cast<size_t>(std::count(ops.begin(), ops.end(), line));
    }
    size_t countPrefix(const std::string& prefix) {
        auto ops = fake->operations();
        return static_cast<size_t>(
            std::count_if(ops.begin(), ops.end(), [&](const std::string& op) { return op.starts_with(prefix); }));
    }
};

}  // namespace testing_support
