// The Windows launcher: CreateProcessW with a command line quoted for the C runtime, standard
// handles passed through an explicit inheritance list (no other handle of this program leaks
// into the child), and for a child that must end with this program, a kill-on-close job that
// it joins while still suspended, so that every process it starts is in the job too.
#include <memory>

#include "base/launch.h"
#include "base/path.h"
#include "base/task.h"
#include "base/win32.h"
#include "process_handles.h"

namespace base {

namespace {

// Closes a handle when it goes out of scope, unless released.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = other.release();
        }
        return *this;
    }
    ~UniqueHandle() { reset(); }
    HANDLE get() const { return h_; }
    HANDLE* out() { return &h_; }
    HANDLE release() { return std::exchange(h_, nullptr); }
    void reset() {
        if (h_ != nullptr) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

Error startError(const std::string& program, std::string_view step, DWORD code) {
    return wrap("start " + program, win32::systemError(step, "", code));
}

// "NAME=value\0...\0\0" in UTF-16.
std::wstring environmentBlock(const std::vector<std::string>& entries) {
    std::wstring block;
    for (const std::string& entry : entries) {
        block += win32::wide(entry);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

void drainAndDrop(HANDLE pipe) {
    go([pipe] {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        }
        CloseHandle(pipe);
    });
}

// Reads the pipe until every writer has closed it, handing each piece on, then the empty piece.
void drainInto(HANDLE pipe, OutputStream stream, OutputReceiver receiver) {
    go([pipe, stream, receiver = std::move(receiver)] {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            receiver(stream, std::string_view(buffer, n));
        }
        CloseHandle(pipe);
        receiver(stream, {});
    });
}

// A job whose processes all end when its last handle closes, this program's own death included.
Result<HANDLE> killOnCloseJob() {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (job.get() == nullptr) return fail(win32::systemError("job object", "", GetLastError()));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // A program the child starts to leave the job (CREATE_BREAKAWAY_FROM_JOB, as a shell open may)
    // is let go: it is the user's.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return fail(win32::systemError("job limits", "", GetLastError()));
    }
    return job.release();
}

// The child's standard handles, each inheritable; they are closed here once the child has them.
struct StdHandles {
    UniqueHandle input;
    UniqueHandle output;
    UniqueHandle error;       // for Output::inherit and Output::deliver; else the output pipe serves both
    UniqueHandle readEnd;     // this program's end of the output pipe
    UniqueHandle errorReadEnd;  // and of the error pipe, with Output::deliver
};

// A pipe whose write end the child inherits.
Status childPipe(UniqueHandle& readEnd, UniqueHandle& writeEnd) {
    if (!CreatePipe(readEnd.out(), writeEnd.out(), nullptr, 0)) return fail(win32::systemError("pipe", "", GetLastError()));
    if (!SetHandleInformation(writeEnd.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return fail(win32::systemError("pipe", "", GetLastError()));
    }
    return {};
}

// An inheritable copy of one of this program's standard handles, or the null device when it
// has none (a windowed program).
Result<HANDLE> inheritableStd(DWORD which, HANDLE nul) {
    HANDLE own = GetStdHandle(which);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) own = nul;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return fail(win32::systemError("duplicate handle", "", GetLastError()));
    }
    return copy;
}

Result<StdHandles> stdHandles(Output output) {
    StdHandles h;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    h.input = UniqueHandle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, 0, nullptr));
    if (h.input.get() == nullptr) return fail(win32::systemError("open", "NUL", GetLastError()));
    if (output == Output::inherit) {
        auto out = inheritableStd(STD_OUTPUT_HANDLE, h.input.get());
        if (!out) return fail(std::move(out.error()));
        h.output = UniqueHandle(*out);
        auto err = inheritableStd(STD_ERROR_HANDLE, h.input.get());
        if (!err) return fail(std::move(err.error()));
        h.error = UniqueHandle(*err);
        return h;
    }
    if (auto made = childPipe(h.readEnd, h.output); !made) return fail(std::move(made.error()));
    if (output == Output::deliver) {
        if (auto made = childPipe(h.errorReadEnd, h.error); !made) return fail(std::move(made.error()));
    }
    return h;
}

// The attribute list that limits inheritance to the given handles.
class HandleList {
public:
    Status init(std::vector<HANDLE> handles) {
        handles_ = std::move(handles);
        SIZE_T size = 0;
        // The first call only measures, and says so by failing with ERROR_INSUFFICIENT_BUFFER.
        if (!InitializeProcThreadAttributeList(nullptr, 1, 0, &size) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return fail(win32::systemError("attribute list", "", GetLastError()));
        }
        storage_ = std::make_unique<char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return fail(win32::systemError("attribute list", "", GetLastError()));
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(), handles_.size() * sizeof(HANDLE),
                                       nullptr, nullptr)) {
            return fail(win32::systemError("attribute list", "", GetLastError()));
        }
        return {};
    }
    ~HandleList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;  // must outlive the list
    std::unique_ptr<char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Ends a child that was created but could not be set up, so that it never runs on unwatched.
void abandon(HANDLE process) {
    (void)TerminateProcess(process, 1);  // if this fails too, the child was never resumed
    (void)WaitForSingleObject(process, INFINITE);
}

}  // namespace

void prepareLaunches() {}

Result<Process> launch(const LaunchOptions& options) {
    if (options.program.empty()) return fail(Error("start: no program given"));
    auto stdio = stdHandles(options.output);
    if (!stdio) return fail(wrap("start " + options.program, stdio.error()));
    HANDLE errorHandle = stdio->error.get() != nullptr ? stdio->error.get() : stdio->output.get();
    std::vector<HANDLE> inherited{stdio->input.get(), stdio->output.get()};
    if (errorHandle != stdio->output.get()) inherited.push_back(errorHandle);
    HandleList handleList;
    if (auto listed = handleList.init(inherited); !listed) return fail(wrap("start " + options.program, listed.error()));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    if (options.hidden) {
        startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        startup.StartupInfo.wShowWindow = SW_HIDE;
    }
    startup.StartupInfo.hStdInput = stdio->input.get();
    startup.StartupInfo.hStdOutput = stdio->output.get();
    startup.StartupInfo.hStdError = errorHandle;
    startup.lpAttributeList = handleList.get();

    std::vector<std::string> args{options.program};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::wstring line = win32::wide(windowsCommandLine(args));
    std::wstring env;
    if (!options.environment.empty() || !options.unsetEnvironment.empty()) {
        env = environmentBlock(childEnvironment(options.environment, options.unsetEnvironment));
    }
    const std::wstring dir = win32::wide(options.dir);
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    if (options.hidden) flags |= CREATE_NO_WINDOW;
    if (options.killWithParent) flags |= CREATE_SUSPENDED;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(win32::wide(options.program).c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                        env.empty() ? nullptr : env.data(), dir.empty() ? nullptr : dir.c_str(), &startup.StartupInfo, &info)) {
        return fail(win32::systemError("start", options.program, GetLastError()));
    }
    UniqueHandle thread(info.hThread);
    auto handles = std::make_shared<ProcessHandles>();
    handles->program = options.program;
    handles->process = info.hProcess;
    if (options.killWithParent) {
        auto job = killOnCloseJob();
        if (!job) {
            abandon(info.hProcess);
            return fail(wrap("start " + options.program, job.error()));
        }
        handles->job = *job;
        if (!options.ownFolder.empty()) {
            std::string own = path::windows::clean(options.ownFolder);
            while (own.size() > 3 && (own.back() == '\\' || own.back() == '/')) own.pop_back();
            handles->ownFolder = win32::wide(own);
            handles->ownPort = options.ownPort;
        }
        if (!AssignProcessToJobObject(handles->job, info.hProcess)) {
            const DWORD err = GetLastError();
            abandon(info.hProcess);
            return fail(startError(options.program, "join job", err));
        }
        if (ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
            const DWORD err = GetLastError();
            abandon(info.hProcess);
            return fail(startError(options.program, "resume", err));
        }
    }
    if (options.output == Output::drop) drainAndDrop(stdio->readEnd.release());
    if (options.output == Output::collect) handles->output = stdio->readEnd.release();
    if (options.output == Output::deliver) {
        const OutputReceiver receiver = options.onOutput ? options.onOutput : OutputReceiver([](OutputStream, std::string_view) {});
        drainInto(stdio->readEnd.release(), OutputStream::out, receiver);
        drainInto(stdio->errorReadEnd.release(), OutputStream::err, receiver);
    }
    return Process{static_cast<int64_t>(info.dwProcessId), std::move(handles)};
}

}  // namespace base
