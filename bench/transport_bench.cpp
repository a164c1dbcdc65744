// Loopback round trips of a signed developer-API GET, through HttpRequest and through the bare
// transport, against the same request made with a bare libcurl easy handle; and the transport
// under load: a thousand requests in flight, then ten thousand in a row.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Log.hpp"

namespace {

using vantorell::HttpRequest;
using vantorell::Json;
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

// The server, and a host configuration and settings file of its own that HttpRequest signs with.
struct Loopback {
    TestHttpServer server;
    std::string url;
    vantorell::testing::ServiceEnvironment environment{{{"PUBLIC_KEY", "bench-key"}, {"SECRET_KEY", "bench-secret"}}};
    /// The signed request exactly as HttpRequest put it on the wire: what bare libcurl repeats.
    std::string signedUrl;
    std::vector<std::string> signedHeaders;

    Loopback() {
        server.setDefaultReply(ScriptedReply::json(jsonOfAboutOneKilobyte()));
        url = server.baseUrl() + "/DeveloperAPI/Products/77";
        vantorell::platform::Settings::shared().setObject("AccessToken", "bench-token");
    }
};

Loopback& loopback() {
    static Loopback instance;
    return instance;
}

// The library's own transport, the one HttpRequest sends through.
vantorell::platform::HttpTransport& transport() {
    static auto instance = vantorell::platform::HttpTransport::defaultTransport();
    return *instance;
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

// The whole request path of a service: build, sign, send, parse the reply into a dictionary.
bool httpRequestRoundTrip(const std::string& url) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ok = false;
    auto request = std::make_shared<HttpRequest>();
    request->_serviceURL = url;
    request->MethodNamee = "GET";
    request->doGetSOAPResponse([&](bool parsed, const std::optional<Json>&) {
        std::lock_guard lock(mutex);
        ok = parsed;
        finished = true;
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
    return ok;
}

// Sends one signed request through HttpRequest and keeps its URL and headers as they arrived.
void captureSignedRequest() {
    auto& bench = loopback();
    if (!bench.signedUrl.empty()) return;
    bench.server.clearRequests();
    httpRequestRoundTrip(bench.url);
    vantorell::platform::HttpTransport::defaultTransport()->waitIdle();
    auto recorded = bench.server.requests().back();
    bench.signedUrl = bench.server.baseUrl() + recorded.target;
    for (const auto& [name, value] : recorded.headers) {
        if (name == "AccessToken" || name == "Accept" || name == "Content-Type" || name == "User-Agent") {
            bench.signedHeaders.push_back(name + ": " + value);
        }
    }
}

// The same GET with a fresh libcurl easy handle on the calling thread.
bool bareCurlRoundTrip(const std::string& url, const std::vector<std::string>& headers = {}) {
    std::string body;
    CURL* easy = curl_easy_init();
    curl_slist* headerList = nullptr;
    for (const auto& header : headers) headerList = curl_slist_append(headerList, header.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    bool ok = curl_easy_perform(easy) == CURLE_OK && !body.empty();
    curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
    return ok;
}

void BM_HttpRequestRoundTrip(benchmark::State& state) {
    const auto& url = loopback().url;
    for (auto _ : state) {
        if (!httpRequestRoundTrip(url)) state.SkipWithError("round trip failed");
    }
}
BENCHMARK(BM_HttpRequestRoundTrip)->UseRealTime();

void BM_TransportRoundTrip(benchmark::State& state) {
    const auto& url = loopback().url;
    for (auto _ : state) {
        if (!transportRoundTrip(url)) state.SkipWithError("round trip failed");
    }
}
BENCHMARK(BM_TransportRoundTrip)->UseRealTime();

void BM_BareCurlRoundTrip(benchmark::State& state) {
    captureSignedRequest();
    const auto& bench = loopback();
    for (auto _ : state) {
        if (!bareCurlRoundTrip(bench.signedUrl, bench.signedHeaders)) state.SkipWithError("round trip failed");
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

double microsecondsFor(bool (*roundTrip)()) {
    auto started = Clock::now();
    roundTrip();
    return std::chrono::duration<double, std::micro>(Clock::now() - started).count();
}

// Alternates the three kinds of round trip so that all see the same machine state.
void reportRoundTripRatio() {
    constexpr int rounds = 2000;
    captureSignedRequest();
    loopback().server.clearRequests();
    std::vector<double> viaHttpRequest;
    std::vector<double> viaTransport;
    std::vector<double> viaBareCurl;
    for (int i = 0; i < rounds; ++i) {
        viaHttpRequest.push_back(microsecondsFor([] { return httpRequestRoundTrip(loopback().url); }));
        viaTransport.push_back(microsecondsFor([] { return transportRoundTrip(loopback().signedUrl); }));
        viaBareCurl.push_back(
            microsecondsFor([] { return bareCurlRoundTrip(loopback().signedUrl, loopback().signedHeaders); }));
        if (i % 100 == 0) loopback().server.clearRequests();
    }
    double httpRequestMedian = medianMicroseconds(viaHttpRequest);
    double transportMedian = medianMicroseconds(viaTransport);
    double bareMedian = medianMicroseconds(viaBareCurl);
    std::printf("signed GET round trip, median of %d: HttpRequest %.1f us, transport %.1f us, bare libcurl %.1f us; "
                "ratio HttpRequest/bare %.3f (goal <= 1.15), transport/bare %.3f\n",
                rounds, httpRequestMedian, transportMedian, bareMedian, httpRequestMedian / bareMedian,
                transportMedian / bareMedian);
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
    vantorell::platform::Log::setLevel(vantorell::platform::LogLevel::Warning);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    reportRoundTripRatio();
    reportRequestsInFlight();
    reportMemoryOverSequentialRequests();
    return 0;
}
