// One settings file changed by several processes at once, each in a loop: how long one change
// takes while the others queue for the file's lock. Each process sets a key of its own to a
// counter for about three seconds; the figures are over every change of every process: the
// median, the 99th percentile and the worst, in milliseconds.
//
// The processes are forked from this program's own thread, before the library starts one of
// its own in this process, and each starts its changes at one signal through a pipe.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testing/TemporaryDirectory.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"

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

}  // namespace

BENCHMARK_MAIN();
