// What a hostile reply costs once it has arrived: parsing it, masking it for a Debug log (by name
// and by value), and the memory that eight of them take while they are parsed at once. Each shape
// runs at n and 2n, so that a cost which grows faster than the input shows as a ratio above two.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Log/SecretValueMask.hpp"

namespace {

using vantorell::platform::JsonParseOutcome;
using vantorell::platform::Log;
using vantorell::platform::parseJson;
using vantorell::platform::SecretValueMask;

/// One object of `keys` members, as in a configuration whose "about_us" was filled by a hostile
/// server: some 15 bytes a key.
std::string wideObject(std::size_t keys) {
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i) {
        if (i > 0) text += ',';
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 10);
    }
    return text + "}";
}

/// A list of `count` one-digit numbers: two bytes of text a value.
std::string listOfNumbers(std::size_t count) {
    std::string text = "{\"a\":[";
    text.reserve(count * 2 + 8);
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "1" : ",1";
    return text + "]}";
}

/// A list of `count` empty texts: the most memory a value can take for three bytes of text.
std::string listOfEmptyTexts(std::size_t count) {
    std::string text = "{\"a\":[";
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "\"\"" : ",\"\"";
    return text + "]}";
}

/// An object of `count` keys of 22 characters (beyond the short-text optimisation): the most
/// memory a member takes per byte of text.
std::string objectOfLongKeys(std::size_t count) {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += "\"k" + std::to_string(i + 1000000) + "abcdefghijklmn\":0";
    }
    return text + "}";
}

long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

/// The most resident memory seen while `work` runs, sampled every millisecond.
template <class Work>
long peakResidentKilobytesDuring(Work work) {
    std::atomic<bool> done{false};
    std::atomic<long> peak{residentKilobytes()};
    std::thread sampler([&] {
        while (!done.load()) {
            peak.store(std::max(peak.load(), residentKilobytes()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    work();
    done.store(true);
    sampler.join();
    return std::max(peak.load(), residentKilobytes());
}

// Eight replies at the limits parsed at once, each on its own thread (more than the transport's
// worker threads, which parse four at a time). Reports the most resident memory the process
// grew by while they were parsed (their texts excluded: those were read before) and, apart, the
// texts themselves.
void BM_EightHostileRepliesAtOnce(benchmark::State& state) {
    const std::size_t limit = vantorell::platform::JsonLimits{}.maxValues;
    std::string text;
    switch (state.range(0)) {
        case 0: text = objectOfLongKeys(limit - 1); break;
        case 1: text = listOfEmptyTexts(limit - 2); break;
        default: text = listOfNumbers(limit - 2); break;
    }
    const std::vector<std::string> texts(8, text);
    long peakGrowth = 0;
    for (auto _ : state) {
        malloc_trim(0);  // memory that earlier runs freed would otherwise hide this run's growth
        const long before = residentKilobytes();
        const long peak = peakResidentKilobytesDuring([&] {
            std::vector<std::thread> threads;
            for (const auto& reply : texts) {
                threads.emplace_back([&reply, &state] {
                    if (parseJson(reply).outcome != JsonParseOutcome::Ok) state.SkipWithError("refused");
                });
            }
            for (auto& thread : threads) thread.join();
        });
        peakGrowth = std::max(peakGrowth, peak - before);
    }
    state.counters["peak_MB"] = static_cast<double>(peakGrowth) / 1000.0;
    state.counters["texts_MB"] = static_cast<double>(text.size() * texts.size()) / 1e6;
}
BENCHMARK(BM_EightHostileRepliesAtOnce)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

// Masking a reply for the Debug log: the whole road, parse, mask and print.
void BM_MaskWideReplyForLog(benchmark::State& state) {
    const std::string text = wideObject(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Log::maskJsonText(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MaskWideReplyForLog)->Arg(160000)->Arg(320000)->Arg(640000)->Unit(benchmark::kMillisecond);

// The same reply as free text (cut off, so not JSON): the masking that replies and bodies fall back to.
void BM_MaskFreeTextForLog(benchmark::State& state) {
    std::string text = wideObject(static_cast<std::size_t>(state.range(0)));
    text = "token%3D" + text.substr(0, text.size() - 1);
    for (auto _ : state) benchmark::DoNotOptimize(Log::maskJsonText(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MaskFreeTextForLog)->Arg(160000)->Arg(320000)->Unit(benchmark::kMillisecond);

// Masking a reply line by value, as each Debug line of a request is, with a request's worth of
// secrets. The line is a hostile server's: it knows the token it gave and fills the reply with
// near-misses of it (each the token but for its last byte), which a search that starts again at
// every place would pay for with the token's length at every byte.
void BM_MaskLineByValue(benchmark::State& state) {
    const std::string token = "tQ/" + std::string(61, 'a') + "9==";
    const std::string nearMiss = "tQ/" + std::string(61, 'a') + "9=,";
    const SecretValueMask mask({token, "otp-token-4711", "consumer-secret", "crm-pass", "stores-pass", "hunter2"});
    std::string line = "Reply: {\"Echo\":\"";
    line.reserve(static_cast<std::size_t>(state.range(0)) + 64);
    while (line.size() < static_cast<std::size_t>(state.range(0))) line += nearMiss;
    line += token + "\"}";
    for (auto _ : state) benchmark::DoNotOptimize(mask.maskIn(line));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_MaskLineByValue)->Arg(10 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

// What a request's Debug lines pay before the first one: every form of each secret, found by one
// pass. The stored token is an ordinary one, then the largest that a login reply can store.
void BM_PrepareMaskOfARequest(benchmark::State& state) {
    std::string token = "tQ/9+x==\"k";
    while (token.size() < static_cast<std::size_t>(state.range(0))) token += token;
    const std::vector<std::string> secrets = {token, "otp-token-4711", "consumer-secret", "crm pass",
                                              "stores-pass", "hunter2&more", "p%26ss word"};
    for (auto _ : state) benchmark::DoNotOptimize(SecretValueMask(secrets));
}
BENCHMARK(BM_PrepareMaskOfARequest)->Arg(10)->Arg(256 << 10)->Unit(benchmark::kMicrosecond);

void BM_ParseWideReply(benchmark::State& state) {
    const std::string text = wideObject(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(parseJson(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseWideReply)->Arg(160000)->Arg(320000)->Arg(640000)->Unit(benchmark::kMillisecond);

void BM_ParseListOfNumbers(benchmark::State& state) {
    const std::string text = listOfNumbers(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(parseJson(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseListOfNumbers)->Arg(450000)->Arg(900000)->Unit(benchmark::kMillisecond);

// The 63 MB reply of small numbers that used to add a gigabyte: refused before it is parsed.
void BM_RefuseReplyBeyondTheLimits(benchmark::State& state) {
    const std::string text = listOfNumbers(31500000);
    for (auto _ : state) {
        const auto parsed = parseJson(text);
        if (!parsed.beyondLimits) state.SkipWithError("a 63 MB reply was parsed");
    }
}
BENCHMARK(BM_RefuseReplyBeyondTheLimits)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
