// Loopback round trip of a signed developer-API GET with a 1 KB JSON reply: the whole road of a
// service call through HttpRequest (body choice, URL encoding, signing, token header, transport,
// reply parsing) against the asynchronous yardstick doing the same work (the URL signed with
// OpenSSL's HMAC-SHA1 over the same base string, the request sent through a bare curl multi on
// a thread of its own, the reply parsed with the JSON library), and against the same request
// made with a bare libcurl easy handle on the caller's thread, to the same loopback server, in
// one run. The same signed request sent straight through the library's transport is timed
// alongside, so that the cost of HttpRequest itself can be told apart from the transport's. The
// roads are interleaved so that all see the same machine state, and the transport's I/O loop and
// the yardstick's loop share one core, the next one every hundred rounds (see LoopCores).

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/AnsweringTransport.hpp"
#include "bench/LoopCores.hpp"
#include "bench/LoopbackBench.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Platform/Text.hpp"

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

// The yardstick's own signing: the same base string as the library's, OpenSSL's HMAC-SHA1 and
// base-64, and the URL with its OAuth query, built by hand.
std::string signedYardstickUrl() {
    using vantorell::platform::CharacterSet;
    using vantorell::platform::percentEncode;
    static std::atomic<long> nonces{1234567};
    const std::string nonce = std::to_string(nonces.fetch_add(1));
    const std::string timestamp = std::to_string(std::time(nullptr));
    const std::string encodedUrl = percentEncode(loopback().serviceUrl, CharacterSet::UrlQuery);
    const std::string parameters = "oauth_consumer_key=bench-key&oauth_nonce=" + nonce +
                                   "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=" + timestamp + "&oauth_version=1.0";
    const std::string base = "GET&" + percentEncode(encodedUrl, CharacterSet::Signing) + "&" +
                             percentEncode(parameters, CharacterSet::Signing);
    static const std::string secret = "bench-secret";
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(base.data()),
         base.size(), mac, &macLength);
    unsigned char encoded[64];
    const int encodedLength = EVP_EncodeBlock(encoded, mac, static_cast<int>(macLength));
    std::string signature;
    for (char c : std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(encodedLength))) {
        switch (c) {
            case '/': signature += "%2F"; break;
            case '=': signature += "%3D"; break;
            case '+': signature += "%2B"; break;
            default: signature += c;
        }
    }
    return encodedUrl + "?oauth_consumer_key=bench-key&oauth_nonce=" + nonce +
           "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=" + timestamp + "&oauth_version=1.0&oauth_signature=" +
           signature;
}

// Signed, sent through the asynchronous yardstick, the reply parsed with the JSON library on
// the yardstick's thread, as HttpRequest parses it on the transport's.
bool throughSignedYardstick() {
    return vantorell::bench::yardstickRoundTrip(signedYardstickUrl(), loopback().signedHeaders, [](const std::string& body) {
        const auto parsed = Json::parse(body, nullptr, false);
        return parsed.is_object() && !parsed.empty();
    });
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

void BM_HttpRequestOwnWork(benchmark::State& state) {
    loopback();
    vantorell::platform::HttpTransport::setDefault(std::make_shared<AnsweringTransport>(replyOfOneKilobyte()));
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

/// The README's goal for the ratio HttpRequest / yardstick: the Debug lines may cost a little more.
const char* medianRatioGoal(bool debugLog) { return debugLog ? "<= 1.15" : "<= 1.1"; }

void reportMedianRatio(bool debugLog) {
    captureSignedRequest();
    // A burst through each loop alone finds it (the busiest thread then), and warms both up alike.
    vantorell::bench::LoopCores cores;
    const auto target = loopback().server.baseUrl() + "/warm-up";
    cores.findLoopDuring([&] { vantorell::bench::burstThroughTransport(target, 2000); });
    cores.findLoopDuring([&] { vantorell::bench::burstThroughYardstick(target, 2000); });
    loopback().server.clearRequests();
    cores.pinForRound(0);
    const std::vector<vantorell::bench::Road> roads = {
        {"HttpRequest", throughHttpRequest},
        {"signed async yardstick", throughSignedYardstick},
        {"transport alone", throughTransport},
        {"bare libcurl", throughBareCurl},
    };
    const auto medians = vantorell::bench::interleavedMedians(roads, kRatioRounds, [&cores](int i) {
        if (i % 100 == 0) loopback().server.clearRequests();
        if (i % 100 == 99) cores.pinForRound(i / 100 + 1);
    });
    vantorell::bench::printMedians("signed developer-API GET, 1 KB JSON reply", kRatioRounds, roads, medians,
                                   {{0, 1, medianRatioGoal(debugLog)}, {0, 3, nullptr}, {2, 3, nullptr}});
    std::printf("the transport's I/O loop and the yardstick's loop found: %zu of 2; they share one core, the next of "
                "the cores this process may use every 100 rounds\n",
                cores.loopsFound());
}

}  // namespace

int main(int argc, char** argv) {
    // "--debug-log": the round trips of the ratio with the Debug log on, its lines handed to a
    // sink that drops them, so that what the Debug lines cost shows against the yardstick.
    const bool debugLog = argc > 1 && std::string_view(argv[argc - 1]) == "--debug-log";
    if (debugLog) --argc;
    if (!vantorell::bench::runRegisteredBenchmarks(argc, argv)) return 1;
    if (debugLog) {
        vantorell::platform::Log::setSink([](vantorell::platform::LogLevel, const std::string& line) {
            benchmark::DoNotOptimize(line.data());
        });
        vantorell::platform::Log::setLevel(vantorell::platform::LogLevel::Debug);
        std::printf("Debug log on\n");
    }
    reportMedianRatio(debugLog);
    vantorell::platform::HttpTransport::defaultTransport()->waitIdle();
    return 0;
}
