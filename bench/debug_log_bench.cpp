// What a request's Debug lines cost (the form body, the request URL, the reply and the service
// URL, each masked by name and by the known secrets' values): a request through HttpRequest
// whose transport answers at once, with the Debug log on (lines handed to a sink that drops them)
// and off, for an ordinary 1 KB reply and for a 122 KB reply of 100 secret-named texts of about
// 1,000 bytes each, with quotes and non-ASCII (what a hostile server can send). The peak memory
// of one such request is measured in a fresh process per variant, so that no earlier run's heap
// hides it: the process's resident high-water mark is reset just before the request.
//
//     build/bench/bench/debug_log_bench                         # times, then peak memory
//     build/bench/bench/debug_log_bench --benchmark_filter=NONE # peak memory only

#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/AnsweringTransport.hpp"
#include "bench/LoopbackBench.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Log.hpp"
#include "vantorell/Platform/Settings.hpp"

namespace {

using vantorell::HttpRequest;
using vantorell::Json;
using vantorell::platform::Log;
using vantorell::platform::LogLevel;

constexpr const char* kPeakMemoryFlag = "--peak-memory-of=";

/// About 122 KB: 100 objects, each with a text of some 1,000 bytes under a secret name, quotes
/// and non-ASCII in it, so that it has every escaped form.
std::string replyOfSecretNamedTexts() {
    std::string json = R"({"messageCode":"1004","Message":"Success","Sessions":[)";
    for (int i = 0; i < 100; ++i) {
        std::string text = "session " + std::to_string(i) + " ";
        // Ten bytes of text a piece, twelve as JSON.
        for (std::size_t length = text.size(); length < 1000; length += 10) text += "\\\"q\\\" \xC3\xA9t\xC3\xA9 ";
        if (i > 0) json += ",";
        json += R"({"Id":")" + std::to_string(i) + R"(","SessionToken":")" + text + R"("})";
    }
    return json + "]}";
}

/// A host configuration with every configured secret and a stored session, as a host that has
/// logged in has them.
struct Session {
    vantorell::testing::ServiceEnvironment environment{{
        {"DEVELOPER_API", "http://127.0.0.1:9/DeveloperAPI"},
        {"FRONT_API", "http://127.0.0.1:9/front/"},
        {"PUBLIC_KEY", "bench-key"},
        {"SECRET_KEY", "bench-consumer-secret-4711"},
        {"CRM_HOST", "crm.example"},
        {"CRM_USERNAME", "crm-user"},
        {"CRM_PASSWORD", "crm-password-0815"},
        {"STORE_LOCATOR_URL", "http://stores.example/api"},
        {"STORE_LOCATOR_USERNAME", "stores-user"},
        {"STORE_LOCATOR_PASSWORD", "stores-password-42"},
    }};

    Session() {
        auto& settings = vantorell::platform::Settings::shared();
        settings.setObject("AccessToken", "tQ/9+xBENCHaccessTOKENvalue0123456789abcdefghij==");
        settings.setObject("OTPToken", "otp-token-13579");
    }
};

Session& session() {
    static Session instance;
    return instance;
}

/// One request as a service makes it, answered by `transport`; false unless its reply was parsed.
bool oneRequest() {
    auto request = std::make_shared<HttpRequest>();
    request->_serviceURL = "http://127.0.0.1:9/DeveloperAPI/Products/1001/77";
    request->MethodNamee = "GET";
    request->tag = 1007;
    bool ok = false;
    request->doGetSOAPResponse([&](bool parsed, const std::optional<Json>&) { ok = parsed; });
    return ok;
}

void answerWith(const std::string& reply) {
    vantorell::platform::HttpTransport::setDefault(std::make_shared<AnsweringTransport>(reply));
}

void logAt(LogLevel level) {
    Log::setSink([](LogLevel, const std::string& line) { benchmark::DoNotOptimize(line.data()); });
    Log::setLevel(level);
}

void runRequests(benchmark::State& state, const std::string& reply, LogLevel level) {
    session();
    answerWith(reply);
    logAt(level);
    for (auto _ : state) {
        if (!oneRequest()) state.SkipWithError("reply not parsed");
    }
    state.counters["reply_KB"] = static_cast<double>(reply.size()) / 1000.0;
    Log::setLevel(LogLevel::Warning);
    vantorell::platform::HttpTransport::setDefault(nullptr);
}

void BM_OrdinaryReplyDebugOff(benchmark::State& state) {
    runRequests(state, vantorell::bench::replyOfOneKilobyte(), LogLevel::Warning);
}
BENCHMARK(BM_OrdinaryReplyDebugOff)->Unit(benchmark::kMicrosecond);

void BM_OrdinaryReplyDebugOn(benchmark::State& state) {
    runRequests(state, vantorell::bench::replyOfOneKilobyte(), LogLevel::Debug);
}
BENCHMARK(BM_OrdinaryReplyDebugOn)->Unit(benchmark::kMicrosecond);

void BM_SecretNamedTextsDebugOff(benchmark::State& state) {
    runRequests(state, replyOfSecretNamedTexts(), LogLevel::Warning);
}
BENCHMARK(BM_SecretNamedTextsDebugOff)->Unit(benchmark::kMicrosecond);

void BM_SecretNamedTextsDebugOn(benchmark::State& state) {
    runRequests(state, replyOfSecretNamedTexts(), LogLevel::Debug);
}
BENCHMARK(BM_SecretNamedTextsDebugOn)->Unit(benchmark::kMicrosecond);

long statusField(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

// Runs in a fresh process: one request of the variant, then how far the process's resident
// memory rose above where it stood just before (kB) on standard output.
int measurePeakMemory(const std::string& variant) {
    Log::setLevel(LogLevel::Warning);
    session();
    const bool secretTexts = variant.find("secret-named") != std::string::npos;
    answerWith(secretTexts ? replyOfSecretNamedTexts() : vantorell::bench::replyOfOneKilobyte());
    logAt(variant.find("debug-on") != std::string::npos ? LogLevel::Debug : LogLevel::Warning);
    // "5" resets the high-water mark to the present resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusField("VmRSS");
    const bool ok = oneRequest();
    std::printf("%ld %d\n", statusField("VmHWM") - before, ok ? 1 : 0);
    std::fflush(stdout);
    std::_Exit(0);
}

std::string executablePath() {
    char path[PATH_MAX] = {};
    const auto length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

void reportPeakMemory(int rounds) {
    const std::string self = executablePath();
    for (const char* variant : {"ordinary-debug-off", "ordinary-debug-on", "secret-named-debug-off", "secret-named-debug-on"}) {
        std::vector<long> growth;
        int failed = 0;
        for (int round = 0; round < rounds; ++round) {
            const std::string command = "'" + self + "' " + kPeakMemoryFlag + variant;
            FILE* child = ::popen(command.c_str(), "r");
            long kb = 0;
            int ok = 0;
            if (!child || std::fscanf(child, "%ld %d", &kb, &ok) != 2 || ok != 1) ++failed;
            if (child) ::pclose(child);
            growth.push_back(kb);
        }
        std::sort(growth.begin(), growth.end());
        std::printf("peak resident memory growth of one request, %s, a fresh process each, %d rounds: min %.1f "
                    "median %.1f max %.1f MB; %d runs failed\n",
                    variant, rounds, growth.front() / 1024.0, growth[growth.size() / 2] / 1024.0,
                    growth.back() / 1024.0, failed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], kPeakMemoryFlag, std::strlen(kPeakMemoryFlag)) == 0) {
        return measurePeakMemory(argv[1] + std::strlen(kPeakMemoryFlag));
    }
    if (!vantorell::bench::runRegisteredBenchmarks(argc, argv)) return 1;
    reportPeakMemory(5);
    return 0;
}
