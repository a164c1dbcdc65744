// The library's transport on its own: a loopback GET through it against the same GET made with a
// bare libcurl easy handle; then the transport under load, a thousand requests in flight, and its
// memory over ten thousand requests in a row.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/LoopbackBench.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"

namespace {

using vantorell::bench::bareCurlRoundTrip;
using vantorell::bench::transportRoundTrip;
using vantorell::platform::HttpTransport;
using vantorell::platform::TransportRequest;
using vantorell::platform::TransportResult;
using Clock = std::chrono::steady_clock;

constexpr int kRatioRounds = 2000;

struct Loopback {
    vantorell::bench::LoopbackServer loopback;
    std::string url = loopback.url("/DeveloperAPI/Products/77");
};

Loopback& bench() {
    static Loopback instance;
    return instance;
}

void BM_TransportRoundTrip(benchmark::State& state) {
    const auto& url = bench().url;
    for (auto _ : state) {
        if (!transportRoundTrip(url)) state.SkipWithError("round trip failed");
    }
    bench().loopback.server.clearRequests();
}
BENCHMARK(BM_TransportRoundTrip)->UseRealTime();

void BM_BareCurlRoundTrip(benchmark::State& state) {
    const auto& url = bench().url;
    for (auto _ : state) {
        if (!bareCurlRoundTrip(url)) state.SkipWithError("round trip failed");
    }
    bench().loopback.server.clearRequests();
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

void reportRoundTripRatio() {
    const std::vector<vantorell::bench::Road> roads = {
        {"transport", [] { return transportRoundTrip(bench().url); }},
        {"bare libcurl", [] { return bareCurlRoundTrip(bench().url); }},
    };
    const auto medians = vantorell::bench::interleavedMedians(roads, kRatioRounds, [](int i) {
        if (i % 100 == 0) bench().loopback.server.clearRequests();
    });
    vantorell::bench::printMedians("GET with a 1 KB JSON reply", kRatioRounds, roads, medians, {{0, 1, nullptr}});
}

void reportRequestsInFlight() {
    constexpr int inFlight = 1000;
    const auto& url = bench().url;
    auto& transport = *HttpTransport::defaultTransport();
    std::vector<std::atomic<int>> calls(inFlight);
    std::atomic<int> succeeded{0};
    long mostThreads = statusField("Threads");
    auto started = Clock::now();
    for (int i = 0; i < inFlight; ++i) {
        TransportRequest request;
        request.url = url + "?n=" + std::to_string(i);
        transport.send(std::move(request), [&, i](TransportResult result) {
            if (result.data) succeeded.fetch_add(1);
            calls[i].fetch_add(1);
        });
        mostThreads = std::max(mostThreads, statusField("Threads"));
    }
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            mostThreads = std::max(mostThreads, statusField("Threads") - 1);  // less the sampler itself
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    transport.waitIdle();
    sampling = false;
    sampler.join();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    int exactlyOnce = 0;
    for (auto& count : calls) exactlyOnce += count.load() == 1;
    std::printf("%d requests in flight: %d completed exactly once, %d succeeded, in %.3f s; "
                "most threads in the process %ld (goal <= 16)\n",
                inFlight, exactlyOnce, succeeded.load(), seconds, mostThreads);
    bench().loopback.server.clearRequests();
}

void reportMemoryOverSequentialRequests() {
    constexpr int total = 10000;
    const auto& url = bench().url;
    std::vector<long> residentKb;
    for (int i = 1; i <= total; ++i) {
        transportRoundTrip(url);
        // The test server keeps every request it records; its memory is not the transport's.
        if (i % 100 == 0) bench().loopback.server.clearRequests();
        if (i % 2000 == 0) residentKb.push_back(statusField("VmRSS"));
    }
    std::printf("resident memory every 2,000 of %d sequential requests (kB):", total);
    for (long kb : residentKb) std::printf(" %ld", kb);
    std::printf("; growth over the last 8,000: %ld kB\n", residentKb.back() - residentKb.front());
}

}  // namespace

int main(int argc, char** argv) {
    if (!vantorell::bench::runRegisteredBenchmarks(argc, argv)) return 1;

    reportRoundTripRatio();
    reportRequestsInFlight();
    reportMemoryOverSequentialRequests();
    return 0;
}
