// The library's transport on its own, against the asynchronous yardstick (a bare curl multi on a
// thread of its own with the transport's options, connection limit and queue) and against a bare
// libcurl easy handle on the caller's thread: a loopback GET, throughput with 1,000 and 10,000
// requests handed over at once, peak memory with 10,000 in flight, and memory over ten thousand
// requests in a row. The loopback server runs in a process of its own; peak memory is measured
// in a fresh process for each variant. The transport's I/O loop and the yardstick's loop share one
// core in each round (see LoopCores).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/LoopCores.hpp"
#include "bench/LoopbackBench.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"

namespace {

using vantorell::bench::bareCurlRoundTrip;
using vantorell::bench::transportRoundTrip;
using vantorell::bench::yardstickRoundTrip;
using vantorell::platform::HttpTransport;
using vantorell::platform::TransportRequest;
using vantorell::platform::TransportResult;
using Clock = std::chrono::steady_clock;

constexpr int kRatioRounds = 2000;
constexpr const char* kPeakMemoryFlag = "--peak-memory-of=";

vantorell::bench::LoopbackServerProcess* loopbackServer = nullptr;
const vantorell::bench::LoopCores* loopCores = nullptr;

std::string url(const std::string& query = "") { return loopbackServer->url("/DeveloperAPI/Products/77" + query); }

void BM_TransportRoundTrip(benchmark::State& state) {
    const auto target = url();
    for (auto _ : state) {
        if (!transportRoundTrip(target)) state.SkipWithError("round trip failed");
    }
}
BENCHMARK(BM_TransportRoundTrip)->UseRealTime();

void BM_YardstickRoundTrip(benchmark::State& state) {
    const auto target = url();
    for (auto _ : state) {
        if (!yardstickRoundTrip(target)) state.SkipWithError("round trip failed");
    }
}
BENCHMARK(BM_YardstickRoundTrip)->UseRealTime();

void BM_BareCurlRoundTrip(benchmark::State& state) {
    const auto target = url();
    for (auto _ : state) {
        if (!bareCurlRoundTrip(target)) state.SkipWithError("round trip failed");
    }
}
BENCHMARK(BM_BareCurlRoundTrip)->UseRealTime();

long statusField(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::string prefix = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

// What every thread of this process (the loopback server runs in another) has used so far: user
// and system time, and context switches, voluntary (a thread waited) and involuntary (it was
// preempted).
struct ProcessUsage {
    double cpuSeconds = 0;
    long voluntarySwitches = 0;
    long involuntarySwitches = 0;

    static ProcessUsage now() {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
        return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw, usage.ru_nivcsw};
    }
};

void reportRoundTripRatio() {
    const std::vector<vantorell::bench::Road> roads = {
        {"transport", [] { return transportRoundTrip(url()); }},
        {"async yardstick", [] { return yardstickRoundTrip(url()); }},
        {"bare libcurl", [] { return bareCurlRoundTrip(url()); }},
    };
    const auto medians = vantorell::bench::interleavedMedians(roads, kRatioRounds, [](int) {});
    vantorell::bench::printMedians("GET with a 1 KB JSON reply", kRatioRounds, roads, medians,
                                   {{0, 1, nullptr}, {1, 2, nullptr}});
}

// Counts completions of one batch and wakes the caller when all are in.
class Batch {
public:
    explicit Batch(int size) : calls_(static_cast<std::size_t>(size)) {}

    void complete(int id, bool ok) {
        calls_[static_cast<std::size_t>(id)].fetch_add(1);
        if (ok) succeeded_.fetch_add(1);
        if (done_.fetch_add(1) + 1 == static_cast<int>(calls_.size())) {
            std::lock_guard lock(mutex_);
            finished_ = true;
            allDone_.notify_one();
        }
    }

    void wait() {
        std::unique_lock lock(mutex_);
        allDone_.wait(lock, [&] { return finished_; });
    }

    int exactlyOnce() const {
        return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [](const auto& n) { return n.load() == 1; }));
    }
    int succeeded() const { return succeeded_.load(); }

private:
    std::vector<std::atomic<int>> calls_;
    std::atomic<int> succeeded_{0};
    std::atomic<int> done_{0};
    std::mutex mutex_;
    std::condition_variable allDone_;
    bool finished_ = false;
};

enum class Variant { Transport, Yardstick };

const char* nameOf(Variant variant) { return variant == Variant::Transport ? "transport" : "yardstick"; }

// Hands `count` requests for `baseUrl` over at once and waits for every completion; false unless
// each came exactly once and succeeded.
bool sendAtOnce(Variant variant, int count, const std::string& baseUrl) {
    Batch batch(count);
    for (int i = 0; i < count; ++i) {
        auto target = baseUrl + "?n=" + std::to_string(i);
        if (variant == Variant::Transport) {
            TransportRequest request;
            request.url = std::move(target);
            HttpTransport::defaultTransport()->send(std::move(request), [&batch, i](TransportResult result) {
                batch.complete(i, result.data && !result.data->empty());
            });
        } else {
            vantorell::bench::yardstick().send(std::move(target), {}, [&batch, i](bool ok, std::string body) {
                batch.complete(i, ok && !body.empty());
            });
        }
    }
    batch.wait();
    if (variant == Variant::Transport) HttpTransport::defaultTransport()->waitIdle();
    return batch.exactlyOnce() == count && batch.succeeded() == count;
}

struct Spread {
    double min;
    double median;
    double max;
};

Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

// The most threads this process had while `work` ran, sampled every millisecond. The sampling
// costs time, so it is kept out of the timed runs.
long mostThreadsDuring(const std::function<void()>& work) {
    std::atomic<bool> sampling{true};
    long most = statusField("Threads");
    std::thread sampler([&] {
        while (sampling) {
            most = std::max(most, statusField("Threads") - 1);  // less the sampler itself
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    work();
    sampling = false;
    sampler.join();
    return most;
}

// Both variants in turn, `rounds` times, each round starting with the other one.
void reportThroughput(int inFlight, int rounds) {
    std::vector<double> transportRate;
    std::vector<double> yardstickRate;
    std::vector<double> ratio;
    std::vector<double> cpuPerRequest[2];
    std::vector<double> switchesPerRequest[2];
    std::vector<double> voluntaryPerRequest[2];
    int failedRounds = 0;
    for (int round = 0; round < rounds; ++round) {
        loopCores->pinForRound(round);
        double rate[2] = {};
        for (int step = 0; step < 2; ++step) {
            const auto variant = (step + round) % 2 == 0 ? Variant::Transport : Variant::Yardstick;
            const int index = variant == Variant::Transport ? 0 : 1;
            const auto started = Clock::now();
            const auto before = ProcessUsage::now();
            if (!sendAtOnce(variant, inFlight, url())) ++failedRounds;
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            const auto after = ProcessUsage::now();
            rate[index] = inFlight / seconds;
            cpuPerRequest[index].push_back((after.cpuSeconds - before.cpuSeconds) * 1e6 / inFlight);
            const long voluntary = after.voluntarySwitches - before.voluntarySwitches;
            const long involuntary = after.involuntarySwitches - before.involuntarySwitches;
            switchesPerRequest[index].push_back(static_cast<double>(voluntary + involuntary) / inFlight);
            voluntaryPerRequest[index].push_back(static_cast<double>(voluntary) / inFlight);
        }
        transportRate.push_back(rate[0]);
        yardstickRate.push_back(rate[1]);
        ratio.push_back(rate[0] / rate[1]);
    }
    const long mostThreads = mostThreadsDuring([&] { sendAtOnce(Variant::Transport, inFlight, url()); });
    const auto t = spreadOf(transportRate);
    const auto y = spreadOf(yardstickRate);
    const auto r = spreadOf(ratio);
    std::printf("%d requests handed over at once, %d interleaved rounds: transport %.0f/s, yardstick %.0f/s "
                "(medians); ratio transport/yardstick min %.3f median %.3f max %.3f (goal >= 0.95); "
                "transport %.0f..%.0f/s, yardstick %.0f..%.0f/s; process CPU per request (median) transport "
                "%.1f us, yardstick %.1f us; context switches per request (median; of them voluntary, when a thread waited) "
                "transport %.3f (%.3f), yardstick %.3f (%.3f) (goal for the transport at 1,000 <= 0.1); "
                "most threads with the transport in an untimed run %ld (goal <= 16); "
                "%d rounds with a request not completed exactly once or failed\n",
                inFlight, rounds, t.median, y.median, r.min, r.median, r.max, t.min, t.max, y.min, y.max,
                spreadOf(cpuPerRequest[0]).median, spreadOf(cpuPerRequest[1]).median,
                spreadOf(switchesPerRequest[0]).median, spreadOf(voluntaryPerRequest[0]).median,
                spreadOf(switchesPerRequest[1]).median, spreadOf(voluntaryPerRequest[1]).median, mostThreads,
                failedRounds);
}

// Runs in a fresh process: 10,000 requests at once through one variant, then the process's peak
// resident memory in kB on standard output.
int measurePeakMemory(const std::string& variantName, const std::string& baseUrl) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    vantorell::platform::Log::setLevel(vantorell::platform::LogLevel::Warning);
    const bool allSucceeded = sendAtOnce(variantName == "transport" ? Variant::Transport : Variant::Yardstick, 10000, baseUrl);
    std::printf("%ld %d\n", statusField("VmHWM"), allSucceeded ? 1 : 0);
    std::fflush(stdout);
    std::_Exit(0);  // the transport is never destroyed; its threads need not be waited for
}

// Peak memory of each variant in fresh processes, in turn, `rounds` times.
void reportPeakMemory(const char* self, int rounds) {
    std::vector<double> peak[2];
    std::vector<double> ratio;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        double kb[2] = {};
        for (int step = 0; step < 2; ++step) {
            const auto variant = (step + round) % 2 == 0 ? Variant::Transport : Variant::Yardstick;
            const std::string command = std::string("'") + self + "' " + kPeakMemoryFlag + nameOf(variant) + " '" + url() + "'";
            FILE* child = ::popen(command.c_str(), "r");
            long measured = 0;
            int succeeded = 0;
            if (!child || std::fscanf(child, "%ld %d", &measured, &succeeded) != 2 || succeeded != 1) ++failed;
            if (child) ::pclose(child);
            kb[variant == Variant::Transport ? 0 : 1] = static_cast<double>(measured);
        }
        peak[0].push_back(kb[0] / 1024);
        peak[1].push_back(kb[1] / 1024);
        ratio.push_back(kb[0] / kb[1]);
    }
    const auto t = spreadOf(peak[0]);
    const auto y = spreadOf(peak[1]);
    const auto r = spreadOf(ratio);
    std::printf("peak resident memory with 10,000 requests in flight, a fresh process each, %d rounds: transport "
                "%.1f MB (%.1f..%.1f), yardstick %.1f MB (%.1f..%.1f); ratio min %.3f median %.3f max %.3f "
                "(goal <= 1.25); %d runs failed\n",
                rounds, t.median, t.min, t.max, y.median, y.min, y.max, r.min, r.median, r.max, failed);
}

void reportMemoryOverSequentialRequests() {
    constexpr int total = 10000;
    const auto target = url();
    std::vector<long> residentKb;
    for (int i = 1; i <= total; ++i) {
        transportRoundTrip(target);
        if (i % 2000 == 0) residentKb.push_back(statusField("VmRSS"));
    }
    std::printf("resident memory every 2,000 of %d sequential requests (kB):", total);
    for (long kb : residentKb) std::printf(" %ld", kb);
    std::printf("; growth over the last 8,000: %ld kB\n", residentKb.back() - residentKb.front());
}

std::string executablePath() {
    char path[PATH_MAX] = {};
    auto length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strncmp(argv[1], kPeakMemoryFlag, std::strlen(kPeakMemoryFlag)) == 0) {
        return measurePeakMemory(argv[1] + std::strlen(kPeakMemoryFlag), argv[2]);
    }
    // Before any thread starts: the server process is forked from this one.
    vantorell::bench::LoopbackServerProcess server;
    if (!server.running()) return 1;
    loopbackServer = &server;
    if (!vantorell::bench::runRegisteredBenchmarks(argc, argv)) return 1;

    // Each variant alone for a while: that finds its loop, and warms both up alike.
    vantorell::bench::LoopCores cores;
    cores.findLoopDuring([] { sendAtOnce(Variant::Transport, 2000, url()); });
    cores.findLoopDuring([] { sendAtOnce(Variant::Yardstick, 2000, url()); });
    cores.pinForRound(0);
    loopCores = &cores;
    std::printf("the transport's I/O loop and the yardstick's loop found: %zu of 2; they share one core, "
                "the next of the cores this process may use in each throughput round\n",
                cores.loopsFound());

    reportRoundTripRatio();
    reportThroughput(1000, 21);
    reportThroughput(10000, 11);
    reportPeakMemory(executablePath().c_str(), 5);
    reportMemoryOverSequentialRequests();
    HttpTransport::defaultTransport()->waitIdle();
    return 0;
}
