// The real sivra-desktop.exe under Wine as a user meets it: started as Explorer starts it (no
// console, no standard handles), with the stand-in for the WebView2 runtime registered where
// the runtime would be and the real Windows package (its interpreter the stand-in python.exe).
// One run of the program is shared by the tests below, in their order: the start before the
// task bar's notification area exists, the unpacking and the hidden server start, the main
// window going from the start page to the dashboard once the server answers, tray clicks,
// and the end of the session.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/http.h"
#include "base/path.h"
#include "base/win32.h"
#include "loopback_server.h"
#include "notification_area.h"
#include "process_testing.h"
#include "standin_runtime.h"
#include "system/quit_signals.h"
#include "testing.h"
#include "win32/win32_shell.h"
#include "window_messages.h"

namespace {

using namespace std::chrono_literals;
using base::win32::wide;
using testing_support::IconRequest;
using testing_support::NotificationArea;

// Waits for a condition that the program makes true, up to two minutes (the first start unpacks
// the package on a loaded machine), looking every `every`.
template <class F>
bool eventually(F condition, std::chrono::milliseconds every = 50ms) {
    return testing_support::eventually(condition, 2min, every);
}

// A handle that is closed with its owner.
struct Handle {
    HANDLE value = nullptr;
    Handle() = default;
    explicit Handle(HANDLE h) : value(h) {}
    ~Handle() {
        if (value != nullptr && value != INVALID_HANDLE_VALUE) {
            ::CloseHandle(value);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ended() const { return ::WaitForSingleObject(value, 0) == WAIT_OBJECT_0; }
};

// A program started as Explorer starts one: a GUI start with no standard handles and nothing
// inherited. It runs in a kill-on-close job of the test's, so that a failing check never
// leaves it, or the server it started, running.
struct GuiStart {
    Handle job;
    Handle process;
    DWORD pid = 0;

    explicit GuiStart(const std::string& program) {
        job.value = ::CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        EXPECT_TRUE(::SetInformationJobObject(job.value, JobObjectExtendedLimitInformation, &limits, sizeof limits));
        // Explorer's children have no standard streams. Said outright: given none, Wine hands a
        // child the test's own (its Unix ones), and the program would log there.
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        PROCESS_INFORMATION info{};
        std::wstring line = L"\"" + wide(program) + L"\"";
        if (!::CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                              nullptr, &startup, &info)) {
            ADD_FAILURE() << "start " << program << ": " << ::GetLastError();
            return;
        }
        Handle thread(info.hThread);
        process.value = info.hProcess;
        pid = info.dwProcessId;
        EXPECT_TRUE(::AssignProcessToJobObject(job.value, process.value));
        ::ResumeThread(thread.value);
    }
};

// The top-level window of process `pid` titled `title`, or null.
HWND windowTitled(DWORD pid, const std::wstring& title) {
    for (HWND window = ::FindWindowExW(nullptr, nullptr, shell::win32::kWindowClass, nullptr); window != nullptr;
         window = ::FindWindowExW(nullptr, window, shell::win32::kWindowClass, nullptr)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t text[64] = {};
        ::GetWindowTextW(window, text, 64);
        if (owner == pid && title == text) {
            return window;
        }
    }
    return nullptr;
}

// When an ended process ended, in the system's 100 ns units.
uint64_t exitTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    EXPECT_TRUE(::GetProcessTimes(process, &created, &exited, &kernel, &user));
    return (static_cast<uint64_t>(exited.dwHighDateTime) << 32) | exited.dwLowDateTime;
}

bool onScreen(HWND window) { return ::IsWindowVisible(window) && !::IsIconic(window); }

// One record of the stand-in's journal file: the web view's window, what, detail.
struct Record {
    HWND window;
    std::string what;
    std::string detail;
};

// One run of the program for the whole suite, and what the test set up around it.
struct Tour {
    testing_support::TempDir home;
    testing_support::TempDir runtimeParent;
    const int port = testing_support::freeLoopbackPort();
    const std::string journalFile = home / "web view journal.txt";
    const std::string recordFile = home / "standin record.txt";
    std::optional<testing_support::Registration> registration;
    testing_support::ScopedEnv external{"SIVRA_DESKTOP_URL", std::nullopt};
    testing_support::ScopedEnv dataHome{"SIVRA_HOME", home.str()};
    testing_support::ScopedEnv package{
        "SIVRA_DESKTOP_PORTABLE_ZIP",
        base::path::join(base::path::native::dir(base::fs::executablePath().value_or("")), "Sivra-windows-amd64-1.2.0.zip")};
    testing_support::ScopedEnv record{"SIVRA_STANDIN_RECORD", recordFile};
    testing_support::ScopedEnv journal{"SIVRA_STANDIN_JOURNAL", journalFile};
    // A debugging port for the web view, as a developer's environment may carry one.
    testing_support::ScopedEnv browserSwitches{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--remote-debugging-port=9222"};
    std::unique_ptr<NotificationArea> area;
    std::unique_ptr<GuiStart> program;
    Handle server;
    HWND messages = nullptr;
    HWND main = nullptr;
    HWND settings = nullptr;

    std::string dashboard() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
    std::string log() const { return base::fs::readFile(home / "sivra-desktop.log").value_or(""); }

    std::vector<Record> records() const {
        std::vector<Record> out;
        const std::string text = base::fs::readFile(journalFile).value_or("");
        for (size_t at = 0, end = 0; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const auto line = nlohmann::json::parse(text.substr(at, end - at), nullptr, false);
            if (line.is_array() && line.size() == 3) {
                out.push_back({reinterpret_cast<HWND>(line[0].get<std::uintptr_t>()), line[1], line[2]});
            }
        }
        return out;
    }
    // The addresses the web view in `window` was sent to, in order.
    std::vector<std::string> navigations(HWND window) const {
        std::vector<std::string> out;
        for (const Record& r : records()) {
            if (r.window == window && r.what == "navigate") {
                out.push_back(r.detail);
            }
        }
        return out;
    }

    // The icon requests of this run's program (its message window's).
    std::vector<IconRequest> iconRequests() const {
        std::vector<IconRequest> out;
        for (const IconRequest& request : area->requests()) {
            if (request.owner == messages) {
                out.push_back(request);
            }
        }
        return out;
    }

    // What the notification area sends for a click on the icon (version 4: the event in the
    // low word, the icon in the high word; moves around it, as a real pointer makes).
    void click(UINT down, UINT up) const {
        const IconRequest added = iconRequests().front();
        // After the release, as a version 4 area sends them: the selection of a left click, the
        // context menu message of a right one.
        const UINT after = up == WM_RBUTTONUP ? static_cast<UINT>(WM_CONTEXTMENU) : static_cast<UINT>(NIN_SELECT);
        for (UINT event : {static_cast<UINT>(WM_MOUSEMOVE), down, up, after, static_cast<UINT>(WM_MOUSEMOVE)}) {
            ::PostMessageW(added.owner, added.callback, 0, MAKELPARAM(event, added.id));
        }
    }

    // The user logs in: the program starts before the task bar's notification area exists,
    // which comes a little later and says so with TaskbarCreated.
    void start() {
        ASSERT_TRUE(base::fs::writeFileReplacing(home / "desktop-settings.json",
                                                 "{\"locale\": \"en\", \"port\": " + std::to_string(port) + "}", 0644));
        registration.emplace(HKEY_CURRENT_USER, testing_support::installStandinRuntime(runtimeParent.str()));
        program = std::make_unique<GuiStart>(SIVRA_DESKTOP_EXE);
        ASSERT_NE(program->pid, 0u);
        // The program's first icon request has been made (and failed) once its line is in the
        // log; a line missing there fails the log's test.
        (void)eventually([&] { return log().find("tray: adding the icon failed") != std::string::npos; });
        area = std::make_unique<NotificationArea>();
        messages = testing_support::windowOfClass(shell::win32::kMessageWindowClass, program->pid);
        ASSERT_NE(messages, nullptr);
        ASSERT_TRUE(testing_support::sendBounded(messages, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0));
        ASSERT_TRUE(eventually([&] { return !iconRequests().empty(); })) << "no icon after TaskbarCreated";
        ASSERT_TRUE(eventually([&] {
            main = windowTitled(program->pid, L"Sivra");
            settings = windowTitled(program->pid, L"Sivra 设置");
            return main != nullptr && settings != nullptr;
        }));
        ASSERT_TRUE(eventually([&] {
            const auto sent = navigations(main);
            return std::find(sent.begin(), sent.end(), dashboard()) != sent.end();
        })) << "the main window never went to the dashboard; log: " << log();
        const std::vector<DWORD> servers = testing_support::childrenNamed(program->pid, L"python.exe");
        ASSERT_EQ(servers.size(), 1u) << "one server started by the program";
        server.value = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, servers.front());
        ASSERT_NE(server.value, nullptr);
    }

    ~Tour() {
        area.reset();
        program.reset();  // its job ends whatever is left of the run
    }
};

class ProgramTour : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tour = new Tour;
        tour->start();
    }
    static void TearDownTestSuite() {
        delete tour;
        tour = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(tour->server.value, nullptr) << "the program did not come up; see the suite's start";
    }

    static Tour* tour;
};

Tour* ProgramTour::tour = nullptr;

// The first start unpacks the package into the data home and starts its interpreter there,
// without a console or a window of its own.
TEST_F(ProgramTour, TheFirstStartUnpacksThePackageAndStartsTheServerHidden) {
    const std::string portable = tour->home / "portable";
    EXPECT_TRUE(base::fs::stat(base::path::join(portable, "runtime", "python.exe")));
    EXPECT_TRUE(base::fs::stat(base::path::join(portable, "launch.py")));
    auto text = base::fs::readFile(tour->recordFile);
    ASSERT_TRUE(text) << "the server wrote no record";
    auto fields = testing_support::recordFields(*text, ": ");
    EXPECT_EQ(fields["working folder"], std::vector<std::string>{portable});
    EXPECT_EQ(fields["console"], std::vector<std::string>{"no"});
    EXPECT_EQ(fields["window"], std::vector<std::string>{"hidden"});
}

// The release program never hands a developer's switches (a debugging port without any
// authentication) to its web view: they are gone from its environment, and the log says so.
TEST_F(ProgramTour, TheWebViewGetsNoDeveloperSwitches) {
    for (const Record& r : tour->records()) EXPECT_NE(r.what, "browser arguments") << r.detail;
    EXPECT_NE(tour->log().find("ignored WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), std::string::npos) << tour->log();
}

// The main window shows the start page while the server starts and the dashboard once it
// answers (a server that answers before the web view exists takes it straight to the
// dashboard); the settings window has its own page.
TEST_F(ProgramTour, TheMainWindowGoesFromTheStartPageToTheDashboard) {
    const std::string asset = shell::win32::kAssetOrigin;
    EXPECT_TRUE(onScreen(tour->main));
    const std::vector<std::string> sent = tour->navigations(tour->main);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), tour->dashboard());
    for (size_t i = 0; i + 1 < sent.size(); ++i) {
        EXPECT_EQ(sent[i], asset + "/") << "before the dashboard, only the start page";
    }
    EXPECT_EQ(base::defaultHttpClient().get(tour->dashboard() + "api/health", 5s).value_or(0), 200);
    EXPECT_EQ(tour->navigations(tour->settings), std::vector<std::string>{asset + "/?settings=1"});
}

// Whether `window` is on screen and still is a little later (a late hide would have come by then).
bool staysOnScreen(HWND window) {
    if (!eventually([&] { return onScreen(window); })) {
        return false;
    }
    std::this_thread::sleep_for(600ms);
    return onScreen(window);
}

// The icon came with the task bar. A right click shows the settings window beside the icon,
// above it for a task bar at the bottom and below it for one at the top; closed and opened
// again, it stays. Closing the main window puts it away to the tray, a left click on the icon
// brings it back, and a right click the moment it is back opens the settings over it.
TEST_F(ProgramTour, TrayClicksShowTheSettingsBesideTheIconAndBringBackTheWindow) {
    const IconRequest added = tour->iconRequests().front();
    EXPECT_EQ(added.command, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(added.tip, L"Sivra");

    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(tour->main, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT work = monitor.rcWork;
    const struct {
        const char* bar;
        POINT icon;
        bool above;
    } cases[] = {
        {"bottom", {work.left + 500, work.bottom - 20}, true},
        {"top", {work.left + 500, work.top + 20}, false},
    };
    // Each click moves the window that is already up, as a second right click does.
    for (const auto& c : cases) {
        ASSERT_TRUE(::SetCursorPos(c.icon.x, c.icon.y));
        tour->click(WM_RBUTTONDOWN, WM_RBUTTONUP);
        RECT rect{};
        const bool placed = eventually([&] {
            ::GetWindowRect(tour->settings, &rect);
            return onScreen(tour->settings) && (c.above ? rect.bottom == c.icon.y - 6 : rect.top == c.icon.y + 6);
        });
        EXPECT_TRUE(placed) << c.bar << ": on screen " << onScreen(tour->settings) << ", top " << rect.top
                            << ", bottom " << rect.bottom << ", icon at " << c.icon.y;
        EXPECT_LE(std::abs((rect.left + rect.right) / 2 - c.icon.x), 1) << c.bar << ": centred on the icon";
    }
    for (int round = 0; round < 3; ++round) {
        ::PostMessageW(tour->settings, WM_CLOSE, 0, 0);
        ASSERT_TRUE(eventually([&] { return !onScreen(tour->settings); })) << "closing did not hide the settings";
        tour->click(WM_RBUTTONDOWN, WM_RBUTTONUP);
        EXPECT_TRUE(staysOnScreen(tour->settings)) << "round " << round << ": opened again after a close, it hid";
    }

    for (int round = 0; round < 3; ++round) {
        ::PostMessageW(tour->main, WM_CLOSE, 0, 0);
        ASSERT_TRUE(eventually([&] { return !onScreen(tour->main); })) << "closing did not put the window away";
        EXPECT_TRUE(::IsWindow(tour->main));
        tour->click(WM_LBUTTONDOWN, WM_LBUTTONUP);
        // Looking often, so the right click comes as soon after the window as a quick hand can.
        ASSERT_TRUE(eventually([&] { return onScreen(tour->main); }, 1ms)) << "a left click did not bring the window back";
        tour->click(WM_RBUTTONDOWN, WM_RBUTTONUP);
        EXPECT_TRUE(staysOnScreen(tour->settings)) << "round " << round << ": opened as the main window came back, it hid";
        EXPECT_TRUE(onScreen(tour->main));
    }
}

// A second start on the same data home, as a double click on the program while it runs, with
// the main window put away: that window comes back, and the second start ends with status 0
// without a window or a server of its own.
TEST_F(ProgramTour, ASecondStartBringsTheWindowBackAndEnds) {
    ::PostMessageW(tour->main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(eventually([&] { return !onScreen(tour->main); })) << "closing did not put the window away";
    GuiStart second(SIVRA_DESKTOP_EXE);
    ASSERT_NE(second.pid, 0u);
    const DWORD waited = ::WaitForSingleObject(second.process.value, 60000);
    std::string seen;
    for (HWND w = nullptr; (w = ::FindWindowExW(HWND_MESSAGE, w, L"SivraInstanceChannel", nullptr)) != nullptr;) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        wchar_t name[128] = {};
        ::GetWindowTextW(w, name, 128);
        seen += " [" + std::to_string(pid) + " " + base::win32::narrow(name) + "]";
    }
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the second start still runs; first " << tour->program->pid << ", second " << second.pid
                                     << ", channel windows seen:" << seen << "; the log:\n"
                                     << tour->log();
    DWORD status = 1;
    ASSERT_TRUE(::GetExitCodeProcess(second.process.value, &status));
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(eventually([&] { return onScreen(tour->main); })) << "the first window did not come back";
    EXPECT_EQ(testing_support::childrenNamed(tour->program->pid, L"python.exe").size(), 1u);
    EXPECT_FALSE(tour->server.ended());
    EXPECT_NE(tour->log().find("already runs on this data home"), std::string::npos) << tour->log();
}

// After a change of the screen's scaling the icon is given again, at the notification area's
// size for it (Wine's screen keeps its one scaling: the size is the same there).
TEST_F(ProgramTour, TheIconIsMadeAgainAfterAScalingChange) {
    const size_t before = tour->iconRequests().size();
    ::PostMessageW(tour->messages, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
    ASSERT_TRUE(eventually([&] { return tour->iconRequests().size() > before; })) << "the icon was not given again";
    const IconRequest again = tour->iconRequests().back();
    EXPECT_EQ(again.command, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_NE(again.flags & NIF_ICON, 0u);
    EXPECT_EQ(again.iconWidth, static_cast<UINT>(::GetSystemMetrics(SM_CXSMICON)));
}

// The end of the session quits: the server is stopped before the system is told it may end
// the program, the icon is removed, and the program ends on its own; nothing is left running.
TEST_F(ProgramTour, TheEndOfTheSessionStopsTheServerAndTheProgram) {
    HWND session = testing_support::windowOfClass(desktop::kSessionWindowClass, tour->program->pid);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(testing_support::sendBounded(session, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), std::optional<LRESULT>(TRUE));
    EXPECT_FALSE(tour->server.ended()) << "asking is not ending";
    // The answer comes once the quit is done, and before the program ends.
    ASSERT_TRUE(testing_support::sendBounded(session, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF).has_value()) << "no answer";
    EXPECT_TRUE(tour->server.ended()) << "the server still runs when the program says the session may end";
    EXPECT_NE(base::defaultHttpClient().get(tour->dashboard() + "api/health", 2s).value_or(0), 200);

    ASSERT_EQ(::WaitForSingleObject(tour->program->process.value, 60000), WAIT_OBJECT_0) << "the program still runs";
    ASSERT_TRUE(tour->server.ended());
    // Stopped by the quit, not ended by the system with the program (its job's end would do that).
    EXPECT_LT(exitTime(tour->server.value), exitTime(tour->program->process.value));
    DWORD status = 0;
    ASSERT_TRUE(::GetExitCodeProcess(tour->program->process.value, &status));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(tour->iconRequests().back().command, static_cast<DWORD>(NIM_DELETE)) << "the icon is removed";
    EXPECT_TRUE(testing_support::childrenNamed(tour->program->pid, L"python.exe").empty());
}

// Without a console the program's log lines go to sivra-desktop.log in the data home.
TEST_F(ProgramTour, ItsLogIsInTheDataHome) {
    const std::string log = tour->log();
    EXPECT_NE(log.find("tray: adding the icon failed"), std::string::npos) << log;
}

// A newer package started while an older one runs on the same data home, as a user starts the
// program after an update: the older ends with status 0, and the newer backs up the database,
// unpacks its version and serves; a start of the older package beside it brings it forward.
TEST(ProgramHandOver, ANewerPackageTakesOverAndAnOlderOneBringsItForward) {
    testing_support::TempDir home;
    testing_support::TempDir runtimeParent;
    const int port = testing_support::freeLoopbackPort();
    const std::string health = "http://127.0.0.1:" + std::to_string(port) + "/api/health";
    testing_support::ScopedEnv external{"SIVRA_DESKTOP_URL", std::nullopt};
    testing_support::ScopedEnv dataHome{"SIVRA_HOME", home.str()};
    testing_support::Registration registration(HKEY_CURRENT_USER, testing_support::installStandinRuntime(runtimeParent.str()));
    ASSERT_TRUE(base::fs::writeFileReplacing(home / "desktop-settings.json",
                                             "{\"locale\": \"en\", \"port\": " + std::to_string(port) + "}", 0644));
    const auto package = [](const std::string& version) {
        return base::path::join(base::path::native::dir(base::fs::executablePath().value_or("")),
                                "Sivra-windows-amd64-" + version + ".zip");
    };
    const auto log = [&] { return base::fs::readFile(home / "sivra-desktop.log").value_or(""); };
    const auto unpacked = [&](const std::string& version) {
        return base::fs::readFile(base::path::join(home / "portable", "VERSION.txt")).value_or("").find("sivra_version=" + version) !=
               std::string::npos;
    };
    const auto serving = [&] { return base::defaultHttpClient().get(health, std::chrono::seconds(2)).value_or(0) == 200; };
    const auto startWith = [&](const std::string& version) {
        testing_support::ScopedEnv zip{"SIVRA_DESKTOP_PORTABLE_ZIP", package(version)};
        return std::make_unique<GuiStart>(SIVRA_DESKTOP_EXE);
    };
    const auto endedWithZero = [](const GuiStart& start) {
        DWORD status = 1;
        return ::WaitForSingleObject(start.process.value, 60000) == WAIT_OBJECT_0 &&
               ::GetExitCodeProcess(start.process.value, &status) && status == 0;
    };

    auto older = startWith("1.2.0");
    ASSERT_TRUE(eventually([&] { return unpacked("1.2.0") && serving(); })) << log();
    // The user's database, which the stand-in server of this platform does not make itself.
    const std::string database = std::string("SQLite format 3\0", 16) + std::string(4080, 'd');
    ASSERT_TRUE(base::fs::writeFileReplacing(home / "sivra.db", database, 0644));
    auto newer = startWith("1.3.0");
    ASSERT_TRUE(endedWithZero(*older)) << "the older did not end with status 0 for the newer; log:\n" << log();
    ASSERT_TRUE(eventually([&] { return unpacked("1.3.0") && serving(); })) << log();
    EXPECT_FALSE(newer->process.ended());
    EXPECT_NE(log().find("Sivra is updating"), std::string::npos) << log();
    const auto backups = base::fs::listDir(home / "backups");
    ASSERT_TRUE(backups);
    ASSERT_EQ(backups->size(), 1u);
    EXPECT_TRUE((*backups)[0].starts_with("sivra-desktop-pre-upgrade-1.2.0-to-1.3.0-")) << (*backups)[0];
    EXPECT_EQ(base::fs::readFile(base::path::join(home / "backups", (*backups)[0])).value_or(""), database);

    auto again = startWith("1.2.0");
    EXPECT_TRUE(endedWithZero(*again)) << log();
    EXPECT_FALSE(newer->process.ended()) << "a start of the older package ended the newer";
    EXPECT_TRUE(unpacked("1.3.0"));
    EXPECT_NE(log().find("its window was brought forward"), std::string::npos) << log();
}

}  // namespace
