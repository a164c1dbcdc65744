/*
 * Exercises TestHttpServer from outside by speaking raw HTTP over loopback sockets. Each test
 * scripts replies with on(), setDefaultReply() or respondWith(), sends bytes through exchange(),
 * and checks two things: the exact bytes that came back, and what requests() and requestCount()
 * recorded. bodyOf() splits a reply at the first blank line, so bodies can be compared exactly,
 * including cut or binary ones. Tests that need a held reply run exchange() on another thread
 * through std::async, because exchange() blocks until the server closes the connection or the
 * limit passes.
 */
#include "testing/TestHttpServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantorell::testing {
namespace {

using namespace std::chrono_literals;

// Sends raw bytes to the server and reads until the server closes the connection, so that the
// test sees exactly what went over the wire, cut replies included.
std::string exchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit = 10s) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // MSG_NOSIGNAL makes a send to a connection the server already closed fail with an error
    // instead of raising SIGPIPE in the test process.
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));

    std::string reply;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[64 * 1024];
    // The 100 ms poll keeps the deadline checked even while the server sends nothing. A reply that
    // never ends therefore returns whatever arrived by the limit, possibly an empty string.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) continue;
        ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the server closed the connection; since every reply carries "Connection:
        // close", that close marks the end of the reply.
        if (received <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(received));
    }
    ::close(fd);
    return reply;
}

std::string bodyOf(const std::string& reply) {
    // Without a "\r\n\r\n" the body is empty, so a reply cut before its head ends has no body at
    // all.
    auto end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

TEST(TestHttpServer, RecordsAGetWithABodyAndAnswersFromTheScript) {
    TestHttpServer server;
    server.on("/Items/7", ScriptedReply::json(R"({"ok":1})", 201));

    // Content-Length 9 matches the nine bytes of "name=cart"; the server reads the body even for a
    // GET.
    auto reply = exchange(server.port(),
                          "GET /Items/7?a=1 HTTP/1.1\r\nHost: x\r\nX-Token: abc\r\nContent-Length: 9\r\n\r\nname=cart");

    EXPECT_EQ(reply.rfind("HTTP/1.1 201 ", 0), 0u) << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(reply), R"({"ok":1})");
    // By the time exchange() returns, the server has closed the connection, so the request was
    // recorded before this count is read.
    ASSERT_EQ(server.requestCount(), 1u);
    auto request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/Items/7?a=1");
    EXPECT_EQ(request.path(), "/Items/7");
    EXPECT_EQ(request.query(), "a=1");
    EXPECT_EQ(request.body, "name=cart");
    // Header lookup ignores case, so "x-token" finds "X-Token" and "CONTENT-LENGTH" finds
    // "Content-Length".
    EXPECT_EQ(request.header("x-token"), "abc");
    EXPECT_EQ(request.header("CONTENT-LENGTH"), "9");
    EXPECT_FALSE(request.hasHeader("Authorization"));
}

TEST(TestHttpServer, KeepsATargetWithTwoQuestionMarksAsSentAndRoutesByItsPath) {
    TestHttpServer server;
    server.on("/p", ScriptedReply::json(R"({"route":"p"})"));

    // Routing cuts the target at the first "?", so "/p" matches. No Content-Length header means an
    // empty recorded body.
    auto reply = exchange(server.port(), "POST /p?x=1?oauth_nonce=5&y=%25 HTTP/1.1\r\nHost: x\r\n\r\n");

    EXPECT_EQ(bodyOf(reply), R"({"route":"p"})");
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.requests().front().target, "/p?x=1?oauth_nonce=5&y=%25");
    EXPECT_EQ(server.requests().front().body, "");
}

TEST(TestHttpServer, AResponderAnswersFirstAndLeavesTheRestToTheScript) {
    TestHttpServer server;
    server.on("/p", ScriptedReply::json(R"({"route":"script"})"));
    server.respondWith([](const RecordedRequest& request) -> std::optional<ScriptedReply> {
        // Three outcomes are covered: a throw turns into a 500, nullopt passes the request on to
        // the script, and any other value is the reply.
        if (request.header("X-Fail")) throw std::runtime_error("responder fault");
        if (!request.header("X-Key")) return std::nullopt;
        return ScriptedReply::json(R"({"key":")" + *request.header("X-Key") + R"("})", 401);
    });

    auto answered = exchange(server.port(), "GET /p HTTP/1.1\r\nHost: x\r\nX-Key: k1\r\n\r\n");
    EXPECT_EQ(answered.rfind("HTTP/1.1 401 ", 0), 0u) << answered;
    EXPECT_EQ(bodyOf(answered), R"({"key":"k1"})");
    EXPECT_EQ(bodyOf(exchange(server.port(), "GET /p HTTP/1.1\r\nHost: x\r\n\r\n")), R"({"route":"script"})");
    auto failed = exchange(server.port(), "GET /p HTTP/1.1\r\nHost: x\r\nX-Fail: 1\r\n\r\n");
    EXPECT_EQ(failed.rfind("HTTP/1.1 500 ", 0), 0u) << failed;
    // All three requests are recorded, including the one whose responder threw.
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST(TestHttpServer, DropsTheConnectionBeforeOrInTheMiddleOfTheReply) {
    TestHttpServer server;
    ScriptedReply before;
    before.drop = ScriptedReply::Drop::BeforeReply;
    server.on("/before", before);
    ScriptedReply middle = ScriptedReply::json(std::string(1000, 'x'));
    middle.drop = ScriptedReply::Drop::MidReply;
    server.on("/middle", middle);

    // BeforeReply closes without writing a byte, so the whole exchange is empty.
    EXPECT_EQ(exchange(server.port(), "GET /before HTTP/1.1\r\n\r\n"), "");
    auto cut = exchange(server.port(), "GET /middle HTTP/1.1\r\n\r\n");
    // The head still announces all 1000 bytes, but MidReply sends only half of them, 500.
    EXPECT_NE(cut.find("Content-Length: 1000\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(cut), std::string(500, 'x'));
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST(TestHttpServer, DelaysAndTricklesTheReply) {
    TestHttpServer server;
    ScriptedReply delayed = ScriptedReply::json("{}");
    delayed.delay = 300ms;
    server.on("/slow", delayed);
    ScriptedReply trickled = ScriptedReply::json(std::string(40, 'y'));
    trickled.trickleBytes = 10;
    trickled.trickleInterval = 20ms;
    server.on("/trickle", trickled);

    auto started = std::chrono::steady_clock::now();
    auto reply = exchange(server.port(), "GET /slow HTTP/1.1\r\n\r\n");
    // The elapsed time covers the whole exchange, so it must be at least the 300 ms delay.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(bodyOf(reply), "{}");

    // The request is on record as soon as it has arrived, before the delayed answer.
    EXPECT_EQ(server.requestCount(), 1u);

    started = std::chrono::steady_clock::now();
    reply = exchange(server.port(), "GET /trickle HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(reply), std::string(40, 'y'));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);  // head and body in 10-byte pieces
}

TEST(TestHttpServer, HoldsAReplyUntilTheTestReleasesIt) {
    TestHttpServer server;
    ScriptedReply held = ScriptedReply::json(R"({"held":1})");
    held.held = true;
    server.on("/held", held);

    // exchange() blocks until the held reply goes out, so it runs on its own thread while this one
    // releases it.
    auto first = std::async(std::launch::async, [&] { return exchange(server.port(), "GET /held HTTP/1.1\r\n\r\n"); });
    ASSERT_TRUE(server.waitForRequests(1));
    // A zero wait that times out shows no reply has arrived yet, at this instant only.
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
    server.releaseHeldReplies();
    EXPECT_EQ(bodyOf(first.get()), R"({"held":1})");

    // A request that arrives after the release is held again.
    auto second = std::async(std::launch::async, [&] { return exchange(server.port(), "GET /held HTTP/1.1\r\n\r\n"); });
    // Two, not one: requests accumulate across exchanges because nothing clears them between the
    // two.
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
    server.releaseHeldReplies();
    EXPECT_EQ(bodyOf(second.get()), R"({"held":1})");
}

TEST(TestHttpServer, SendsALargeBodyOfArbitraryBytesIntact) {
    TestHttpServer server;
    std::string bytes(11 * 1024 * 1024, '\0');
    // The bytes cycle from 0x80 through 0xFF, so the 11 MiB body is not valid UTF-8 and must pass
    // untouched.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0x80 + i % 0x80);
    ScriptedReply reply;
    reply.body = bytes;
    server.setDefaultReply(reply);

    // exchange() has a default ten-second limit, so a transfer that stalls shows up as a short
    // body and fails the comparison.
    EXPECT_EQ(bodyOf(exchange(server.port(), "GET /any HTTP/1.1\r\n\r\n")), bytes);
}

TEST(TestHttpServer, RunsSeveralInstancesAndStopsCleanly) {
    TestHttpServer front;
    TestHttpServer developer;
    // Each instance binds its own free port.
    EXPECT_NE(front.port(), developer.port());
    EXPECT_EQ(front.baseUrl(), "http://127.0.0.1:" + std::to_string(front.port()));

    exchange(developer.port(), "GET /d HTTP/1.1\r\n\r\n");
    EXPECT_EQ(front.requestCount(), 0u);
    // The short 50 ms timeout keeps this expected false result cheap.
    EXPECT_FALSE(front.waitForRequests(1, 50ms));
    EXPECT_EQ(developer.requestCount(), 1u);

    // A connection left half-sent must not hold up stop().
    int idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(front.port());
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Eight bytes of an unfinished request line, with no CRLF, so the server keeps waiting for the
    // rest of the request.
    ASSERT_EQ(::send(idle, "GET / HT", 8, MSG_NOSIGNAL), 8);
    front.stop();
    // A second stop() on the same instance must return without effect.
    front.stop();
    ::close(idle);

    // The other instance still runs; clearRequests() empties its record.
    developer.clearRequests();
    EXPECT_EQ(developer.requestCount(), 0u);
}

}  // namespace
}  // namespace vantorell::testing
