// Loopback round trip of a signed developer-API GET with a 1 KB JSON reply: the whole road of a
// service call through HttpRequest (body choice, URL encoding, signing, token header, transport,
// reply parsing) against the same request made with a bare libcurl easy handle, to the same
// loopback server, in one run. The same signed request sent straight through the library's
// transport is timed alongside, so that the cost of HttpRequest itself can be told apart from
// the transport's. The three are interleaved so that all see the same machine state.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/LoopbackBench.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings.hpp"

namespace {

using vantorell::HttpRequest;
using vantorell::Json;
using vantorell::bench::replyOfOneKilobyte;

constexpr int kRatioRounds = 2000;

// The loopback server and a host configuration of its own, so HttpRequest signs and sends the
// access-token header exactly as it would for a host.
struct Loopback {
    vantorell::bench::LoopbackServer loopback;
    vantorell::testing::TestHttpServer& server = loopback.server;
    vantorell::testing::ServiceEnvironment environment{
        {{"DEVELOPER_API", server.baseUrl() + "/DeveloperAPI"}, {"PUBLIC_KEY", "bench-key"}, {"SECRET_KEY", "bench-secret"}}};
    std::string serviceUrl = loopback.url("/DeveloperAPI/Products/1001/77");
    /// The request as HttpRequest put it on the wire, which the bare handle repeats.
    std::string signedUrl;
    std::vector<std::string> signedHeaders;
    std::vector<vantorell::platform::HttpHeader> signedTransportHeaders;

    Loopback() {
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
    return vantorell::bench::transportRoundTrip(loopback().signedUrl, loopback().signedTransportHeaders);
}

// The same GET on a fresh easy handle, on the calling thread.
bool throughBareCurl() { return vantorell::bench::bareCurlRoundTrip(loopback().signedUrl, loopback().signedHeaders); }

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

void reportMedianRatio() {
    captureSignedRequest();
    const std::vector<vantorell::bench::Road> roads = {
        {"HttpRequest", throughHttpRequest},
        {"transport alone", throughTransport},
        {"bare libcurl", throughBareCurl},
    };
    const auto medians = vantorell::bench::interleavedMedians(roads, kRatioRounds, [](int i) {
        if (i % 100 == 0) loopback().server.clearRequests();
    });
    vantorell::bench::printMedians("signed developer-API GET, 1 KB JSON reply", kRatioRounds, roads, medians,
                                   {{0, 2, "<= 1.15"}, {0, 1, nullptr}});
}

}  // namespace

int main(int argc, char** argv) {
    if (!vantorell::bench::runRegisteredBenchmarks(argc, argv)) return 1;
    reportMedianRatio();
    vantorell::platform::HttpTransport::defaultTransport()->waitIdle();
    return 0;
}
