// Signing cost: the library's own SHA-1 and HMAC-SHA1 against OpenSSL's on the same input.
// Prints the ratio of OpenSSL's time to ours after the runs: 1.0 means as fast, above 1 faster.

#include "bench/TimingReporter.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HMAC.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/SHA1.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <string>
#include <vector>


namespace {

using vantorell::Bytes;

Bytes pattern(std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        // Each byte is derived from its index alone, and the cast keeps its low eight bits, so
        // every run hashes the same input.
        bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    return bytes;
}

const Bytes& oneMebibyte() {
    // Built once on first use, so filling the 1,048,576 bytes is never timed.
    static const Bytes bytes = pattern(1 << 20);
    return bytes;
}

// A base string of the size a developer-API request signs, and a secret of a usual length.
const Bytes& baseString() {
    static const Bytes bytes = [] {
        std::string text =
            "GET&http%3A%2F%2Fshop.example%2FDeveloperAPI%2Fcarts%2FCart%2FM1%3FstoreId%3D12&oauth_consumer_key"
            "%3Dpk%26oauth_nonce%3D123400%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1620000000"
            "%26oauth_version%3D1.0";
        // Pads the text with 'x' to exactly 300 bytes, the size that the benchmark names carry.
        text.resize(300, 'x');
        return Bytes(text.begin(), text.end());
    }();
    return bytes;
}

const Bytes& secret() {
    // At 32 bytes the key is shorter than SHA-1's 64-byte block, so HMAC uses it as it stands
    // rather than hashing it first.
    static const Bytes bytes = pattern(32);
    return bytes;
}

void Sha1Own(benchmark::State& state) {
    const Bytes& input = oneMebibyte();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantorell::SHA1::digest(input));
    }
    // Bytes per second: iterations times 1,048,576, for throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void Sha1OpenSsl(benchmark::State& state) {
    const Bytes& input = oneMebibyte();
    // EVP_MAX_MD_SIZE fits any digest; SHA-1 writes 20 bytes and sets length to 20.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void HmacSha1Own(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantorell::HMAC::sha1(secret(), baseString()));
    }
    // One signature per round, so items per second reads as signatures per second.
    state.SetItemsProcessed(state.iterations());
}

void HmacSha1OpenSsl(benchmark::State& state) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        HMAC(EVP_sha1(), secret().data(), static_cast<int>(secret().size()), baseString().data(),
             baseString().size(), mac, &length);
        benchmark::DoNotOptimize(mac);
    }
    state.SetItemsProcessed(state.iterations());
}

// The names end in "/own" or "/openssl" after a shared prefix, which printRatio joins back
// together; renaming one side makes its ratio lookup fail.
BENCHMARK(Sha1Own)->Name("SHA1/1MiB/own");
BENCHMARK(Sha1OpenSsl)->Name("SHA1/1MiB/openssl");
BENCHMARK(HmacSha1Own)->Name("HMAC-SHA1/300B/own");
BENCHMARK(HmacSha1OpenSsl)->Name("HMAC-SHA1/300B/openssl");

void printRatio(const TimingReporter& reporter, const char* what, const std::string& prefix) {
    // Both measure work done per second, so the faster one has the smaller time.
    if (const auto ratio = reporter.ratio(prefix + "/openssl", prefix + "/own")) {
        std::printf("%s, own / OpenSSL: %.2f\n", what, *ratio);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the benchmark flags out of argc and argv before anything runs.
    benchmark::Initialize(&argc, argv);
    std::printf("SHA-1 blocks run on %s\n",
                vantorell::SHA1::usesProcessorInstructions() ? "the processor's SHA instructions" : "portable code");
    TimingReporter reporter;
    // The reporter keeps each run's timing so that printRatio can read it afterwards.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatio(reporter, "SHA-1 1 MiB throughput", "SHA1/1MiB");
    printRatio(reporter, "HMAC-SHA1 300-byte signatures per second", "HMAC-SHA1/300B");
    benchmark::Shutdown();
    return 0;
}
