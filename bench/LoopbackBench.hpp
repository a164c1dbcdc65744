#pragma once

// What the loopback round-trip benchmarks share: the 1 KB JSON reply, the loopback server that
// gives it (in this process or in a process of its own), a GET made on a bare libcurl easy handle
// on the caller's thread, the same GET through the asynchronous yardstick (a bare curl multi on a
// thread of its own), a GET through the library's transport, and the median timing of several
// roads interleaved so that all see the same machine state. Traffic goes to 127.0.0.1 only.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/AsyncCurlYardstick.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Http/CurlTransport.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Log/Log.hpp"

namespace vantorell::bench {

/// A developer-API reply of a little over 1,000 bytes.
inline std::string replyOfOneKilobyte() {
    std::string json = R"({"messageCode":"1004","Message":"Success","Products":[)";
    for (int i = 0; json.size() < 1000; ++i) {
        if (i > 0) json += ",";
        json += R"({"ProductId":")" + std::to_string(1000 + i) + R"(","Title":"Item )" + std::to_string(i) + "\"}";
    }
    return json + "]}";
}

/// The loopback server, answering every request with the 1 KB reply.
struct LoopbackServer {
    testing::TestHttpServer server;

    LoopbackServer() { server.setDefaultReply(testing::ScriptedReply::json(replyOfOneKilobyte())); }
    std::string url(const std::string& target) const { return server.baseUrl() + target; }
};

/// The loopback server in a child process, so that its work and its memory are no part of what
/// is measured here. Must be made before this process starts any thread.
class LoopbackServerProcess {
public:
    LoopbackServerProcess() {
        int ports[2];
        if (::pipe(ports) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) serveUntilOrphaned(ports[1]);
        ::close(ports[1]);
        if (::read(ports[0], &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_)) port_ = 0;
        ::close(ports[0]);
    }

    ~LoopbackServerProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

    LoopbackServerProcess(const LoopbackServerProcess&) = delete;
    LoopbackServerProcess& operator=(const LoopbackServerProcess&) = delete;

    bool running() const { return port_ != 0; }
    std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port_) + target; }

private:
    [[noreturn]] static void serveUntilOrphaned(int portPipe) {
        const pid_t parent = ::getppid();
        LoopbackServer loopback;
        const std::uint16_t port = loopback.server.port();
        [[maybe_unused]] auto written = ::write(portPipe, &port, sizeof port);
        ::close(portPipe);
        // The server keeps every request it records; drop them now and then.
        while (::getppid() == parent) {
            ::usleep(200000);
            loopback.server.clearRequests();
        }
        std::_Exit(0);
    }

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

inline std::size_t appendTo(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

/// The GET on a fresh easy handle, on the calling thread; the reply is only collected.
inline bool bareCurlRoundTrip(const std::string& url, const std::vector<std::string>& headers = {}) {
    std::string body;
    CURL* easy = curl_easy_init();
    if (!easy) return false;
    curl_slist* headerList = nullptr;
    for (const auto& header : headers) headerList = curl_slist_append(headerList, header.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    const bool ok = curl_easy_perform(easy) == CURLE_OK && !body.empty();
    curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
    return ok;
}

/// One GET through the library's transport, waiting for its completion as a caller would.
inline bool transportRoundTrip(const std::string& url, std::vector<platform::HttpHeader> headers = {}) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> outcome;
    platform::TransportRequest request;
    request.url = url;
    request.headers = std::move(headers);
    platform::HttpTransport::defaultTransport()->send(std::move(request), [&](platform::TransportResult result) {
        std::lock_guard lock(mutex);
        outcome = result.data && !result.data->empty();
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outcome.has_value(); });
    return *outcome;
}

/// The asynchronous yardstick with the transport's connection limit, made on first use.
inline AsyncCurlYardstick& yardstick() {
    static auto* instance = new AsyncCurlYardstick(platform::CurlTransport::connectionLimit);
    return *instance;
}

/// One GET through the asynchronous yardstick; `onReply` runs on the yardstick's thread and
/// decides success from the reply.
inline bool yardstickRoundTrip(const std::string& url, std::vector<std::string> headers = {},
                               const std::function<bool(const std::string&)>& onReply = {}) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> outcome;
    yardstick().send(url, std::move(headers), [&](bool ok, std::string body) {
        const bool accepted = ok && (onReply ? onReply(body) : !body.empty());
        std::lock_guard lock(mutex);
        outcome = accepted;
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outcome.has_value(); });
    return *outcome;
}

/// Waits until `count` completions have come in.
class Countdown {
public:
    explicit Countdown(int count) : left_(count) {}
    void completeOne() {
        std::lock_guard lock(mutex_);
        if (--left_ == 0) done_.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return left_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int left_;
};

/// Hands `count` GETs for `url` to the library's transport at once and waits for all of them.
inline void burstThroughTransport(const std::string& url, int count) {
    Countdown countdown(count);
    for (int i = 0; i < count; ++i) {
        platform::TransportRequest request;
        request.url = url;
        platform::HttpTransport::defaultTransport()->send(std::move(request),
                                                          [&](platform::TransportResult) { countdown.completeOne(); });
    }
    countdown.wait();
    platform::HttpTransport::defaultTransport()->waitIdle();
}

/// The same through the asynchronous yardstick.
inline void burstThroughYardstick(const std::string& url, int count) {
    Countdown countdown(count);
    for (int i = 0; i < count; ++i) yardstick().send(url, {}, [&](bool, std::string) { countdown.completeOne(); });
    countdown.wait();
}

/// One way of making the round trip, timed against the others.
struct Road {
    const char* name;
    std::function<bool()> roundTrip;
};

/// The median of each road over `rounds` interleaved round trips, and how many failed.
struct RoadMedians {
    std::vector<double> microseconds;
    int failures = 0;
};

inline double median(std::vector<double> samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

/// Runs the roads in turn, `rounds` times; `betweenRounds(i)` runs after round i (e.g. to drop
/// what the test server recorded, whose memory is no part of any road).
inline RoadMedians interleavedMedians(const std::vector<Road>& roads, int rounds,
                                      const std::function<void(int)>& betweenRounds) {
    std::vector<std::vector<double>> samples(roads.size());
    RoadMedians result;
    for (int i = 0; i < rounds; ++i) {
        // Each round starts with another road: the first request after a pause finds the
        // library's threads asleep and pays for waking them, which no road should always pay.
        for (std::size_t step = 0; step < roads.size(); ++step) {
            const std::size_t road = (step + static_cast<std::size_t>(i)) % roads.size();
            const auto started = std::chrono::steady_clock::now();
            if (!roads[road].roundTrip()) ++result.failures;
            samples[road].push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
        }
        betweenRounds(i);
    }
    for (auto& roadSamples : samples) result.microseconds.push_back(median(std::move(roadSamples)));
    return result;
}

/// Prints "what, median of N interleaved round trips: A x us, B y us; ratio A/B r (goal), ...; n failed".
/// Each ratio is (numerator road, denominator road, goal text or nullptr).
struct Ratio {
    std::size_t numerator;
    std::size_t denominator;
    const char* goal;
};

inline void printMedians(const char* what, int rounds, const std::vector<Road>& roads, const RoadMedians& medians,
                         const std::vector<Ratio>& ratios) {
    std::printf("%s, median of %d interleaved round trips:", what, rounds);
    for (std::size_t road = 0; road < roads.size(); ++road) {
        std::printf("%s %s %.1f us", road == 0 ? "" : ",", roads[road].name, medians.microseconds[road]);
    }
    for (std::size_t i = 0; i < ratios.size(); ++i) {
        const auto& ratio = ratios[i];
        std::printf("%s %s/%s %.3f", i == 0 ? "; ratio" : ",", roads[ratio.numerator].name,
                    roads[ratio.denominator].name,
                    medians.microseconds[ratio.numerator] / medians.microseconds[ratio.denominator]);
        if (ratio.goal) std::printf(" (goal %s)", ratio.goal);
    }
    std::printf("; %d failed\n", medians.failures);
}

/// Sets up libcurl and the log as every run wants them, then runs the registered benchmarks;
/// false for an argument the benchmark library does not know.
inline bool runRegisteredBenchmarks(int& argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    platform::Log::setLevel(platform::LogLevel::Warning);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

}  // namespace vantorell::bench
