// Loopback round trip of a signed developer-API GET with a 1 KB JSON reply: the whole road of a
// service call through HttpRequest (body choice, URL encoding, signing, token header, transport,
// reply parsing) against the same request made with a bare libcurl easy handle, to the same
// loopback server, in one run. The same signed request sent straight through the library's
// transport is timed alongside, so that the cost of HttpRequest itself can be told apart from
// the transport's. The three are interleaved so that all see the same machine state.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Log.hpp"
#include "vantorell/Platform/Settings.hpp"

namespace {

using vantorell::HttpRequest;
using vantorell::Json;
using vantorell::testing::ScriptedReply;
using vantorell::testing::TestHttpServer;
using SteadyClock = std::chrono::steady_clock;

constexpr int kRatioRounds = 2000;

std::string replyOfOneKilobyte() {
    std::string json = R"({"messageCode":"1004","Message":"Success","Products":[)";
    for (int i = 0; json.size() < 1000; ++i) {
        if (i > 0) json += ",";
        json += R"({"ProductId":")" + std::to_string(1000 + i) + R"(","Title":"Item )" + std::to_string(i) + "\"}";
    }
    return json + "]}";
}

// The loopback server and a host configuration of its own, so HttpRequest signs and sends the
// access-token header exactly as it would for a host.
struct Loopback {
    TestHttpServer server;
    vantorell::testing::ServiceEnvironment environment{
        {{"DEVELOPER_API", server.baseUrl() + "/DeveloperAPI"}, {"PUBLIC_KEY", "bench-key"}, {"SECRET_KEY", "bench-secret"}}};
    std::string serviceUrl = server.baseUrl() + "/DeveloperAPI/Products/1001/77";
    /// The request as HttpRequest put it on the wire, which the bare handle repeats.
    std::string signedUrl;
    std::vector<std::string> signedHeaders;
    std::vector<vantorell::platform::HttpHeader> signedTransportHeaders;

    Loopback() {
        server.setDefaultReply(ScriptedReply::json(replyOfOneKilobyte()));
        vantorell::platform::Settings::shared().setObject("AccessToken", "bench-access-token");
    }
};

Loopback& loopback() {
    static Loopback instance;
    return instance;
}

// What a service does: a fresh request, sent, and a wait for its one completion.
bool throughHttpRequest() {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> outcome;
    auto request = std::make_shared<HttpRequest>();
    request->_serviceURL = loopback().serviceUrl;
    request->MethodNamee = "GET";
    request->tag = 1007;
    request->doGetSOAPResponse([&](bool ok, const std::optional<Json>&) {
        std::lock_guard lock(mutex);
        outcome = ok;
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outcome.has_value(); });
    return *outcome;
}

// The signed request as HttpRequest sent it, handed straight to the transport.
bool throughTransport() {
    const auto& bench = loopback();
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> outcome;
    vantorell::platform::TransportRequest request;
    request.url = bench.signedUrl;
    request.headers = bench.signedTransportHeaders;
    vantorell::platform::HttpTransport::defaultTransport()->send(
        std::move(request), [&](vantorell::platform::TransportResult result) {
            std::lock_guard lock(mutex);
            outcome = result.data && !result.data->empty();
            done.notify_one();
        });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outcome.has_value(); });
    return *outcome;
}

std::size_t appendTo(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The same GET on a fresh easy handle, on the calling thread; the reply is only collected.
bool throughBareCurl() {
    const auto& bench = loopback();
    std::string body;
    CURL* easy = curl_easy_init();
    if (!easy) return false;
    curl_slist* headers = nullptr;
    for (const auto& header : bench.signedHeaders) headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, bench.signedUrl.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    const bool ok = curl_easy_perform(easy) == CURLE_OK && !body.empty();
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    return ok;
}

// One request through HttpRequest, recorded by the server: its target and headers are what the
// bare handle sends, so both put the same bytes on the wire.
void captureSignedRequest() {
    auto& bench = loopback();
    if (!bench.signedUrl.empty()) return;
    bench.server.clearRequests();
    throughHttpRequest();
    vantorell::platform::HttpTransport::defaultTransport()->waitIdle();
    const auto recorded = bench.server.requests().back();
    bench.signedUrl = bench.server.baseUrl() + recorded.target;
    for (const char* name : {"AccessToken", "Accept", "Content-Type", "User-Agent"}) {
        if (auto value = recorded.header(name)) {
            bench.signedHeaders.push_back(std::string(name) + ": " + *value);
            bench.signedTransportHeaders.push_back({name, *value});
        }
    }
    bench.server.clearRequests();
}

void BM_SignedGetThroughHttpRequest(benchmark::State& state) {
    loopback();
    for (auto _ : state) {
        if (!throughHttpRequest()) state.SkipWithError("round trip failed");
    }
    loopback().server.clearRequests();
}
BENCHMARK(BM_SignedGetThroughHttpRequest)->UseRealTime();

void BM_SignedGetThroughBareCurl(benchmark::State& state) {
    captureSignedRequest();
    for (auto _ : state) {
        if (!throughBareCurl()) state.SkipWithError("round trip failed");
    }
    loopback().server.clearRequests();
}
BENCHMARK(BM_SignedGetThroughBareCurl)->UseRealTime();

// A transport that answers at once with the 1 KB reply, so that only HttpRequest's own work
// is timed: building, signing, the token read, and parsing the reply.
class AnsweringTransport final : public vantorell::platform::HttpTransport {
public:
    void send(vantorell::platform::TransportRequest, vantorell::platform::TransportCompletion completion) override {
        vantorell::platform::TransportResult result;
        result.data = reply_;
        result.status = 200;
        completion(std::move(result));
    }
    void waitIdle() override {}

private:
    std::string reply_ = replyOfOneKilobyte();
};

void BM_HttpRequestOwnWork(benchmark::State& state) {
    loopback();
    vantorell::platform::HttpTransport::setDefault(std::make_shared<AnsweringTransport>());
    for (auto _ : state) {
        auto request = std::make_shared<HttpRequest>();
        request->_serviceURL = loopback().serviceUrl;
        request->MethodNamee = "GET";
        request->tag = 1007;
        bool ok = false;
        request->doGetSOAPResponse([&](bool parsed, const std::optional<Json>&) { ok = parsed; });
        if (!ok) state.SkipWithError("reply not parsed");
    }
    vantorell::platform::HttpTransport::setDefault(nullptr);
}
BENCHMARK(BM_HttpRequestOwnWork);

void BM_ParseReply(benchmark::State& state) {
    const auto reply = replyOfOneKilobyte();
    for (auto _ : state) benchmark::DoNotOptimize(HttpRequest::convertStringToDictionary(reply));
}
BENCHMARK(BM_ParseReply);

double microseconds(bool (*roundTrip)(), int& failures) {
    const auto started = SteadyClock::now();
    if (!roundTrip()) ++failures;
    return std::chrono::duration<double, std::micro>(SteadyClock::now() - started).count();
}

double median(std::vector<double> samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

void reportMedianRatio() {
    captureSignedRequest();
    std::vector<double> viaHttpRequest;
    std::vector<double> viaTransport;
    std::vector<double> viaBareCurl;
    int failures = 0;
    for (int i = 0; i < kRatioRounds; ++i) {
        viaHttpRequest.push_back(microseconds(throughHttpRequest, failures));
        viaTransport.push_back(microseconds(throughTransport, failures));
        viaBareCurl.push_back(microseconds(throughBareCurl, failures));
        // The server keeps what it records; that memory is no part of either road.
        if (i % 100 == 0) loopback().server.clearRequests();
    }
    const double httpRequestMedian = median(viaHttpRequest);
    const double transportMedian = median(viaTransport);
    const double bareMedian = median(viaBareCurl);
    std::printf("signed developer-API GET, 1 KB JSON reply, median of %d interleaved round trips: "
                "HttpRequest %.1f us, transport alone %.1f us, bare libcurl %.1f us; "
                "ratio HttpRequest/bare %.3f (goal <= 1.15), HttpRequest/transport %.3f; %d failed\n",
                kRatioRounds, httpRequestMedian, transportMedian, bareMedian, httpRequestMedian / bareMedian,
                httpRequestMedian / transportMedian, failures);
}

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    vantorell::platform::Log::setLevel(vantorell::platform::LogLevel::Warning);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    reportMedianRatio();
    vantorell::platform::HttpTransport::defaultTransport()->waitIdle();
    return 0;
}
