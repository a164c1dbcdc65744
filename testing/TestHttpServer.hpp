#pragma once

// A small HTTP/1.1 server for tests. It listens on 127.0.0.1 on a free port, records every
// request exactly as it arrived (method, raw target, headers, body by Content-Length for every
// method, GET included) and answers from a script keyed by path. A script entry can delay the
// reply, drop the connection before or in the middle of it, or trickle it out slowly.
//
// One thread serves all connections of an instance with poll(), so a test may open hundreds of
// connections at once without adding threads. Every reply carries "Connection: close".

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantorell::testing {

struct RecordedRequest {
    std::string method;
    std::string target;   ///< the request target exactly as sent, query and all
    std::string version;  ///< "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;  ///< in the order received
    std::string body;

    /// The path: the target up to the first "?".
    std::string path() const;
    /// The query: what follows the first "?" (empty when there is none).
    std::string query() const;
    /// The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    bool hasHeader(std::string_view name) const { return header(name).has_value(); }
};

struct ScriptedReply {
    enum class Drop {
        None,
        BeforeReply,  ///< close the connection without writing a byte
        MidReply,     ///< write the head and half the body, then close
    };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    /// Sent as it is: any bytes, UTF-8 or not. Content-Length is added unless a header sets it.
    std::string body;
    /// Wait this long after the request has arrived before answering.
    std::chrono::milliseconds delay{0};
    /// Answer only once the test calls releaseHeldReplies() (never, if it does not).
    bool held = false;
    Drop drop = Drop::None;
    /// When set, the reply goes out in pieces of trickleBytes, one every trickleInterval.
    std::size_t trickleBytes = 0;
    std::chrono::milliseconds trickleInterval{0};

    static ScriptedReply json(std::string body, int status = 200);
    static ScriptedReply redirect(std::string location, int status = 302);
};

class TestHttpServer {
public:
    /// Starts listening on 127.0.0.1 on a free port. Throws std::runtime_error when it cannot.
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    /// "http://127.0.0.1:<port>", without a trailing "/".
    std::string baseUrl() const;

    /// The reply for requests whose path (target up to the first "?") is exactly this.
    void on(const std::string& path, ScriptedReply reply);
    /// The reply for every path without its own entry (initially 200 with "{}").
    void setDefaultReply(ScriptedReply reply);

    /// Answers before the script: for a server whose reply depends on what it received. It runs
    /// on the server thread, one request at a time; nullopt leaves the request to the script,
    /// and an exception becomes a 500 reply.
    using Responder = std::function<std::optional<ScriptedReply>(const RecordedRequest&)>;
    void respondWith(Responder responder);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    /// Waits until at least count requests have been recorded; false on time-out.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clearRequests();
    /// Lets every reply held so far go out; requests that arrive later are held again.
    void releaseHeldReplies();

    /// Closes the listening socket and every open connection and joins the server thread.
    /// Safe to call more than once; the destructor calls it.
    void stop();

private:
    struct Connection;

    void run();
    void acceptConnections();
    void readFrom(Connection& connection);
    void writeTo(Connection& connection);
    void startReply(Connection& connection, RecordedRequest request);
    ScriptedReply replyFor(const RecordedRequest& request) const;
    int pollTimeoutMs() const;
    void fireTimers();
    void releaseConnections();

    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    bool stopping_ = false;  // guarded by mutex_
    std::uint64_t releases_ = 0;  // guarded by mutex_: how often held replies were let go

    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::map<std::string, ScriptedReply> script_;
    ScriptedReply defaultReply_;
    Responder responder_;
    std::vector<RecordedRequest> requests_;

    // Touched only by the server thread.
    std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace vantorell::testing
