// The one shell of a data home: a later claim on the same home hands over to the first, which
// hears the request; another home is a first of its own. Both holders live in this process, as
// the channel cannot tell (a second open of the lock conflicts with the first on Linux, and the
// mutex's name is the session's on Windows).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include "base/fs.h"
#include "base/log.h"
#include "base/path.h"
#include "system/instance_channel.h"
#include "testing.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

using testing_support::TempDir;

// Until `count` reaches `wanted`, for a few seconds at most (a bound against hanging).
bool reaches(const std::atomic<int>& count, int wanted) {
    for (int i = 0; i < 500 && count < wanted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return count == wanted;
}

TEST(InstanceChannel, ALaterStartHandsOverAndTheFirstHearsIt) {
    TempDir dir;
    const std::string home = base::path::join(dir.str(), "home");
    const std::string other = base::path::join(dir.str(), "other home");
    ASSERT_TRUE(base::fs::mkdirAll(home, 0700));
    ASSERT_TRUE(base::fs::mkdirAll(other, 0700));
    std::atomic<int> shown{0};
    std::atomic<int> otherShown{0};
    std::atomic<int> wrong{0};
    auto first = desktop::claimInstance(home, [&] { ++shown; });
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, desktop::InstanceRole::first);
    auto elsewhere = desktop::claimInstance(other, [&] { ++otherShown; });
    ASSERT_TRUE(elsewhere) << elsewhere.error().message();
    EXPECT_EQ(*elsewhere, desktop::InstanceRole::first);

    for (int later = 1; later <= 2; ++later) {
        auto handed = desktop::claimInstance(home, [&] { ++wrong; });
        ASSERT_TRUE(handed) << handed.error().message();
        EXPECT_EQ(*handed, desktop::InstanceRole::handedOver);
        EXPECT_TRUE(reaches(shown, later));
    }
    EXPECT_EQ(otherShown, 0);
    EXPECT_EQ(wrong, 0);
}

// A shell's versions as the channel states them: read back as sent, a missing package as "-",
// and nothing from an answer of another form (an older shell's "ok", a cut line, no answer).
TEST(InstanceChannel, TheVersionAnswerReadsBackAsStated) {
    const struct {
        desktop::ShellVersion self;
        desktop::ShellVersion read;
    } stated[] = {
        {{"0.2.0", "1.1.0"}, {"0.2.0", "1.1.0"}},
        {{"0.2.0", ""}, {"0.2.0", ""}},
        {{"0.2.0", "1.0 beta\nx"}, {"0.2.0", "1.0?beta?x"}},
    };
    for (const auto& c : stated) {
        SCOPED_TRACE(c.self.package);
        const auto read = desktop::parseVersionAnswer(desktop::versionAnswer(c.self));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->program, c.read.program);
        EXPECT_EQ(read->package, c.read.package);
    }
    for (const char* other : {"", "ok\n", "sivra 0.2.0\n", "sivra 0.2.0 1.1.0", "sivra 0.2.0 1.1.0 x\n", "sivra  1.1.0\n"}) {
        EXPECT_FALSE(desktop::parseVersionAnswer(other)) << other;
    }
}

// A first that states its versions: a later plain start that does not take over from them
// brings it forward; one that does asks it to quit, and when it still holds the channel after
// the wait, the later start is told so, in one log line, and holds nothing.
TEST(InstanceChannel, ALaterStartIsToldTheFirstsVersionsAndAsksItToQuitOnlyWhenNewer) {
    TempDir dir;
    std::mutex mu;
    std::vector<desktop::InstanceRequest> requests;
    auto first = desktop::claimInstance(dir.str(), desktop::InstanceRequest::show,
                                        desktop::HandOver{{"0.2.0", ""}, [](const auto&) { return false; }},
                                        [&](desktop::InstanceRequest request) {
                                            std::lock_guard lock(mu);
                                            requests.push_back(request);
                                        });
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_EQ(*first, desktop::InstanceRole::first);
    for (const bool newer : {false, true}) {
        SCOPED_TRACE(newer ? "newer" : "not newer");
        std::optional<std::optional<desktop::ShellVersion>> told;
        std::vector<std::string> lines;
        base::LogSink previous = base::setLogSink([&](std::string_view line) {
            std::lock_guard lock(mu);
            lines.emplace_back(line);
        });
        auto later = desktop::claimInstance(dir.str(), desktop::InstanceRequest::show,
                                            desktop::HandOver{{"0.3.0", "1.0.0"},
                                                              [&](const std::optional<desktop::ShellVersion>& running) {
                                                                  told = running;
                                                                  return newer;
                                                              }},
                                            [](desktop::InstanceRequest) {});
        base::setLogSink(std::move(previous));
        ASSERT_TRUE(later) << later.error().message();
        EXPECT_EQ(*later, newer ? desktop::InstanceRole::olderStays : desktop::InstanceRole::handedOver);
        ASSERT_TRUE(told && *told);
        EXPECT_EQ((*told)->program, "0.2.0");
        EXPECT_EQ((*told)->package, "");
        ASSERT_TRUE(testing_support::eventually([&] {
            std::lock_guard lock(mu);
            return requests.size() == (newer ? 2u : 1u);
        }));
        std::lock_guard lock(mu);
        EXPECT_EQ(requests.back(), newer ? desktop::InstanceRequest::quit : desktop::InstanceRequest::show);
        if (newer) {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_NE(lines[1].find("still runs on this data home after 30 s"), std::string::npos) << lines[1];
        }
    }
}
#ifdef _WIN32
// A shell of before the pipe has no quit on its channel: a newer start brings it forward, as it
// always did, and the log says to quit it to update.
TEST(InstanceChannel, AShellOfBeforeThePipeIsBroughtForwardAndTheLogSaysToQuitIt) {
    TempDir dir;
    std::atomic<int> shown{0};
    auto first = desktop::claimInstance(dir.str(), [&] { ++shown; });
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_EQ(*first, desktop::InstanceRole::first);
    std::mutex mu;
    std::vector<std::string> lines;
    base::LogSink previous = base::setLogSink([&](std::string_view line) {
        std::lock_guard lock(mu);
        lines.emplace_back(line);
    });
    std::optional<std::optional<desktop::ShellVersion>> told;
    auto later = desktop::claimInstance(dir.str(), desktop::InstanceRequest::show,
                                        desktop::HandOver{{"0.3.0", "1.0.0"},
                                                          [&](const std::optional<desktop::ShellVersion>& running) {
                                                              told = running;
                                                              return true;
                                                          }},
                                        [](desktop::InstanceRequest) {});
    base::setLogSink(std::move(previous));
    ASSERT_TRUE(later) << later.error().message();
    EXPECT_EQ(*later, desktop::InstanceRole::handedOver);
    ASSERT_TRUE(told);
    EXPECT_FALSE(*told);
    EXPECT_TRUE(reaches(shown, 1));
    std::lock_guard lock(mu);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("cannot be asked to quit"), std::string::npos) << lines[0];
}
#endif

// The desktop entry's actions (and the Windows uninstaller's --quit): a later start's --settings
// and --quit reach the first as what they are, and a plain start still asks for the main window.
TEST(InstanceChannel, ALaterStartsRequestReachesTheFirstAsSent) {
    TempDir dir;
    std::mutex mu;
    std::vector<desktop::InstanceRequest> heard;
    std::atomic<int> count{0};
    auto first = desktop::claimInstance(dir.str(), desktop::InstanceRequest::show, [&](desktop::InstanceRequest request) {
        std::lock_guard lock(mu);
        heard.push_back(request);
        ++count;
    });
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_EQ(*first, desktop::InstanceRole::first);
    const std::vector<desktop::InstanceRequest> sent = {desktop::InstanceRequest::settings, desktop::InstanceRequest::quit,
                                                        desktop::InstanceRequest::show};
    for (size_t i = 0; i < sent.size(); ++i) {
        auto handed = desktop::claimInstance(dir.str(), sent[i], [](desktop::InstanceRequest) {});
        ASSERT_TRUE(handed) << handed.error().message();
        EXPECT_EQ(*handed, desktop::InstanceRole::handedOver);
        ASSERT_TRUE(reaches(count, static_cast<int>(i) + 1));  // one at a time, so the order is the sent one
    }
    std::lock_guard lock(mu);
    EXPECT_EQ(heard, sent);
}

// The first's window may be slow to come forward (its UI thread busy with a page): later starts
// are still answered at once, each of them, and the window work follows.
TEST(InstanceChannel, AFirstShellAnswersAtOnceWhileItsWindowIsSlowToComeForward) {
    TempDir dir;
    std::atomic<int> shown{0};
    std::atomic<bool> released{false};
    auto first = desktop::claimInstance(dir.str(), [&] {
        ++shown;
        for (int i = 0; i < 1000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_EQ(*first, desktop::InstanceRole::first);
    for (int later = 1; later <= 2; ++later) {
        auto handed = desktop::claimInstance(dir.str(), [] {});
        ASSERT_TRUE(handed) << handed.error().message();
        EXPECT_EQ(*handed, desktop::InstanceRole::handedOver) << "start " << later;
    }
    EXPECT_TRUE(reaches(shown, 2));
    released = true;
}

#ifdef _WIN32
// The same folder typed another way is the same data home: one shell, which hears the later start.
TEST(InstanceChannel, TheSameFolderSpelledAnotherWayHandsOver) {
    TempDir dir;
    const std::string home = base::path::join(dir.str(), "caf\u00e9 home");
    ASSERT_TRUE(base::fs::mkdirAll(home, 0700));
    std::string forward = home;
    for (char& c : forward) if (c == '\\') c = '/';
    const std::string upper = base::path::join(dir.str(), "CAF\u00c9 HOME");
    const struct {
        const char* name;
        std::string spelled;
    } cases[] = {{"a trailing backslash", home + "\\"}, {"forward slashes", forward}, {"another case beyond ASCII", upper}};
    std::atomic<int> shown{0};
    auto first = desktop::claimInstance(home, [&] { ++shown; });
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_EQ(*first, desktop::InstanceRole::first);
    int later = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto handed = desktop::claimInstance(c.spelled, [] {});
        ASSERT_TRUE(handed) << handed.error().message();
        EXPECT_EQ(*handed, desktop::InstanceRole::handedOver);
        EXPECT_TRUE(reaches(shown, ++later));
    }
}
#endif

#ifndef _WIN32
// A channel whose shell died: its socket is still there, and nothing holds the lock.
TEST(InstanceChannel, AChannelLeftByACrashedShellIsTakenOver) {
    TempDir dir;
    const std::string socketPath = base::path::join(dir.str(), "desktop.sock");
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::close(left), 0);
    ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(dir.str(), "desktop.lock"), "", 0600));

    std::atomic<int> shown{0};
    auto first = desktop::claimInstance(dir.str(), [&] { ++shown; });
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, desktop::InstanceRole::first);
    struct stat st {};
    ASSERT_EQ(::stat(socketPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Only the one request does anything; a peer that sends something else gets nothing done.
    for (const char* request : {"quit\n", "show", "show\nshow\n", ""}) {
        const int peer = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        (void)::send(peer, request, std::strlen(request), MSG_NOSIGNAL);
        ::shutdown(peer, SHUT_WR);
        char reply[4];
        EXPECT_EQ(::recv(peer, reply, sizeof reply, 0), 0) << request;  // closed without an answer
        ::close(peer);
    }
    EXPECT_EQ(shown, 0);
    auto handed = desktop::claimInstance(dir.str(), [] {});
    ASSERT_TRUE(handed) << handed.error().message();
    EXPECT_EQ(*handed, desktop::InstanceRole::handedOver);
    EXPECT_TRUE(reaches(shown, 1));
}

// A data home deeper than a socket address can name is reached through its folder's descriptor.
TEST(InstanceChannel, ADeepDataHomeStillHasItsChannel) {
    TempDir dir;
    std::string home = dir.str();
    while (home.size() < 150) home = base::path::join(home, "a-rather-long-folder-name");
    ASSERT_TRUE(base::fs::mkdirAll(home, 0700));
    std::atomic<int> shown{0};
    auto first = desktop::claimInstance(home, [&] { ++shown; });
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, desktop::InstanceRole::first);
    auto handed = desktop::claimInstance(home, [] {});
    ASSERT_TRUE(handed) << handed.error().message();
    EXPECT_EQ(*handed, desktop::InstanceRole::handedOver);
    EXPECT_TRUE(reaches(shown, 1));
}

// A listener on a data home's channel that holds its lock, as a first shell does, run as `uid`
// when given: it notes what it is sent and answers "ok" to anything.
class Listener {
public:
    Listener(const std::string& home, std::optional<uid_t> uid) : home_(home) {
        static const char* kProgram =
            "import fcntl, os, socket, sys\n"
            "home = sys.argv[1]\n"
            "os.umask(0)\n"
            "lock = os.open(os.path.join(home, 'desktop.lock'), os.O_RDWR | os.O_CREAT, 0o666)\n"
            "fcntl.flock(lock, fcntl.LOCK_EX)\n"
            "path = os.path.join(home, 'desktop.sock')\n"
            "listener = socket.socket(socket.AF_UNIX)\n"
            "listener.bind(path)\n"
            "listener.listen(8)\n"
            "open(os.path.join(home, 'record'), 'wb').close()\n"
            "os.rename(os.path.join(home, 'record'), os.path.join(home, 'heard'))\n"
            "while True:\n"
            "    connection, _ = listener.accept()\n"
            "    got = connection.recv(16)\n"
            "    with open(os.path.join(home, 'heard'), 'ab') as heard: heard.write(got)\n"
            "    connection.sendall(b'ok\\n')\n"
            "    connection.close()\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(126);
            ::execl("/usr/bin/python3", "python3", "-c", kProgram, home.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~Listener() { end(); }
    // Until it listens, for a few seconds at most.
    bool listening() const {
        return testing_support::eventually([&] { return base::fs::lstat(base::path::join(home_, "heard")).has_value(); });
    }
    std::string heard() const { return base::fs::readFile(base::path::join(home_, "heard")).value_or("?"); }
    void stop() const { ::kill(pid_, SIGSTOP); }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::string home_;
    pid_t pid_ = -1;
};

// A later start meets a shell that does not answer it: the first stopped (SIGSTOP, as a debugger
// or a frozen session leaves it), or a listener of another user on the channel (which is told
// nothing, not even the request). Either way the start says so in one line and ends.
TEST(InstanceChannel, ALaterStartNeitherWaitsForEverNorSpeaksToAnotherUser) {
    struct Case {
        const char* name;
        std::optional<uid_t> uid;
        bool stopped;
        const char* said;
    };
    std::vector<Case> cases{{"the first shell is stopped", std::nullopt, true, "gave no answer within 2 s"}};
    if (::geteuid() == 0) cases.push_back({"another user listens", uid_t{65534}, false, "listens as user 65534, not as this user"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string home = dir / "home";
        ASSERT_TRUE(base::fs::mkdirAll(home, 0700));
        // Open to the other user, who could not make the channel otherwise.
        if (c.uid) {
            ASSERT_TRUE(base::fs::chmod(home, 0777));
        }
        Listener listener(home, c.uid);
        ASSERT_TRUE(listener.listening());
        if (c.stopped) listener.stop();
        std::mutex mu;
        std::vector<std::string> lines;
        base::LogSink previous = base::setLogSink([&](std::string_view line) {
            std::lock_guard lock(mu);
            lines.emplace_back(line);
        });
        std::atomic<bool> done{false};
        base::Result<desktop::InstanceRole> claimed = base::fail(base::Error("not claimed"));
        std::thread later([&] {
            claimed = desktop::claimInstance(home, [] {});
            done = true;
        });
        const bool ended = testing_support::eventually([&] { return done.load(); }, std::chrono::seconds(20));
        // A start that waits is let go by the listener's end, so that the test ends either way.
        if (!ended) listener.end();
        later.join();
        base::setLogSink(std::move(previous));
        EXPECT_TRUE(ended) << "the later start waits for an answer that does not come";
        EXPECT_EQ(claimed.value_or(desktop::InstanceRole::first), desktop::InstanceRole::unheard)
            << (claimed ? "" : claimed.error().message());
        std::lock_guard lock(mu);
        EXPECT_EQ(lines.size(), 1u);
        const std::string said = lines.empty() ? std::string() : lines[0];
        EXPECT_NE(said.find("did not hear this start"), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        if (c.uid) {
            EXPECT_EQ(listener.heard(), "") << "the other user was spoken to";
        }
    }
}

// A shell of before the version question, as the program spoke it until then: it holds the
// lock, hears only "show", "settings" and "quit" (read in one short read), answers "ok" to them,
// closes on anything else, and ends on "quit", letting go of the lock. It notes what it is sent.
class OlderShell {
public:
    explicit OlderShell(const std::string& home) : home_(home) {
        static const char* kProgram =
            "import fcntl, os, socket, sys\n"
            "home = sys.argv[1]\n"
            "lock = os.open(os.path.join(home, 'desktop.lock'), os.O_RDWR | os.O_CREAT, 0o600)\n"
            "fcntl.flock(lock, fcntl.LOCK_EX)\n"
            "path = os.path.join(home, 'desktop.sock')\n"
            "if os.path.exists(path): os.unlink(path)\n"
            "listener = socket.socket(socket.AF_UNIX)\n"
            "listener.bind(path)\n"
            "listener.listen(8)\n"
            "open(os.path.join(home, 'record'), 'wb').close()\n"
            "os.rename(os.path.join(home, 'record'), os.path.join(home, 'heard'))\n"
            "while True:\n"
            "    connection, _ = listener.accept()\n"
            "    got = connection.recv(16)\n"
            "    with open(os.path.join(home, 'heard'), 'ab') as heard: heard.write(got)\n"
            "    if got in (b'show\\n', b'settings\\n', b'quit\\n'): connection.sendall(b'ok\\n')\n"
            "    connection.close()\n"
            "    if got == b'quit\\n': sys.exit(0)\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/usr/bin/python3", "python3", "-c", kProgram, home.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~OlderShell() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool listening() const {
        return testing_support::eventually([&] { return base::fs::lstat(base::path::join(home_, "heard")).has_value(); });
    }
    std::string heard() const { return base::fs::readFile(base::path::join(home_, "heard")).value_or("?"); }

private:
    std::string home_;
    pid_t pid_ = -1;
};

// A newer plain start beside a shell of before the question: that shell does not answer it, so
// it is older; it is asked to quit, ends, and the newer start holds the channel as the first,
// hearing later starts itself. Starts of the desktop entry's actions never ask the question.
TEST(InstanceChannel, ANewerStartTakesOverFromAShellThatDoesNotStateItsVersions) {
    TempDir dir;
    OlderShell older(dir.str());
    ASSERT_TRUE(older.listening());
    auto settings = desktop::claimInstance(dir.str(), desktop::InstanceRequest::settings,
                                           desktop::HandOver{{"0.2.0", "1.1.0"}, [](const auto&) { return true; }},
                                           [](desktop::InstanceRequest) {});
    ASSERT_TRUE(settings) << settings.error().message();
    EXPECT_EQ(*settings, desktop::InstanceRole::handedOver);
    EXPECT_EQ(older.heard(), "settings\n");

    std::optional<std::optional<desktop::ShellVersion>> told;
    std::atomic<int> heard{0};
    auto claimed = desktop::claimInstance(dir.str(), desktop::InstanceRequest::show,
                                          desktop::HandOver{{"0.2.0", "1.1.0"},
                                                            [&](const std::optional<desktop::ShellVersion>& running) {
                                                                told = running;
                                                                return !running.has_value();
                                                            }},
                                          [&](desktop::InstanceRequest) { ++heard; });
    ASSERT_TRUE(claimed) << claimed.error().message();
    EXPECT_EQ(*claimed, desktop::InstanceRole::tookOver);
    ASSERT_TRUE(told);
    EXPECT_FALSE(*told) << "a shell of before the question stated versions";
    EXPECT_EQ(older.heard(), "settings\nversion\nquit\n");
    auto later = desktop::claimInstance(dir.str(), [] {});
    ASSERT_TRUE(later) << later.error().message();
    EXPECT_EQ(*later, desktop::InstanceRole::handedOver);
    EXPECT_TRUE(reaches(heard, 1));
}

#endif

}  // namespace
