// Small fixtures shared by the unit tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/env.h"
#include "base/fs.h"

namespace testing_support {

// A fresh directory under the system's temporary folder, removed with everything in it. On
// Windows its name has a blank and letters beyond ASCII, as a user's profile folder may.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
#ifdef _WIN32
        const std::u8string prefix = u8"sivra test é中-";
#else
        const std::u8string prefix = u8"sivra-test-";
#endif
        const std::string number = std::to_string(rd()) + std::to_string(rd());
        path_ = std::filesystem::temp_directory_path() / (prefix + std::u8string(number.begin(), number.end()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // UTF-8, as every path the program handles.
    std::string str() const { return utf8(path_); }
    std::string operator/(const std::string& name) const { return utf8(path_ / std::u8string(name.begin(), name.end())); }

private:
    static std::string utf8(const std::filesystem::path& path) {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    }

public:

private:
    std::filesystem::path path_;
};

// A UTF-8 path for std::filesystem, which would read a narrow string in the C locale on Windows.
inline std::filesystem::path fsPath(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

// Sets (or, with nullopt, removes) an environment variable for the scope of a test.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)), saved_(base::env::lookup(name_)) {
        apply(value);
    }
    ~ScopedEnv() { apply(saved_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            (void)base::env::set(name_, *value);
        } else {
            (void)base::env::unset(name_);
        }
    }

    std::string name_;
    std::optional<std::string> saved_;
};

// A user's Python environment in the shell's: each variable that points an interpreter
// elsewhere set, and the user's site folder allowed.
struct UsersPythonEnvironment {
    ScopedEnv home{"PYTHONHOME", "/opt/elsewhere"};
    ScopedEnv path{"PYTHONPATH", "/somewhere/else"};
    ScopedEnv startup{"PYTHONSTARTUP", "/home/user/.pythonrc.py"};
    ScopedEnv userBase{"PYTHONUSERBASE", "/home/user/.local"};
    ScopedEnv executable{"PYTHONEXECUTABLE", "/usr/local/bin/python3.13"};
    ScopedEnv virtualEnv{"VIRTUAL_ENV", "/home/user/venv"};
    ScopedEnv userSite{"PYTHONNOUSERSITE", std::nullopt};

    static constexpr const char* kLeftOut[] = {"PYTHONHOME",     "PYTHONPATH",       "PYTHONSTARTUP",
                                               "PYTHONUSERBASE", "PYTHONEXECUTABLE", "VIRTUAL_ENV"};
};

// The server's database settings from the environment removed, so that a test sees only its
// own.
struct NoDatabaseEnvironment {
    ScopedEnv url{"SIVRA_DATABASE_URL", std::nullopt};
    ScopedEnv driver{"SIVRA_DATABASE_DRIVER", std::nullopt};
    ScopedEnv sqlitePath{"SIVRA_DATABASE_SQLITE_PATH", std::nullopt};
};

inline std::string readAll(const std::string& path) {
    auto content = base::fs::readFile(path);
    return content ? *content : std::string("<unreadable: ") + content.error().message() + ">";
}

using Replacements = std::vector<std::pair<std::string, std::string>>;

// The user's own edit of a file while the program runs, as an editor saves it: the text changed
// in place, some seconds after the program last wrote it.
inline void editByHand(const std::string& file, const Replacements& replacements) {
    const std::filesystem::path path = fsPath(file);
    std::string text = readAll(file);
    for (const auto& [from, to] : replacements) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from << " in " << text;
        text.replace(at, from.size(), to);
    }
    const auto written = std::filesystem::last_write_time(path);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::last_write_time(path, written + std::chrono::seconds(3));
}

// Waits up to `limit` for a condition that another thread or process makes true, looking every
// `every`; the tests never assert on time.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(every);
    }
    return condition();
}

}  // namespace testing_support
