// What a request's Debug lines cost (the form body, the request URL, the reply and the service
// URL, each masked by name and by the known secrets' values): a request through HttpRequest
// whose transport answers at once, with the Debug log on (lines handed to a sink that drops them)
// and off, for an ordinary 1 KB reply and for a 122 KB reply of 100 secret-named texts of about
// 1,000 bytes each, with quotes and non-ASCII (what a hostile server can send), written compact
// and with blanks, as common JSON writers put them, and for a 60 KB reply of 10,000 "\u" escapes
// that spell the stored access token again and again. Three more show what has no bound of the
// server's making: stored secrets of 250 KB each (an access token, an OTP token and a password,
// as a login reply or the host may give them), for the first request after they were stored and
// for the next; a 31 MB reply of "pin=a," pairs in one text, just under the reply limit; and,
// with those stored secrets, a 31 MB reply of near misses of them (the first 240 KB of one, then
// other bytes, again and again). The peak memory of one such request is measured in a fresh
// process per variant, so that no earlier run's heap hides it: the process's resident
// high-water mark is reset just before the request.
//
//     build/bench/bench/debug_log_bench                         # times, then peak memory
//     build/bench/bench/debug_log_bench --benchmark_filter=NONE # peak memory only

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "bench/AnsweringTransport.hpp"
#include "bench/LoopbackBench.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace {

using vantorell::HttpRequest;
using vantorell::Json;
using vantorell::VantorellUserDefaults;
using vantorell::platform::Log;
using vantorell::platform::LogLevel;

constexpr const char* kPeakMemoryFlag = "--peak-memory-of=";

enum class JsonLayout { compact, withBlanks };

/// About 122 KB: 100 objects, each with a text of some 1,000 bytes under a secret name, quotes
/// and non-ASCII in it, so that it has every escaped form. With blanks it is the same reply as
/// common JSON writers put it: a blank after each ":" and between the members of an object on
/// one line, the other members and each object of the list on a line of their own, indented.
std::string replyOfSecretNamedTexts(JsonLayout layout = JsonLayout::compact) {
    const bool blanks = layout == JsonLayout::withBlanks;
    const std::string colon = blanks ? ": " : ":";
    const std::string comma = blanks ? ", " : ",";
    const auto line = [blanks](int depth) { return blanks ? "\n" + std::string(2 * depth, ' ') : std::string(); };
    std::string json = "{" + line(1) + R"("messageCode")" + colon + R"("1004",)" + line(1) + R"("Message")" + colon +
                       R"("Success",)" + line(1) + R"("Sessions")" + colon + "[";
    for (int i = 0; i < 100; ++i) {
        std::string text = "session " + std::to_string(i) + " ";
        // Ten bytes of text a piece, twelve as JSON.
        for (std::size_t length = text.size(); length < 1000; length += 10) text += "\\\"q\\\" \xC3\xA9t\xC3\xA9 ";
        if (i > 0) json += ",";
        json += line(2) + R"({"Id")" + colon + "\"" + std::to_string(i) + "\"" + comma + R"("SessionToken")" + colon +
                "\"" + text + "\"}";
    }
    return json + line(1) + "]" + line(0) + "}";
}

/// The stored access token of Session.
constexpr std::string_view kStoredAccessToken = "tQ/9+xBENCHaccessTOKENvalue0123456789abcdefghij==";

/// About 60 KB: a list of texts, each the stored access token with every character written as a
/// "\u" escape, 10,000 escapes in all: the dump writes each escape otherwise, so that the reply is
/// searched as it came and as the dump spells it.
std::string replyOfEscapedSecrets() {
    constexpr std::size_t kEscapes = 10'000;
    std::string json = R"({"messageCode":"1004","Message":"Success","Echoes":[)";
    for (std::size_t escapes = 0; escapes < kEscapes;) {
        if (escapes > 0) json += ",";
        json += "\"";
        for (const char c : kStoredAccessToken) {
            if (escapes == kEscapes) break;
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
            json += escape;
            ++escapes;
        }
        json += "\"";
    }
    return json + "]}";
}

/// 31 MB, under the 32 MiB reply limit: one text of "pin=a," pairs, each a secret by name.
std::string replyOfSecretPairs() {
    constexpr std::string_view pair = "pin=a,";
    std::string json = R"({"Note":")";
    json.reserve(31'000'010);
    while (json.size() + pair.size() + 2 <= 31'000'000) json += pair;
    return json + "\"}";
}

const std::string& hugeReply() {
    static const std::string reply = replyOfSecretPairs();
    return reply;
}

/// 250 KB of token-like text, different for each `seed`.
std::string longSecret(unsigned seed) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string secret(250'000, 'A');
    unsigned state = seed * 2654435761u + 1;
    for (char& c : secret) {
        state = state * 1664525u + 1013904223u;
        c = alphabet[(state >> 24) % alphabet.size()];
    }
    return secret;
}

/// The seed of the stored secrets that the near misses miss.
constexpr unsigned kNearMissedSeed = 7;

/// 31 MB, under the 32 MiB reply limit: a list of texts of 250 KB, each the first 240 KB of one
/// of the secrets that storeLongSecrets(kNearMissedSeed) stores, in turn, then 10 KB of bytes no
/// secret holds, so that every text shares a long head with a known secret and is none.
std::string replyOfNearMisses() {
    std::string json = R"({"Notes":[)";
    json.reserve(31'000'010);
    for (unsigned i = 0; json.size() + 250'000 + 4 <= 31'000'000; ++i) {
        if (i > 0) json += ",";
        json += "\"" + longSecret(3 * kNearMissedSeed + i % 3).substr(0, 240'000) + std::string(10'000, '-') + "\"";
    }
    return json + "]}";
}

const std::string& nearMissesReply() {
    static const std::string reply = replyOfNearMisses();
    return reply;
}

/// Stores an access token, an OTP token and a password of 250 KB each through the library's
/// setters; each `seed` gives other texts, so that the next request finds them new.
void storeLongSecrets(unsigned seed) {
    VantorellUserDefaults::setAccessToken(longSecret(3 * seed));
    VantorellUserDefaults::setOTPToken(longSecret(3 * seed + 1));
    VantorellUserDefaults::setUserPassword(longSecret(3 * seed + 2));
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

    Session() { storeOwnSecrets(); }

    void storeOwnSecrets() {
        auto& settings = vantorell::platform::Settings::shared();
        settings.setObject("AccessToken", std::string(kStoredAccessToken));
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

/// The request after one that stored new secrets of 250 KB each, or (`first` false) the one after
/// that, timed alone; the session's own secrets come back afterwards.
void runWithLongSecrets(benchmark::State& state, LogLevel level, bool first) {
    session();
    answerWith(vantorell::bench::replyOfOneKilobyte());
    logAt(level);
    unsigned seed = 0;
    for (auto _ : state) {
        storeLongSecrets(++seed);
        if (!first && !oneRequest()) state.SkipWithError("reply not parsed");
        const auto started = std::chrono::steady_clock::now();
        const bool ok = oneRequest();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (!ok) state.SkipWithError("reply not parsed");
    }
    Log::setLevel(LogLevel::Warning);
    VantorellUserDefaults::setUserPassword("");
    session().storeOwnSecrets();
    vantorell::platform::HttpTransport::setDefault(nullptr);
}

/// A reply of near misses of the stored 250 KB secrets, the mask of which the request before
/// built, so that each iteration times the search alone; the session's own secrets come back
/// afterwards.
void runWithNearMisses(benchmark::State& state, LogLevel level) {
    session();
    storeLongSecrets(kNearMissedSeed);
    answerWith(nearMissesReply());
    logAt(level);
    if (!oneRequest()) state.SkipWithError("reply not parsed");
    for (auto _ : state) {
        if (!oneRequest()) state.SkipWithError("reply not parsed");
    }
    state.counters["reply_KB"] = static_cast<double>(nearMissesReply().size()) / 1000.0;
    Log::setLevel(LogLevel::Warning);
    VantorellUserDefaults::setUserPassword("");
    session().storeOwnSecrets();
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

void BM_SecretNamedTextsWithBlanksDebugOff(benchmark::State& state) {
    runRequests(state, replyOfSecretNamedTexts(JsonLayout::withBlanks), LogLevel::Warning);
}
BENCHMARK(BM_SecretNamedTextsWithBlanksDebugOff)->Unit(benchmark::kMicrosecond);

void BM_SecretNamedTextsWithBlanksDebugOn(benchmark::State& state) {
    runRequests(state, replyOfSecretNamedTexts(JsonLayout::withBlanks), LogLevel::Debug);
}
BENCHMARK(BM_SecretNamedTextsWithBlanksDebugOn)->Unit(benchmark::kMicrosecond);

void BM_EscapedSecretsDebugOff(benchmark::State& state) { runRequests(state, replyOfEscapedSecrets(), LogLevel::Warning); }
BENCHMARK(BM_EscapedSecretsDebugOff)->Unit(benchmark::kMicrosecond);

void BM_EscapedSecretsDebugOn(benchmark::State& state) { runRequests(state, replyOfEscapedSecrets(), LogLevel::Debug); }
BENCHMARK(BM_EscapedSecretsDebugOn)->Unit(benchmark::kMicrosecond);

void BM_LongStoredSecretsFirstRequestDebugOff(benchmark::State& state) { runWithLongSecrets(state, LogLevel::Warning, true); }
BENCHMARK(BM_LongStoredSecretsFirstRequestDebugOff)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_LongStoredSecretsFirstRequestDebugOn(benchmark::State& state) { runWithLongSecrets(state, LogLevel::Debug, true); }
BENCHMARK(BM_LongStoredSecretsFirstRequestDebugOn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_LongStoredSecretsNextRequestDebugOff(benchmark::State& state) { runWithLongSecrets(state, LogLevel::Warning, false); }
BENCHMARK(BM_LongStoredSecretsNextRequestDebugOff)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_LongStoredSecretsNextRequestDebugOn(benchmark::State& state) { runWithLongSecrets(state, LogLevel::Debug, false); }
BENCHMARK(BM_LongStoredSecretsNextRequestDebugOn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_HugeReplyOfSecretPairsDebugOff(benchmark::State& state) { runRequests(state, hugeReply(), LogLevel::Warning); }
BENCHMARK(BM_HugeReplyOfSecretPairsDebugOff)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HugeReplyOfSecretPairsDebugOn(benchmark::State& state) { runRequests(state, hugeReply(), LogLevel::Debug); }
BENCHMARK(BM_HugeReplyOfSecretPairsDebugOn)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NearMissesOfLongSecretsDebugOff(benchmark::State& state) { runWithNearMisses(state, LogLevel::Warning); }
BENCHMARK(BM_NearMissesOfLongSecretsDebugOff)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NearMissesOfLongSecretsDebugOn(benchmark::State& state) { runWithNearMisses(state, LogLevel::Debug); }
BENCHMARK(BM_NearMissesOfLongSecretsDebugOn)->Unit(benchmark::kMillisecond)->Iterations(3);

long statusField(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

std::string replyOfVariant(const std::string& variant) {
    if (variant.find("blank-secret-named") != std::string::npos) return replyOfSecretNamedTexts(JsonLayout::withBlanks);
    if (variant.find("secret-named") != std::string::npos) return replyOfSecretNamedTexts();
    if (variant.find("huge-reply") != std::string::npos) return hugeReply();
    if (variant.find("escaped-secrets") != std::string::npos) return replyOfEscapedSecrets();
    if (variant.find("near-misses") != std::string::npos) return nearMissesReply();
    return vantorell::bench::replyOfOneKilobyte();
}

// Runs in a fresh process: one request of the variant, then how far the process's resident
// memory rose above where it stood just before (kB) on standard output. A process that logs at
// Debug has built the mask of its stored secrets at its first request: one request at Debug goes
// before, at every level, so that the heap looks the same and what is measured is the request's
// own. With long secrets, they are stored next, and for the next request one more goes before;
// the near misses are measured as such a next request.
int measurePeakMemory(const std::string& variant) {
    session();
    answerWith(vantorell::bench::replyOfOneKilobyte());
    logAt(LogLevel::Debug);
    bool ok = oneRequest();
    answerWith(replyOfVariant(variant));
    logAt(variant.find("debug-on") != std::string::npos ? LogLevel::Debug : LogLevel::Warning);
    if (variant.find("long-secrets") != std::string::npos) {
        storeLongSecrets(1);
        if (variant.find("next") != std::string::npos) ok = oneRequest() && ok;
    }
    if (variant.find("near-misses") != std::string::npos) {
        storeLongSecrets(kNearMissedSeed);
        ok = oneRequest() && ok;
    }
    // "5" resets the high-water mark to the present resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusField("VmRSS");
    ok = oneRequest() && ok;
    std::printf("%ld %d\n", statusField("VmHWM") - before, ok ? 1 : 0);
    std::fflush(stdout);
    // _Exit runs no destructor, so the session's directory goes here.
    std::error_code ignored;
    std::filesystem::remove_all(session().environment.directory(), ignored);
    std::_Exit(0);
}

std::string executablePath() {
    char path[PATH_MAX] = {};
    const auto length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

void reportPeakMemory(int rounds) {
    const std::string self = executablePath();
    for (const char* variant :
         {"ordinary-debug-off", "ordinary-debug-on", "secret-named-debug-off", "secret-named-debug-on",
          "blank-secret-named-debug-off", "blank-secret-named-debug-on", "escaped-secrets-debug-off",
          "escaped-secrets-debug-on", "long-secrets-first-debug-off",
          "long-secrets-first-debug-on", "long-secrets-next-debug-off", "long-secrets-next-debug-on",
          "huge-reply-debug-off", "huge-reply-debug-on", "near-misses-debug-off", "near-misses-debug-on"}) {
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
