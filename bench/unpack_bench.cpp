// Times first-launch unpacking of a package against unzip and bsdtar in the same run, and the
// up-to-date check that every later start pays. Prints wall times, ratios and the peak
// anonymous memory of our own runs.
//
//   sivra_unpack_bench ARCHIVE WORKDIR
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "base/env.h"
#include "base/fs.h"
#include "base/launch.h"
#include "base/path.h"
#include "runtime/install.h"
#include "runtime/package.h"
#include "runtime/unpack.h"
#include "runtime/zip_archive.h"

namespace {

using Clock = std::chrono::steady_clock;

long rssAnonKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

// Samples the process's anonymous memory while it lives and gives the peak.
class AnonPeak {
public:
    AnonPeak() : base_(0), thread_([this] {
        while (!stop_) {
            peak_ = std::max(peak_.load(), rssAnonKb());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }) {}
    long stopKb() {
        stop_ = true;
        thread_.join();
        return peak_ - base_;
    }

private:
    long base_;
    std::atomic<long> peak_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double timeCommand(const std::vector<std::string>& argv) {
    std::string output;
    const auto start = Clock::now();
    auto ran = base::runCollectingOutput(argv, output);
    const double s = seconds(Clock::now() - start);
    if (!ran) std::fprintf(stderr, "%s failed: %s %s\n", argv[0].c_str(), ran.error().message().c_str(), output.c_str());
    return s;
}

struct Ours {
    double seconds;
    long anonKb;
};

Ours timeEnsure(const std::string& home) {
    (void)base::env::set("SIVRA_HOME", home);
    AnonPeak peak;
    const auto start = Clock::now();
    auto done = desktop::ensurePortable("en", [](const std::string&) {});
    const double s = seconds(Clock::now() - start);
    const long kb = peak.stopKb();
    if (!done) std::fprintf(stderr, "ensurePortable failed: %s\n", done.error().message().c_str());
    return {s, kb};
}

// One measurement of our own, in a process of its own so that memory left over by an earlier
// run doesn't hide this one's peak: prints "seconds anon-KiB".
int measureOne(const std::string& mode, const std::string& archive, const std::string& home) {
    if (mode == "bytes") {
        const int fd = ::open(archive.c_str(), O_RDONLY);
        struct stat st {};
        ::fstat(fd, &st);
        void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        desktop::portableZipBytes = std::span(static_cast<const std::byte*>(map), static_cast<size_t>(st.st_size));
        (void)base::env::unset("SIVRA_DESKTOP_PORTABLE_ZIP");
    } else {
        (void)base::env::set("SIVRA_DESKTOP_PORTABLE_ZIP", archive);
    }
    const Ours result = timeEnsure(home);
    std::printf("%.4f %ld\n", result.seconds, result.anonKb);
    return 0;
}

Ours runOne(const std::string& self, const std::string& mode, const std::string& archive, const std::string& home) {
    std::string output;
    if (auto ran = base::runCollectingOutput({self, "--one", mode, archive, home}, output); !ran) {
        std::fprintf(stderr, "%s run failed: %s\n%s", mode.c_str(), ran.error().message().c_str(), output.c_str());
        return {0, 0};
    }
    Ours result{0, 0};
    std::sscanf(output.c_str() + output.rfind('\n', output.size() - 2) + 1, "%lf %ld", &result.seconds, &result.anonKb);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--one") return measureOne(argv[2], argv[3], argv[4]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE WORKDIR\n", argv[0]);
        return 2;
    }
    const std::string self = base::fs::executablePath().value_or(argv[0]);
    const std::string archive = argv[1];
    const std::string work = argv[2];
    auto fresh = [&](const std::string& name) {
        const std::string dir = base::path::join(work, name);
        (void)base::fs::removeAll(dir);
        (void)base::fs::mkdirAll(dir, 0755);
        return dir;
    };

    const double unzip = timeCommand({"/usr/bin/unzip", "-q", archive, "-d", fresh("unzip")});
    const double bsdtar = timeCommand({"/usr/bin/bsdtar", "-xf", archive, "-C", fresh("bsdtar")});
    const Ours fromFile = runOne(self, "file", archive, fresh("home-file"));
    const Ours upToDate = runOne(self, "file", archive, base::path::join(work, "home-file"));
    const Ours fromBytes = runOne(self, "bytes", archive, fresh("home-bytes"));

    std::printf("unzip -q              %7.2f s\n", unzip);
    std::printf("bsdtar -xf            %7.2f s\n", bsdtar);
    std::printf("first launch, file    %7.2f s  (%.2f x unzip, %.2f x bsdtar, peak anon %ld KiB)\n", fromFile.seconds,
                fromFile.seconds / unzip, fromFile.seconds / bsdtar, fromFile.anonKb);
    std::printf("first launch, bytes   %7.2f s  (%.2f x unzip, %.2f x bsdtar, peak anon %ld KiB)\n", fromBytes.seconds,
                fromBytes.seconds / unzip, fromBytes.seconds / bsdtar, fromBytes.anonKb);
    std::printf("up-to-date check      %7.3f s  (peak anon %ld KiB)\n", upToDate.seconds, upToDate.anonKb);
    for (const char* dir : {"unzip", "bsdtar", "home-file", "home-bytes"}) (void)base::fs::removeAll(base::path::join(work, dir));
    return 0;
}
