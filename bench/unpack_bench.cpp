// Times first-launch unpacking of a package against unzip, bsdtar and `cp -r` of the unpacked
// tree, and the up-to-date check that every later start pays. The runs are alternated round by
// round, so that a busy moment of the machine falls on every peer alike; each ratio is taken
// within one round, then the rounds' ratios are summed up as min/median/max. Our own runs each
// go in a process of their own, which also reports its peak anonymous memory.
//
// The floor each round is this machine's: the same folders and files created from memory on the
// same threads as ours (content of the right size, none inflated), plus inflating every entry
// alone on those threads (nothing written); our time is compared with their sum.
//
//   sivra_unpack_bench ARCHIVE WORKDIR [ROUNDS]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/fs.h"
#include "base/launch.h"
#include "base/path.h"
#include "runtime/install.h"
#include "runtime/package.h"
#include "runtime/portable_package.h"
#include "runtime/zip_archive.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads the first word of each line of the status file as its key and skips the rest of the line,
// so only the "RssAnon:" line has its number parsed. The kernel gives that number in KiB. The
// result is 0 when the field is not found, which leaves a running maximum as it was.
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
    // The thread starts in the initialiser list and uses peak_ and stop_ at once. Members are
    // initialised in the order they are declared, so thread_ has to stay the last one.
    AnonPeak()
        : thread_([this] {
              while (!stop_) {
                  // Only this thread writes peak_, so a separate load and store lose no update.
                  peak_ = std::max(peak_.load(), rssAnonKb());
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    // To be called exactly once, before the object goes out of scope: destroying a std::thread
    // that is still joinable ends the program, and a second join would throw. After the join no
    // more samples are taken, so the value returned is final.
    long stopKb() {
        stop_ = true;
        thread_.join();
        return peak_;
    }

private:
    std::atomic<long> peak_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Wall-clock time of the whole command, the start of its process included. A failure is reported
// on stderr and the time elapsed is still returned.
double timeCommand(const std::vector<std::string>& argv) {
    std::string output;
    const auto start = Clock::now();
    auto ran = base::runCollectingOutput(argv, output);
    const double s = seconds(Clock::now() - start);
    if (!ran) std::fprintf(stderr, "%s failed: %s %s\n", argv[0].c_str(), ran.error().message().c_str(), output.c_str());
    return s;
}

// The package inside the program for this run: the file mapped, read where it lies.
std::span<const std::byte> packageInProgram;

// The mapping is left in place until the process ends, because packageInProgram only points into
// it. Pages mapped from a file and merely read do not count as RssAnon, so the package's own bytes
// stay out of the peak reported for this mode.
void mapPackageIntoProgram(const std::string& archive) {
    const int fd = ::open(archive.c_str(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    packageInProgram = std::span(static_cast<const std::byte*>(map), static_cast<size_t>(st.st_size));
    (void)base::env::unset("SIVRA_DESKTOP_PORTABLE_ZIP");
}

// The processor time of the calling thread (the check runs on it alone).
double threadCpuSeconds() {
    // RUSAGE_THREAD leaves out the AnonPeak sampler and any other thread. Only differences between
    // two calls on the same thread mean anything.
    rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// One run of our own, in this process: prints "seconds peak-anon-KiB cpu-seconds-of-this-thread".
int measureOne(const std::string& mode, const std::string& archive, const std::string& home) {
    // Any mode but "bytes" is treated as a package file: packageInProgram then stays empty and the
    // path goes through the environment.
    if (mode == "bytes") {
        mapPackageIntoProgram(archive);
    } else {
        (void)base::env::set("SIVRA_DESKTOP_PORTABLE_ZIP", archive);
    }
    (void)base::env::set("SIVRA_HOME", home);
    // The sampler is started before the clocks are read, so that making its thread is not part of
    // the time.
    AnonPeak peak;
    const double cpuStart = threadCpuSeconds();
    const auto start = Clock::now();
    // Finding the package is inside the timed span, as well as the work of ensureRuntime.
    const desktop::InstallContext context{desktop::findPortablePackage(packageInProgram)};
    auto done = desktop::ensureRuntime(context, [](const desktop::InstallStep&) {});
    const double s = seconds(Clock::now() - start);
    const double cpu = threadCpuSeconds() - cpuStart;
    // Both clocks have been read by now, so waiting for the sampler to wake from its 2 ms sleep is
    // not timed. It must also come before the failure return below, which would otherwise destroy
    // a running thread.
    const long kb = peak.stopKb();
    if (!done) {
        std::fprintf(stderr, "ensureRuntime failed: %s\n", done.error().cause.message().c_str());
        return 1;
    }
    // runOurs parses this as the last line of the output: the order and the units have to match
    // its sscanf, and nothing may be printed after it.
    std::printf("%.5f %ld %.5f\n", s, kb, cpu);
    return 0;
}

// The entries of the package as the floor makes them: below the top folder, in archive order.
struct FloorItem {
    std::string path;
    desktop::ZipEntry entry;
};

// Between one and four threads. hardware_concurrency may give 0 when the number is unknown, which
// becomes 1; 2 stays 2 and 16 becomes 4.
unsigned floorThreads() { return std::max(1u, std::min(std::thread::hardware_concurrency(), 4u)); }

// Runs work(i) for every i below n on the floor's threads, each taking the next index.
template <class Work>
void onThreads(size_t n, const Work& work) {
    // next++ hands each index to exactly one thread, and a thread ends when it draws an index of n
    // or more. A large item thus holds up one thread while the others go on. The calls to work
    // overlap, so it may only change what belongs to its own index.
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < floorThreads(); ++t) {
        threads.emplace_back([&] {
            for (size_t i = next++; i < n; i = next++) work(i);
        });
    }
    for (auto& t : threads) t.join();
}

// Prints "create-seconds inflate-seconds" for the package unpacked below dest.
int measureFloor(const std::string& archive, const std::string& dest) {
    auto zip = desktop::ZipArchive::openFile(archive);
    if (!zip) return 1;
    std::vector<FloorItem> dirs, files;
    (void)zip->forEachEntry([&](const desktop::ZipEntry& entry) -> base::Status {
        const size_t slash = entry.name.find('/');
        // Drops the top folder: "app/bin/x" becomes dest + "/bin/x". The entry "app/" itself and
        // names with no slash are left out.
        if (slash == std::string::npos || slash + 1 == entry.name.size()) return {};
        // Everything that is not a directory, whatever its kind, is made as a plain file of the
        // entry's size.
        auto& list = entry.kind == desktop::ZipEntryKind::directory ? dirs : files;
        list.push_back({dest + "/" + entry.name.substr(slash + 1), entry});
        return {};
    });
    uint64_t largest = 0;
    for (const auto& f : files) largest = std::max(largest, f.entry.size);
    // One read-only buffer shared by all threads, at most 1 MiB. It is empty only when no file has
    // any content, and then the write loop below is not entered.
    const std::vector<char> content(static_cast<size_t>(std::min<uint64_t>(largest, 1u << 20)), 'x');

    const auto start = Clock::now();
    // Folders are made one after another and before any file, since the threads open files in them
    // in no fixed order. mkdir makes a single level, so this relies on the archive listing a
    // parent before its children, and on dest being there already.
    for (const auto& d : dirs) ::mkdir(d.path.c_str(), 0755);
    onThreads(files.size(), [&](size_t i) {
        const int fd = ::open(files[i].path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, files[i].entry.mode | 0600);
        // A file larger than the buffer takes several writes: 2.5 MiB goes out as 1, 1 and 0.5
        // MiB. A short write only lowers what is left, and a failed one ends the file.
        for (uint64_t left = files[i].entry.size; fd >= 0 && left > 0;) {
            const ssize_t n = ::write(fd, content.data(), static_cast<size_t>(std::min<uint64_t>(left, content.size())));
            if (n <= 0) break;
            left -= static_cast<uint64_t>(n);
        }
        if (fd >= 0) ::close(fd);
    });
    const double create = seconds(Clock::now() - start);

    const auto inflateStart = Clock::now();
    // One scratch for each thread, reused for all its entries. The vector is filled before the
    // threads start and does not grow afterwards, so the references they hold stay valid. With no
    // files there are no scratches and no threads.
    std::vector<desktop::ZipScratch> scratch(files.size() > 0 ? floorThreads() : 0);
    std::atomic<unsigned> slot{0};
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < scratch.size(); ++t) {
        threads.emplace_back([&] {
            // slot++ gives every thread a different scratch. This need for state per thread is why
            // the loop is written out here and not passed to onThreads, which hands its work only
            // an index.
            desktop::ZipScratch& mine = scratch[slot++];
            for (size_t i = next++; i < files.size(); i = next++) {
                (void)zip->copyTo(files[i].entry, [](std::span<const std::byte>) -> base::Status { return {}; }, mine);
            }
        });
    }
    for (auto& t : threads) t.join();
    std::printf("%.5f %.5f\n", create, seconds(Clock::now() - inflateStart));
    return 0;
}

struct Run {
    double seconds = 0;
    long anonKb = 0;
    double cpu = 0;
};

// Starts this same executable again with "--one", so that each run has a fresh process and a
// memory peak of its own. A failed run is reported and gives a Run of zeros.
Run runOurs(const std::string& self, const std::string& mode, const std::string& archive, const std::string& home) {
    std::string output;
    if (auto ran = base::runCollectingOutput({self, "--one", mode, archive, home}, output); !ran) {
        std::fprintf(stderr, "%s run failed: %s\n%s", mode.c_str(), ran.error().message().c_str(), output.c_str());
        return {};
    }
    Run run;
    // Finds the start of the last line, in case something was printed before the result. The
    // search begins at size - 2 to pass over the final newline: in "log\n0.5 900 0.1\n", 16
    // characters, it starts at 14 and finds the newline at 3, so parsing starts at 4. With a
    // single line nothing is found and parsing starts at 0.
    const size_t last = output.rfind('\n', output.size() - 2);
    std::sscanf(output.c_str() + (last == std::string::npos ? 0 : last + 1), "%lf %ld %lf", &run.seconds, &run.anonKb, &run.cpu);
    return run;
}

struct Spread {
    double min, median, max;
};

// Takes a copy, because the caller's list must keep its round order for ratios. The list must not
// be empty. For 3, 1, 2 the median is 2; for 4, 1, 3, 2 it is (2 + 3) / 2 = 2.5.
Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

// Also prints milliseconds and MiB: scale turns the stored unit into the printed one, so 0.0123 s
// with a scale of 1000 shows as 12.300.
std::string seconds3(const std::vector<double>& values, double scale, const char* unit) {
    const Spread s = spread(values);
    char line[96];
    std::snprintf(line, sizeof line, "%.3f / %.3f / %.3f %s", s.min * scale, s.median * scale, s.max * scale, unit);
    return line;
}

std::string ratio3(const std::vector<double>& values) {
    const Spread s = spread(values);
    char line[64];
    std::snprintf(line, sizeof line, "%.2f / %.2f / %.2f", s.min, s.median, s.max);
    return line;
}

// Pairs the lists by index, which is the round, so peer needs at least as many values as ours. The
// median of these ratios is not the ratio of the medians: 1 and 4 against 2 and 4 give 0.5 and 1,
// median 0.75, while the medians give 2.5 / 3 = 0.83.
std::vector<double> ratios(const std::vector<double>& ours, const std::vector<double>& peer) {
    std::vector<double> out;
    for (size_t i = 0; i < ours.size(); ++i) out.push_back(ours[i] / peer[i]);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // The two inner modes are tested before the ordinary arguments, because "--floor ARCHIVE DEST"
    // has as many arguments as ARCHIVE WORKDIR ROUNDS and would be taken for it.
    if (argc == 5 && std::string(argv[1]) == "--one") return measureOne(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::string(argv[1]) == "--floor") return measureFloor(argv[2], argv[3]);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s ARCHIVE WORKDIR [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string self = base::fs::executablePath().value_or(argv[0]);
    const std::string archive = argv[1];
    const std::string work = argv[2];
    // atoi gives 0 for text that is not a number, so such input, like zero or a negative number,
    // means one round. At least one round is what keeps the lists non-empty for spread.
    const int rounds = argc == 4 ? std::max(1, std::atoi(argv[3])) : 3;
    // Empties and remakes a folder below WORKDIR, deleting whatever had that name. It is called
    // while the arguments of a timed command are built, so the deletion is over before the clock
    // starts.
    auto fresh = [&](const std::string& name) {
        const std::string dir = base::path::join(work, name);
        (void)base::fs::removeAll(dir);
        (void)base::fs::mkdirAll(dir, 0755);
        return dir;
    };

    // The tree that `cp -r` copies: the package unpacked once by unzip, top folder dropped as
    // ours drops it.
    const std::string tree = fresh("tree");
    timeCommand({"/usr/bin/bsdtar", "-xf", archive, "-C", tree, "--strip-components", "1"});

    // Each list gets one value per round, so equal indexes mean the same round. A key read in the
    // table below must be one filled here: operator[] would make an empty list for any other,
    // which spread cannot take.
    std::map<std::string, std::vector<double>> t;
    std::vector<double> anonFile, anonBytes, anonCheck;
    for (int round = 0; round < rounds; ++round) {
        t["unzip"].push_back(timeCommand({"/usr/bin/unzip", "-q", archive, "-d", fresh("unzip")}));
        t["bsdtar"].push_back(timeCommand({"/usr/bin/bsdtar", "-xf", archive, "-C", fresh("bsdtar")}));
        (void)base::fs::removeAll(base::path::join(work, "cp"));
        // The target must not exist: cp -r into an existing folder would put the copy one level
        // deeper, in cp/tree.
        t["cp"].push_back(timeCommand({"/bin/cp", "-r", tree, base::path::join(work, "cp")}));
        {
            std::string output;
            double create = 0, inflate = 0;
            if (base::runCollectingOutput({self, "--floor", archive, fresh("floor")}, output)) {
                std::sscanf(output.c_str(), "%lf %lf", &create, &inflate);
            }
            t["floor-create"].push_back(create);
            t["floor-inflate"].push_back(inflate);
            // Added within the round, before any spread is taken, so that our time is divided by
            // the floor of the same round.
            t["floor"].push_back(create + inflate);
        }
        const Run file = runOurs(self, "file", archive, fresh("home-file"));
        t["file"].push_back(file.seconds);
        anonFile.push_back(static_cast<double>(file.anonKb));
        const Run bytes = runOurs(self, "bytes", archive, fresh("home-bytes"));
        t["bytes"].push_back(bytes.seconds);
        anonBytes.push_back(static_cast<double>(bytes.anonKb));
        // The home unpacked just now is up to date: what every later start pays.
        const Run checkFile = runOurs(self, "file", archive, base::path::join(work, "home-file"));
        t["check-file"].push_back(checkFile.seconds);
        t["check-file-cpu"].push_back(checkFile.cpu);
        anonCheck.push_back(static_cast<double>(checkFile.anonKb));
        // The path is joined and not passed to fresh, which would empty the home and make this
        // another unpack.
        const Run checkBytes = runOurs(self, "bytes", archive, base::path::join(work, "home-bytes"));
        t["check-bytes"].push_back(checkBytes.seconds);
        t["check-bytes-cpu"].push_back(checkBytes.cpu);
        // Progress goes to stderr, which keeps stdout for the table alone.
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }

    std::printf("%d rounds, alternated; times min / median / max; ratios taken within each round\n\n", rounds);
    std::printf("%-44s %-30s %s\n", "work", "time", "ratio to peer (goal)");
    std::printf("%-44s %-30s\n", "unzip -q", seconds3(t["unzip"], 1, "s").c_str());
    std::printf("%-44s %-30s\n", "bsdtar -xf", seconds3(t["bsdtar"], 1, "s").c_str());
    std::printf("%-44s %-30s\n", "cp -r of the unpacked tree", seconds3(t["cp"], 1, "s").c_str());
    std::printf("%-44s %-30s\n", "floor: the files created from memory", seconds3(t["floor-create"], 1, "s").c_str());
    std::printf("%-44s %-30s\n", "floor: every entry inflated, nothing written", seconds3(t["floor-inflate"], 1, "s").c_str());
    std::printf("%-44s %-30s\n", "floor: the two together", seconds3(t["floor"], 1, "s").c_str());
    for (const auto& [key, label] : {std::pair{"file", "first-launch unpack from a package file"},
                                     std::pair{"bytes", "first-launch unpack from the carried bytes"}}) {
        const auto& ours = t[key];
        // The goals in brackets are only printed beside the figures. Nothing compares them, and
        // the exit status does not depend on them.
        std::printf("%-44s %-30s x unzip %s (<= 0.25)\n", label, seconds3(ours, 1, "s").c_str(), ratio3(ratios(ours, t["unzip"])).c_str());
        std::printf("%-44s %-30s x floor %s (<= 1.5)\n", "", "", ratio3(ratios(ours, t["floor"])).c_str());
        std::printf("%-44s %-30s x bsdtar %s\n", "", "", ratio3(ratios(ours, t["bsdtar"])).c_str());
        std::printf("%-44s %-30s x cp -r %s%s\n", "", "", ratio3(ratios(ours, t["cp"])).c_str(),
                    std::string(key) == "file" ? " (<= 1.3)" : "");
    }
    std::printf("%-44s %-30s (<= 30 ms)\n", "up-to-date check, package file", seconds3(t["check-file"], 1000, "ms").c_str());
    std::printf("%-44s %-30s\n", "  its processor time", seconds3(t["check-file-cpu"], 1000, "ms").c_str());
    std::printf("%-44s %-30s (<= 30 ms)\n", "up-to-date check, carried bytes", seconds3(t["check-bytes"], 1000, "ms").c_str());
    std::printf("%-44s %-30s\n", "  its processor time", seconds3(t["check-bytes-cpu"], 1000, "ms").c_str());
    // The samples are in KiB, hence the scale of 1/1024: 20480 prints as 20.000 MiB.
    std::printf("%-44s %-30s (<= 32 MiB)\n", "peak anonymous memory, unpack from file", seconds3(anonFile, 1.0 / 1024, "MiB").c_str());
    std::printf("%-44s %-30s (<= 32 MiB)\n", "peak anonymous memory, unpack from bytes", seconds3(anonBytes, 1.0 / 1024, "MiB").c_str());
    std::printf("%-44s %-30s\n", "peak anonymous memory, up-to-date check", seconds3(anonCheck, 1.0 / 1024, "MiB").c_str());
    std::fflush(stdout);  // the figures before the long clean-up
    // Has to name every folder made below WORKDIR in the rounds; WORKDIR itself is kept. The
    // up-to-date checks add none, since they reuse the two homes.
    for (const char* dir : {"tree", "unzip", "bsdtar", "cp", "floor", "home-file", "home-bytes"}) {
        (void)base::fs::removeAll(base::path::join(work, dir));
    }
    return 0;
}
