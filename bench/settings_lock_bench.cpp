// One settings file changed by several processes at once, each in a loop: how long one change
// takes while the others queue for the file's lock. Each process sets a key of its own to a
// counter for about three seconds; the figures are over every change of every process: the
// median, the 99th percentile and the worst, in milliseconds.
//
// The processes are forked from this program's own thread, before the library starts one of
// its own in this process, and each starts its changes at one signal through a pipe.
//
// A second mode (--benchmark_filter='BM_SettingsLoad/|BM_SettingsChange/|BM_BareListing/') measures
// what one process pays in CPU time while the data directory holds files that are not the
// library's: a load (a fresh Settings reading the file, as a process that starts does), a change
// and, as their floor, one bare listing of the directory, with 0, 1,000 and 10,000
// unrelated files beside the settings, on tmpfs (/dev/shm) and on disk (a directory in the
// system's temporary directory, which must not be tmpfs for the figures to mean it).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testing/TemporaryDirectory.hpp"
#include "vantorell/Platform/Log.hpp"
#include "vantorell/Platform/Settings.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vantorell::platform::Settings;

constexpr int kChanges = 200;

std::filesystem::path timesFileOf(const std::filesystem::path& directory, int process) {
    return directory / ("times-" + std::to_string(process));
}

// The forked process: waits for the start, changes its key kChanges times, and leaves the
// time of each change (nanoseconds) in a file of its own.
[[noreturn]] void changeInALoop(const std::filesystem::path& directory, int process, int start) {
    vantorell::platform::Log::setSink([](vantorell::platform::LogLevel, const std::string&) {});
    Settings settings(directory / Settings::kFileName);
    const std::string key = "process-" + std::to_string(process);
    char signal = 0;
    if (::read(start, &signal, 1) != 1) ::_exit(2);
    std::vector<std::int64_t> times;
    for (std::int64_t counter = 0; counter < kChanges; ++counter) {
        const auto began = Clock::now();
        settings.setObject(key, counter);
        times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - began).count());
    }
    std::ofstream out(timesFileOf(directory, process), std::ios::binary);
    out.write(reinterpret_cast<const char*>(times.data()), std::streamsize(times.size() * sizeof(std::int64_t)));
    out.close();  // _exit flushes nothing
    ::_exit(out ? 0 : 1);
}

std::vector<std::int64_t> readTimes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::int64_t> times;
    std::int64_t time = 0;
    while (in.read(reinterpret_cast<char*>(&time), sizeof time)) times.push_back(time);
    return times;
}

double milliseconds(std::int64_t nanoseconds) { return double(nanoseconds) / 1e6; }

void BM_SettingsChangeWhileOthersChange(benchmark::State& state) {
    const int processes = int(state.range(0));
    for (auto _ : state) {
        vantorell::testing::TemporaryDirectory directory;
        int start[2];
        if (::pipe(start) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        std::vector<pid_t> children;
        for (int process = 0; process < processes; ++process) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(start[1]);
                changeInALoop(directory.path(), process, start[0]);
            }
            if (child > 0) children.push_back(child);
        }
        ::close(start[0]);
        const auto began = Clock::now();
        // One byte each: every process starts at once.
        const std::string signals(children.size(), 'g');
        const bool started = ::write(start[1], signals.data(), signals.size()) == ssize_t(signals.size());
        ::close(start[1]);
        bool allEnded = started && int(children.size()) == processes;
        for (const pid_t child : children) {
            int status = 0;
            allEnded = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && allEnded;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
        if (!allEnded) {
            state.SkipWithError("a changing process failed");
            return;
        }

        std::vector<std::int64_t> times;
        for (int process = 0; process < processes; ++process) {
            const auto own = readTimes(timesFileOf(directory.path(), process));
            times.insert(times.end(), own.begin(), own.end());
        }
        if (times.empty()) {
            state.SkipWithError("no change was timed");
            return;
        }
        std::sort(times.begin(), times.end());
        state.counters["changes"] = double(times.size());
        state.counters["median_ms"] = milliseconds(times[times.size() / 2]);
        state.counters["p99_ms"] = milliseconds(times[std::min(times.size() - 1, times.size() * 99 / 100)]);
        state.counters["worst_ms"] = milliseconds(times.back());
    }
}
BENCHMARK(BM_SettingsChangeWhileOthersChange)
    ->ArgName("processes")
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// A data directory of its own on the file system given, removed with everything in it.
class DataDirectoryOn {
public:
    DataDirectoryOn(const std::filesystem::path& base, int unrelatedFiles) {
        std::string pattern = (base / "vantorell-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + base.string());
        path_ = pattern;
        // What a host may keep beside the library's files: empty files, none of them the library's.
        for (int number = 0; number < unrelatedFiles; ++number) {
            const auto name = path_ / ("unrelated-" + std::to_string(number) + ".dat");
            const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (descriptor < 0) throw std::runtime_error("could not create " + name.string());
            ::close(descriptor);
        }
    }
    ~DataDirectoryOn() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    DataDirectoryOn(const DataDirectoryOn&) = delete;
    DataDirectoryOn& operator=(const DataDirectoryOn&) = delete;

    std::filesystem::path settingsFile() const { return path_ / Settings::kFileName; }

private:
    std::filesystem::path path_;
};

// Argument 1: 1 for tmpfs, 0 for disk.
std::filesystem::path fileSystemOf(const benchmark::State& state) {
    return state.range(1) == 1 ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
}

// A settings file as a session leaves it.
void writeSessionSettings(const std::filesystem::path& file) {
    Settings settings(file);
    settings.apply(Settings::Change()
                       .set("isAlreadyLogin", true)
                       .set("AccessToken", "0123456789abcdef0123456789abcdef")
                       .set("UserId", "U1")
                       .set("Username", "ann")
                       .set("storeId", "S1")
                       .set("store-name", "Corner Shop")
                       .set("cityid", "C1"));
}

void silenceLog() {
    vantorell::platform::Log::setSink([](vantorell::platform::LogLevel, const std::string&) {});
}

void BM_SettingsLoad(benchmark::State& state) {
    silenceLog();
    const DataDirectoryOn directory(fileSystemOf(state), int(state.range(0)));
    const auto file = directory.settingsFile();
    writeSessionSettings(file);
    for (auto _ : state) {
        const Settings settings(file);
        benchmark::DoNotOptimize(settings.object("AccessToken"));
    }
}

void BM_SettingsChange(benchmark::State& state) {
    silenceLog();
    const DataDirectoryOn directory(fileSystemOf(state), int(state.range(0)));
    const auto file = directory.settingsFile();
    writeSessionSettings(file);
    Settings settings(file);
    std::int64_t counter = 0;
    for (auto _ : state) settings.setObject("counter", counter++);
}

// The floor of a load and a change beside many files: one bare listing of the directory.
void BM_BareListing(benchmark::State& state) {
    const DataDirectoryOn directory(fileSystemOf(state), int(state.range(0)));
    const auto folder = directory.settingsFile().parent_path();
    for (auto _ : state) {
        DIR* stream = ::opendir(folder.c_str());
        std::size_t names = 0;
        while (::readdir(stream) != nullptr) ++names;
        ::closedir(stream);
        benchmark::DoNotOptimize(names);
    }
}

void unrelatedFilesAndFileSystems(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"unrelated", "tmpfs"});
    for (const int tmpfs : {1, 0}) {
        for (const int unrelated : {0, 1'000, 10'000}) benchmark->Args({unrelated, tmpfs});
    }
}

BENCHMARK(BM_SettingsLoad)->Apply(unrelatedFilesAndFileSystems)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsChange)->Apply(unrelatedFilesAndFileSystems)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareListing)->Apply(unrelatedFilesAndFileSystems)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
