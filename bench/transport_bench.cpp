// Loopback round trips through the library's transport against a bare libcurl request, and the
// transport under load: a thousand requests in flight, then ten thousand in a row.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Http/CurlTransport.hpp"

namespace {

using vantorell::platform::CurlTransport;
using vantorell::platform::TransportRequest;
using vantorell::platform::TransportResult;
using vantorell::testing::ScriptedReply;
using vantorell::testing::TestHttpServer;
using Clock = std::chrono::steady_clock;

std::string jsonOfAboutOneKilobyte() {
    std::string json = R"({"MessageCode":"200","Message":"Success","Products":[)";
    for (int i = 0; json.size() < 1000; ++i) {
        if (i > 0) json += ",";
        json += R"({"ProductId":)" + std::to_string(1000 + i) + R"(,"Title":"Item )" + std::to_string(i) + "\"}";
    }
    return json + "]}";
}

struct Loopback {
    TestHttpServer server;
    std::string url;
    Loopback() {
        server.setDefaultReply(ScriptedReply::json(jsonOfAboutOneKilobyte()));
        url = server.baseUrl() + "/DeveloperAPI/Products/77";
    }
};

Loopback& loopback() {
    static Loopback instance;
    return instance;
}

CurlTransport& transport() {
    static CurlTransport instance;
    return instance;
}

// One GET through the transport, waiting for its completion as a caller of the library would.
bool transportRoundTrip(const std::string& url) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ok = false;
    TransportRequest request;
    request.url = url;
    transport().send(std::move(request), [&](TransportResult result) {
        std::lock_guard lock(mutex);
        ok = result.data && !result.data->empty();
        finished = true;
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
    return ok;
}

std::size_t appendTo(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The same GET with a fresh libcurl easy handle on the calling thread.
bool bareCurlRoundTrip(const std::string& url) {
    std::string body;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    bool ok = curl_easy_perform(easy) == CURLE_OK && !body.empty();
    curl_easy_cleanup(easy);
    return ok;
}

void BM_TransportRoundTrip(benchmark::State& state) {
    const auto& url = loopback().url;
    for (auto _ : state) {
        if (!transportRoundTrip(url)) state.SkipWithError("round trip failed");
    }
}
BENCHMARK(BM_TransportRoundTrip)->UseRealTime();

void BM_BareCurlRoundTrip(benchmark::State& state) {
    const auto& url = loopback().url;
    for (auto _ : state) {
        if (!bareCurlRoundTrip(url)) state.SkipWithError("round trip failed");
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

double medianMicroseconds(std::vector<double> samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// Alternates the two kinds of round trip so that both see the same machine state.
void reportRoundTripRatio() {
    constexpr int rounds = 2000;
    loopback().server.clearRequests();
    const auto& url = loopback().url;
    std::vector<double> viaTransport;
    std::vector<double> viaBareCurl;
    for (int i = 0; i < rounds; ++i) {
        auto started = Clock::now();
        transportRoundTrip(url);
        viaTransport.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        started = Clock::now();
        bareCurlRoundTrip(url);
        viaBareCurl.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    }
    double transportMedian = medianMicroseconds(viaTransport);
    double bareMedian = medianMicroseconds(viaBareCurl);
    std::printf("round trip, median of %d: transport %.1f us, bare libcurl %.1f us, ratio %.3f (goal <= 1.15)\n",
                rounds, transportMedian, bareMedian, transportMedian / bareMedian);
}

void reportRequestsInFlight() {
    constexpr int inFlight = 1000;
    const auto& url = loopback().url;
    std::vector<std::atomic<int>> calls(inFlight);
    std::atomic<int> succeeded{0};
    long mostThreads = statusField("Threads");
    auto started = Clock::now();
    for (int i = 0; i < inFlight; ++i) {
        TransportRequest request;
        request.url = url + "?n=" + std::to_string(i);
        transport().send(std::move(request), [&, i](TransportResult result) {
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
    transport().waitIdle();
    sampling = false;
    sampler.join();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    int exactlyOnce = 0;
    for (auto& count : calls) exactlyOnce += count.load() == 1;
    std::printf("%d requests in flight: %d completed exactly once, %d succeeded, in %.3f s; "
                "most threads in the process %ld (goal <= 16)\n",
                inFlight, exactlyOnce, succeeded.load(), seconds, mostThreads);
}

void reportMemoryOverSequentialRequests() {
    constexpr int total = 10000;
    const auto& url = loopback().url;
    std::vector<long> residentKb;
    for (int i = 1; i <= total; ++i) {
        transportRoundTrip(url);
        // The test server keeps every request it records; its memory is not the transport's.
        if (i % 100 == 0) loopback().server.clearRequests();
        if (i % 2000 == 0) residentKb.push_back(statusField("VmRSS"));
    }
    std::printf("resident memory every 2,000 of %d sequential requests (kB):", total);
    for (long kb : residentKb) std::printf(" %ld", kb);
    std::printf("; growth over the last 8,000: %ld kB\n", residentKb.back() - residentKb.front());
}

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    reportRoundTripRatio();
    reportRequestsInFlight();
    reportMemoryOverSequentialRequests();
    return 0;
}
