// Child processes on Windows: hidden, inside a job object that ends the whole tree, and
// killed with taskkill.
#include "base/process.h"
#include "base/task.h"
#include "base/win32.h"
#include "server/server_process.h"

namespace desktop {

namespace {

constexpr DWORD kCreateNoWindow = 0x08000000;

// What a started child leaves for the kill: the process and the job that holds its tree.
struct WindowsChild {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    // Closing the job handle also ends whatever still runs in the job, so dropping the last
    // reference to this object ends the server. The handles have this one owner; a copy would
    // close them twice.
    ~WindowsChild() {
        if (process != nullptr) CloseHandle(process);
        if (job != nullptr) CloseHandle(job);
    }
};

// "NAME=value\0...\0\0" in UTF-16.
std::wstring environmentBlock(const std::vector<std::string>& entries) {
    // If the merge gives A=1 and B=2, the block is A=1\0B=2\0\0: each entry brings its own
    // terminator, and the one after the loop ends the list.
    std::wstring block;
    for (const std::string& entry : mergeEnvironment(entries, true)) {
        block += base::win32::wide(entry);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// Takes ownership of the pipe and reads it in a task of its own. Without a reader the pipe's
// buffer would fill and the child would block in its next write. The loop ends when ReadFile
// fails, as it does once every write end is closed.
void drainAndDrop(HANDLE pipe) {
    base::go([pipe] {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        }
        CloseHandle(pipe);
    });
}

// A job whose processes all end when its last handle closes, the shell's own death included.
HANDLE killOnCloseJob() {
    // No security attributes means the handle is not inheritable. A copy in the child would keep
    // the job open after ours is closed, and the tree would live on.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Runs a hidden command line to its end, with input and output on the null device.
void runHidden(const std::string& commandLine) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets a buffer that can be modified.
    std::wstring line = base::win32::wide(commandLine);
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, kCreateNoWindow, nullptr, nullptr, &startup, &info)) {
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
}

}  // namespace

base::Result<ServerProcess> startProcess(const Command& command) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return base::fail(base::win32::systemError("pipe", "", GetLastError()));
    // Only the write end is for the child. If it held the read end too, its writes would block
    // instead of failing once this program is gone.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (command.hidden) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    startup.hStdInput = nul;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;

    std::vector<std::string> args{command.program};
    args.insert(args.end(), command.args.begin(), command.args.end());
    std::wstring line = base::win32::wide(base::windowsCommandLine(args));
    std::wstring env = environmentBlock(command.env);
    const std::wstring dir = base::win32::wide(command.dir);
    // The environment block is UTF-16, which CreateProcessW must be told. The suspended start
    // leaves time to assign the job before the child's first instruction.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    if (command.hidden) flags |= kCreateNoWindow;
    PROCESS_INFORMATION info{};
    // An empty environment or folder becomes null, which makes the child inherit this program's
    // own.
    const BOOL created = CreateProcessW(base::win32::wide(command.program).c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                        command.env.empty() ? nullptr : env.data(), dir.empty() ? nullptr : dir.c_str(),
                                        &startup, &info);
    // Read before the CloseHandle calls below, which could overwrite it.
    const DWORD err = GetLastError();
    // The child has its own copy by now. While ours stayed open, drainAndDrop would never see the
    // end of the output.
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!created) {
        CloseHandle(readEnd);
        return base::fail(base::win32::systemError("start", command.program, err));
    }
    auto child = std::make_shared<WindowsChild>();
    child->process = info.hProcess;
    // Placed in the job before it runs, so that every process it starts is in the job too.
    child->job = killOnCloseJob();
    // When the job can't be had, the server still runs, and killProcessTree has only taskkill to
    // end its tree.
    if (child->job != nullptr && !AssignProcessToJobObject(child->job, info.hProcess)) {
        CloseHandle(child->job);
        child->job = nullptr;
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    drainAndDrop(readEnd);
    return ServerProcess{static_cast<int64_t>(info.dwProcessId), child};
}

// Polls with a zero timeout, so it never blocks. The exit code is kept as a signed number:
// 0xC0000005 comes out as -1073741819.
std::optional<ProcessEnd> processEnded(const ServerProcess& process) {
    const auto* child = static_cast<const WindowsChild*>(process.handle.get());
    if (child == nullptr || WaitForSingleObject(child->process, 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(child->process, &code)) return std::nullopt;
    return ProcessEnd{false, static_cast<int>(code)};
}

// taskkill goes first because it follows parent links, which are lost as processes end; the job
// then ends members it did not reach. The closing wait covers the server process itself, for at
// most five seconds.
void killProcessTree(ServerProcess& process) {
    runHidden(base::windowsCommandLine({"taskkill", "/F", "/T", "/PID", std::to_string(process.pid)}));
    auto* child = static_cast<WindowsChild*>(process.handle.get());
    if (child != nullptr && child->job != nullptr) TerminateJobObject(child->job, 1);
    if (child != nullptr && child->process != nullptr) WaitForSingleObject(child->process, 5000);
}

}  // namespace desktop
