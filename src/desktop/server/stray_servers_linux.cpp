// Linux: what carries the mark is found by reading each process's environment under /proc (only
// the user's own processes can be read, and no other program carries a random mark); the rule
// (base::ownProcesses) decides what of it, and of the server's tree, is ended. The guard waits
// on a pidfd of the shell.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/launch.h"
#include "base/log.h"
#include "base/path.h"
#include "base/platform.h"
#include "base/process_iterator.h"
#include "server/stray_servers.h"
#include "settings/data_home.h"

namespace desktop {

namespace {

std::string recordPath() { return base::path::join(sivraHome(), "server-run"); }

std::string procFile(int64_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

std::optional<uint64_t> startTimeOf(int64_t pid) {
    auto stat = base::fs::readFile(procFile(pid, "stat"));
    if (!stat) return std::nullopt;
    return startTimeFromStat(*stat);
}

// Ended, or a zombie that only its parent's wait still holds.
bool gone(int64_t pid) {
    auto stat = base::fs::readFile(procFile(pid, "stat"));
    if (!stat) return true;
    const size_t close = stat->rfind(')');
    return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z' || (*stat)[close + 2] == 'X';
}

bool carriesMark(int64_t pid, const std::string& entry) {
    auto environ = base::fs::readFile(procFile(pid, "environ"));
    if (!environ) return false;
    // Entries are NUL-terminated; the whole entry must match.
    const std::string wanted = entry + '\0';
    return environ->starts_with(wanted) || environ->find('\0' + wanted) != std::string::npos;
}

std::optional<ServerMarkRecord> readRecord() {
    auto text = base::fs::readRegularFile(recordPath());
    if (!text) return std::nullopt;
    return parseServerMarkRecord(*text);
}

// The record's server by the rule: its process while it is still that one (the same start
// time), and whatever carries its mark looked at as well.
int endRecorded(const ServerMarkRecord& record) {
    const std::string entry = std::string(kServerMarkVariable) + "=" + record.mark;
    base::OwnRule rule;
    if (record.server != 0 && startTimeOf(record.server) == record.serverStart) rule.child = record.server;
    rule.folder = record.folder;
    rule.port = record.port;
    rule.alsoLookAt = [&entry](int64_t pid) { return carriesMark(pid, entry); };
    return static_cast<int>(base::endOwnProcesses(rule).size());
}

// The record goes once its server is ended, unless another start has written its own since.
base::Status removeRecord(const std::string& mark) {
    const std::string path = recordPath();
    if (auto now = readRecord(); now && now->mark != mark) return {};
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::fail(base::systemError("remove", path, errno));
    return {};
}

// The program that guards this run's servers: this one, once its entry has said it can be.
std::string& guardProgram() {
    static std::string program;
    return program;
}

// The guard's wait: until the shell, its parent when it started, has ended. A pidfd where the
// kernel has them (Linux 5.3); else the parent asked for twice a second.
void awaitShellEnd(pid_t shell) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, shell, 0));
    if (fd >= 0) {
        // Opened after the shell ended and its pid was taken again: the parent says so.
        if (::getppid() == shell) {
            pollfd ended{fd, POLLIN, 0};
            while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
            }
        }
        (void)::close(fd);
        return;
    }
    while (::getppid() == shell) std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

int runGuard(std::string_view shellText) {
    pid_t shell = 0;
    const auto [end, err] = std::from_chars(shellText.data(), shellText.data() + shellText.size(), shell);
    // Only the shell starts a guard, naming itself; one started otherwise does nothing. A shell
    // that has already ended (the parent is another by now) is no longer there to be asked.
    if (err != std::errc() || end != shellText.data() + shellText.size() || shell <= 1) return 2;
    if (::getppid() != shell && !gone(shell)) return 2;
    // The session's terminal signals are the shell's to act on; the guard keeps waiting.
    (void)::signal(SIGINT, SIG_IGN);
    (void)::signal(SIGHUP, SIG_IGN);
    (void)::signal(SIGPIPE, SIG_IGN);
    awaitShellEnd(shell);
    // Its line goes where the shell's went: without a console, into the shell's log file, which
    // the shell no longer writes (the same limit as the shell's).
    if (!base::platform::standardErrorAttached()) base::setLogSink(base::rotatingFileSink(logFilePath(), 1024 * 1024));
    auto ended = endStrayServers(StraySweep::atStart);
    if (!ended) {
        base::logf("end what the Sivra service left running when its shell ended: {}", ended.error().message());
        return 1;
    }
    if (*ended > 0) base::logf("ended {} processes of the Sivra service that its shell left running when it ended", *ended);
    return 0;
}

}  // namespace

base::Result<std::pair<std::string, std::string>> markServerStart() {
    const std::string mark = newServerMark();
    if (mark.empty()) return base::fail(base::Error("mark the server's start: no random bytes"));
    const int64_t self = ::getpid();
    ServerMarkRecord record;
    record.mark = mark;
    record.shell = self;
    record.shellStart = startTimeOf(self).value_or(0);
    if (auto written = base::fs::writeFileReplacing(recordPath(), serverMarkRecordText(record), kDataFileMode); !written) {
        return base::fail(base::wrap("mark the server's start", written.error()));
    }
    return std::pair<std::string, std::string>{kServerMarkVariable, mark};
}

void recordServerStart(const std::pair<std::string, std::string>& mark, const std::string& folder, int port, int64_t server) {
    if (mark.first.empty()) return;
    const int64_t self = ::getpid();
    ServerMarkRecord record;
    record.mark = mark.second;
    record.shell = self;
    record.shellStart = startTimeOf(self).value_or(0);
    record.server = server;
    record.serverStart = server != 0 ? startTimeOf(server).value_or(0) : 0;
    record.port = port;
    record.folder = folder;
    if (auto written = base::fs::writeFileReplacing(recordPath(), serverMarkRecordText(record), kDataFileMode); !written) {
        base::logLine(base::wrap("record the server's start", written.error()).message());
    }
}

base::Result<int> endStrayServers(StraySweep sweep) {
    const std::string path = recordPath();
    auto text = base::fs::readRegularFile(path);
    if (!text) {
        if (base::fs::isNotExist(text.error())) return 0;  // no record: the last run ended its server, or there was none
        // Not a record the program wrote (a link, a FIFO, a huge file): nothing is ended by it,
        // and it goes, so that the next start writes its own.
        base::logf("the server's record: {}", text.error().message());
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::fail(base::systemError("remove", path, errno));
        return 0;
    }
    const auto record = parseServerMarkRecord(*text);
    const int64_t self = ::getpid();
    // This shell's own record at a start: a restart's, whose server the lifetime has ended.
    if (sweep == StraySweep::atStart && record && record->shell == self && record->shellStart == startTimeOf(self).value_or(0)) {
        return 0;
    }
    // The shell that made the record still runs (started on this data home beside this one): its
    // server is no stray.
    if (record && record->shell != self && startTimeOf(record->shell) == record->shellStart && !gone(record->shell)) {
        return 0;
    }
    if (!record) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::fail(base::systemError("remove", path, errno));
        return 0;
    }
    const int ended = endRecorded(*record);
    if (auto removed = removeRecord(record->mark); !removed) return base::fail(std::move(removed.error()));
    return ended;
}

bool guardServers() {
    static std::mutex mu;
    static base::Process guard;
    std::lock_guard lock(mu);
    if (guardProgram().empty()) return false;
    if (guard.started() && !base::exitStatusIfEnded(guard)) return true;
    if (guard.started()) (void)base::waitForExit(guard);  // ended (killed?): collected, and started again
    base::LaunchOptions options;
    options.program = guardProgram();
    options.args = {kGuardArgument, std::to_string(::getpid())};
    // Away from the terminal's signals, which are the shell's; its lines go where the shell's go.
    options.newSession = true;
    options.output = base::Output::inherit;
    auto started = base::launch(options);
    if (!started) {
        base::logLine(base::wrap("start the server's guard", started.error()).message());
        guard = {};
        return false;
    }
    guard = std::move(*started);
    return true;
}

std::optional<int> serverGuardMain(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == kGuardArgument) return runGuard(argv[2]);
    // The program that runs now, even once its file has been replaced by an upgrade.
    guardProgram() = "/proc/self/exe";
    return std::nullopt;
}

}  // namespace desktop
