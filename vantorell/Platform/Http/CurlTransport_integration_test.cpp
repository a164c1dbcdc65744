/*
 * Exercises the transport end to end against local servers: a scripted HTTP server that records
 * every request it receives, a TLS server, and a bound port that never listens. Most tests go
 * through sendAndWait, which sends one request, blocks for its first completion and then calls
 * waitIdle, so that a repeated completion is counted before the outcome is read. Parameterized
 * suites cover what goes on the wire, what a reused handle must not carry over, and how bodies and
 * statuses come back. The remaining tests cover failures, reply limits, refused input, time-out
 * extremes, redirects, failure logging, TLS trust and the transport's lifetime.
 */
#include "vantorell/Platform/Http/CurlTransport.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "testing/LogCapture.hpp"
#include "testing/TestHttpServer.hpp"
#include "testing/TestTlsServer.hpp"
#include "vantorell/Platform/Log/Log.hpp"

namespace vantorell::platform {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedReply;
using testing::TestHttpServer;

// One request's end as sendAndWait sees it: the result the completion was last given, how many
// times it ran, and the thread it ran on, which the tests expect to differ from the test's own.
struct Outcome {
    TransportResult result;
    int calls = 0;
    std::thread::id thread;
};

// Sends one request and waits for its completion; the transport is drained afterwards, so a
// second call of the completion would show in `calls`.
Outcome sendAndWait(CurlTransport& transport, TransportRequest request) {
    std::promise<void> done;
    // The completion shares ownership of the outcome, while done and calls are captured by
    // reference from this frame.
    auto outcome = std::make_shared<Outcome>();
    std::atomic<int> calls{0};
    transport.send(std::move(request), [&, outcome](TransportResult result) {
        outcome->result = std::move(result);
        outcome->thread = std::this_thread::get_id();
        // Only the first call fulfils the promise, since a second set_value on a promise throws;
        // later calls still count.
        if (calls.fetch_add(1) == 0) done.set_value();
    });
    // A missed deadline is only reported, so waitIdle below still runs before the function
    // returns.
    EXPECT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    // After waitIdle the completions have settled, so the count read next includes any second
    // call.
    transport.waitIdle();
    outcome->calls = calls.load();
    return *outcome;
}

// A nullopt body means no body at all, which is not the same as an empty one: a POST without a
// body is expected to announce Content-Length 0, while a GET without one sends no such header.
TransportRequest request(std::string method, std::string url, std::optional<std::string> body = std::nullopt) {
    TransportRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.body = std::move(body);
    return request;
}

// Members are destroyed in reverse order, so the transport goes before the server and ends its
// requests while the server still runs.
class CurlTransportTest : public ::testing::Test {
protected:
    TestHttpServer server;
    CurlTransport transport;
};

// One method and body, and the Content-Length value expected on the wire for them.
struct WireCase {
    const char* method;
    std::optional<std::string> body;
    const char* contentLength;  // nullptr: no Content-Length header on the wire
};

class BodyOnTheWire : public CurlTransportTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(BodyOnTheWire, SendsTheMethodAndTheBodyAsGiven) {
    const auto& wire = GetParam();
    auto outcome = sendAndWait(transport, request(wire.method, server.baseUrl() + "/items", wire.body));

    ASSERT_TRUE(outcome.result.data.has_value()) << outcome.result.error;
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_EQ(server.requestCount(), 1u);
    auto recorded = server.requests().front();
    EXPECT_EQ(recorded.method, wire.method);
    // A request without a body is expected to arrive with an empty one.
    EXPECT_EQ(recorded.body, wire.body.value_or(""));
    EXPECT_EQ(recorded.header("Content-Length"), wire.contentLength ? std::optional<std::string>(wire.contentLength)
                                                                    : std::nullopt);
    // Checked for every case, including the 100000-byte POST, for which libcurl can add an Expect
    // header of its own.
    EXPECT_FALSE(recorded.hasHeader("Expect"));
}

// Worked lengths: "name=cart&qty=2" is 15 bytes and {"a":1} is 7, so those are the announced
// values; a GET or DELETE without a body announces nothing.
INSTANTIATE_TEST_SUITE_P(Methods, BodyOnTheWire,
                         ::testing::Values(WireCase{"GET", "name=cart&qty=2", "15"},
                                           WireCase{"GET", std::nullopt, nullptr},
                                           WireCase{"POST", std::nullopt, "0"},
                                           WireCase{"POST", std::string(100000, 'b'), "100000"},
                                           WireCase{"PUT", "{\"a\":1}", "7"},
                                           WireCase{"DELETE", std::nullopt, nullptr}));

TEST_F(CurlTransportTest, SendsHeadersInOrderAndTheUrlExactlyAsGiven) {
    // The target holds "..", "//", a second "?" and percent escapes, among them %2526, which
    // decodes once to %26; the server must see it byte for byte, neither normalized nor encoded
    // again.
    auto sent = request("GET", server.baseUrl() + "/a/../b//c?x=1?oauth_nonce=5&y=%25z&z=%2526");
    sent.headers = {{"AccessToken", "", true}, {"APIVersion", "3"}, {"Accept", "application/json"}};
    auto outcome = sendAndWait(transport, sent);

    ASSERT_TRUE(outcome.result.data) << outcome.result.error;
    auto recorded = server.requests().front();
    EXPECT_EQ(recorded.target, "/a/../b//c?x=1?oauth_nonce=5&y=%25z&z=%2526");
    EXPECT_EQ(recorded.header("AccessToken"), "");  // an empty value still goes out
    EXPECT_EQ(recorded.header("APIVersion"), "3");
    EXPECT_EQ(recorded.header("Accept"), "application/json");
    // Accept-Encoding is expected though the request never set it, while no Cookie header may
    // appear.
    EXPECT_TRUE(recorded.hasHeader("Accept-Encoding"));
    EXPECT_FALSE(recorded.hasHeader("Cookie"));
    // Only the three given names are compared, because other headers are added around them on the
    // wire.
    std::vector<std::string> names;
    for (const auto& [name, value] : recorded.headers) {
        if (name == "AccessToken" || name == "APIVersion" || name == "Accept") names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"AccessToken", "APIVersion", "Accept"}));
}

// The transport hands a finished request's handle to the next one: nothing of the first may reach
// the second, whichever options the first needed.
class HandleReuse : public CurlTransportTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(HandleReuse, ARequestCarriesNothingOfTheOneBeforeIt) {
    const auto& before = GetParam();
    // The first reply sets a cookie, so a Cookie header on the second request would show that
    // state was kept between them.
    auto withCookie = ScriptedReply::json("{}");
    withCookie.headers.emplace_back("Set-Cookie", "session=1; Path=/");
    server.setDefaultReply(withCookie);
    auto first = request(before.method, server.baseUrl() + "/first", before.body);
    first.headers = {{"AccessToken", "secret", true}, {"APIVersion", "3"}};
    ASSERT_TRUE(sendAndWait(transport, first).result.data);

    // A bare GET with no body and no headers, so anything more on the wire can only come from the
    // first request.
    auto outcome = sendAndWait(transport, request("GET", server.baseUrl() + "/second"));

    ASSERT_TRUE(outcome.result.data.has_value()) << outcome.result.error;
    EXPECT_FALSE(outcome.result.data->empty());  // not a HEAD
    ASSERT_EQ(server.requestCount(), 2u);
    auto recorded = server.requests().back();
    EXPECT_EQ(recorded.method, "GET");
    EXPECT_EQ(recorded.target, "/second");
    EXPECT_EQ(recorded.body, "");
    // A body-less GET announces no Content-Length, as in BodyOnTheWire, so one here would be left
    // over from the request before.
    EXPECT_FALSE(recorded.hasHeader("Content-Length"));
    EXPECT_FALSE(recorded.hasHeader("AccessToken"));
    EXPECT_FALSE(recorded.hasHeader("APIVersion"));
    EXPECT_FALSE(recorded.hasHeader("Cookie"));
}

// Each case leaves a different mark on a handle: a POST, PUT or GET body, or HEAD's reply without
// a body, which the second request's non-empty data checks for.
INSTANTIATE_TEST_SUITE_P(AfterEachKindOfRequest, HandleReuse,
                         ::testing::Values(WireCase{"POST", "name=cart&qty=2", "15"},
                                           WireCase{"HEAD", std::nullopt, nullptr},
                                           WireCase{"PUT", "{\"a\":1}", "7"},
                                           WireCase{"GET", "q=1", "3"}));

// A reply the server sends, with the body and status the completion is expected to get for it.
struct ReplyCase {
    const char* name;
    ScriptedReply reply;
    std::string expectedData;
    long expectedStatus;
};

ScriptedReply gzipped() {
    static const char bytes[] =
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xaa\xca\x2c\x28\x48\x4d\x51\xb2\x2a\x29\x2a\x4d"
        "\xad\x05\x00\x84\x28\xbc\x08\x0f\x00\x00\x00";
    // sizeof bytes - 1 leaves out the literal's closing NUL, and passing the length keeps zero
    // bytes inside the data where a plain C-string constructor would stop.
    ScriptedReply reply = ScriptedReply::json(std::string(bytes, sizeof bytes - 1));
    // With this header the transport is expected to decode the body, so the case compares against
    // the decoded text.
    reply.headers.emplace_back("Content-Encoding", "gzip");
    return reply;
}

std::string notUtf8() { return std::string("\xff\xfe{\"a\":\"\xc3\x28\"}", 11); }
// Ten MiB plus five spaces between two brackets: 10,485,760 + 5 + 2 = 10,485,767 bytes.
std::string large() { return "[" + std::string(10 * 1024 * 1024 + 5, ' ') + "]"; }

class ReplyDelivery : public CurlTransportTest, public ::testing::WithParamInterface<ReplyCase> {};

// A 404 or 500 still counts as a delivered reply with data; the status is passed along, not turned
// into a failure.
TEST_P(ReplyDelivery, DeliversTheBodyWhateverTheStatus) {
    server.setDefaultReply(GetParam().reply);
    auto outcome = sendAndWait(transport, request("GET", server.baseUrl() + "/r"));

    ASSERT_TRUE(outcome.result.data.has_value()) << outcome.result.error;
    EXPECT_TRUE(*outcome.result.data == GetParam().expectedData) << "size " << outcome.result.data->size();
    EXPECT_EQ(outcome.result.status, GetParam().expectedStatus);
    EXPECT_EQ(outcome.calls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyDelivery,
    ::testing::Values(ReplyCase{"Json", ScriptedReply::json(R"({"a":1})"), R"({"a":1})", 200},
                      ReplyCase{"HtmlWith500", ScriptedReply::json("<html>oops</html>", 500), "<html>oops</html>", 500},
                      ReplyCase{"JsonWith404", ScriptedReply::json(R"({"Message":"x"})", 404), R"({"Message":"x"})", 404},
                      ReplyCase{"Empty", ScriptedReply::json(""), "", 200},
                      ReplyCase{"NotUtf8", ScriptedReply::json(notUtf8()), notUtf8(), 200},
                      ReplyCase{"Gzip", gzipped(), R"({"zipped":true})", 200},
                      ReplyCase{"TenMegabytes", ScriptedReply::json(large()), large(), 200}),
    [](const auto& info) { return std::string(info.param.name); });

// A finished request's memory goes on the I/O loop's next turn, not when the transport goes: after
// a burst of large replies, two more requests go through, the first taken up by a turn of the loop
// after the burst had settled and the second by a later one, which freed the whole burst. At most
// those two are still held, however long the burst.
TEST_F(CurlTransportTest, FreesEachFinishedRequestOnTheLoopsNextTurn) {
    constexpr int burst = 100;
    // 256 KiB per reply times 100 replies is 26,214,400 bytes that stay held unless each finished
    // request is freed.
    server.setDefaultReply(ScriptedReply::json(std::string(256 * 1024, 'x')));
    std::atomic<int> delivered{0};
    for (int i = 0; i < burst; ++i) {
        transport.send(request("GET", server.baseUrl() + "/large"), [&delivered](TransportResult result) {
            if (result.data) delivered.fetch_add(1);
        });
    }
    transport.waitIdle();
    ASSERT_EQ(delivered.load(), burst);

    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(sendAndWait(transport, request("GET", server.baseUrl() + "/x")).result.data);
    }
    // Measured after the two requests, since by then the loop has had the turns described above.
    EXPECT_LE(transport.finishedRequestsHeldForTesting(), 2u);
}

TEST_F(CurlTransportTest, EndsInOneFailureWhenNoReplyArrives) {
    ScriptedReply dropped;
    dropped.drop = ScriptedReply::Drop::BeforeReply;
    server.on("/dropped", dropped);
    ScriptedReply cut = ScriptedReply::json(std::string(200000, 'x'));
    cut.drop = ScriptedReply::Drop::MidReply;
    server.on("/cut", cut);
    ScriptedReply never = ScriptedReply::json("{}");
    never.held = true;  // never released: only a time-out can end these requests
    server.on("/never", never);

    // The port of a server that has already been destroyed, so nothing listens there when the
    // first request connects.
    std::uint16_t closedPort = 0;
    {
        TestHttpServer gone;
        closedPort = gone.port();
    }
    auto timedOut = request("GET", server.baseUrl() + "/never");
    timedOut.resourceTimeout = 300ms;
    auto idle = request("GET", server.baseUrl() + "/never");
    idle.requestTimeout = 1s;  // nothing arrives for longer than this, though the whole may take 40 s

    // Five ways to get no reply: a refused connection, a drop before replying, a cut mid-body, the
    // whole-exchange time-out and the first-bytes time-out; each must end in one completion with
    // an error and no data.
    for (auto sent : {request("GET", "http://127.0.0.1:" + std::to_string(closedPort) + "/x"),
                      request("GET", server.baseUrl() + "/dropped"), request("POST", server.baseUrl() + "/cut"),
                      timedOut, idle}) {
        auto outcome = sendAndWait(transport, sent);
        EXPECT_FALSE(outcome.result.data.has_value()) << sent.url;
        EXPECT_FALSE(outcome.result.error.empty()) << sent.url;
        EXPECT_EQ(outcome.calls, 1) << sent.url;
    }
}

TEST_F(CurlTransportTest, EndsAReplyLargerThanTheLimitInOneFailure) {
    server.on("/big", ScriptedReply::json(std::string(300000, 'x')));
    server.on("/zipped", gzipped());  // 15 bytes once decoded

    // A 300000-byte body under a limit of exactly 300000 is delivered, so the limit is inclusive,
    // and one byte less fails; the zipped reply is 15 bytes once decoded against a limit of 14 and
    // fails, so the limit counts decoded bytes.
    for (auto [path, limit, delivered] : {std::tuple{"/big", std::size_t{300000}, true},
                                          std::tuple{"/big", std::size_t{299999}, false},
                                          std::tuple{"/zipped", std::size_t{14}, false}}) {
        auto sent = request("GET", server.baseUrl() + path);
        sent.maxReplyBytes = limit;
        auto outcome = sendAndWait(transport, sent);
        EXPECT_EQ(outcome.result.data.has_value(), delivered) << path << " " << limit;
        // The error is empty exactly when the data is delivered.
        EXPECT_EQ(outcome.result.error.empty(), delivered) << outcome.result.error;
        EXPECT_EQ(outcome.calls, 1);
    }
}

TEST_F(CurlTransportTest, RefusesWhatItCannotSendWithoutTouchingTheNetwork) {
    auto injected = request("GET", server.baseUrl() + "/x");
    // A CR LF inside a header value would end that header line and start another one on the wire.
    injected.headers = {{"AccessToken", "abc\r\nX-Evil: 1"}};
    // A method that holds a whole request line and CR LF, which must not be written out as given.
    auto badMethod = request("GET /other HTTP/1.1\r\n", server.baseUrl() + "/x");

    // An empty URL, relative paths, ftp and file schemes, a URL without a host, port 99999 (above
    // the largest port, 65535) and a path with an embedded NUL, kept by the explicit length.
    for (auto sent : {request("GET", ""), request("GET", "Banners/77"), request("GET", "/Banners/77"),
                      request("GET", "ftp://127.0.0.1/x"), request("GET", "file:///etc/passwd"),
                      request("GET", "http://"), request("GET", "http://127.0.0.1:99999/x"),
                      request("GET", server.baseUrl() + std::string("/x\0/../y", 9)), injected, badMethod}) {
        auto outcome = sendAndWait(transport, sent);
        EXPECT_FALSE(outcome.result.data.has_value()) << sent.url;
        EXPECT_EQ(outcome.calls, 1) << sent.url;
        // Even a refused request completes on another thread and not inside send.
        EXPECT_NE(outcome.thread, std::this_thread::get_id());
    }
    // No request reached the server, so every refusal happened before anything was sent.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(CurlTransportTest, TakesTheLongestTimeOutsAsNoLimit) {
    auto sent = request("GET", server.baseUrl() + "/x");
    // The largest representable durations are taken as no limit, and the request succeeds.
    sent.requestTimeout = std::chrono::milliseconds::max();
    sent.resourceTimeout = std::chrono::milliseconds::max();
    auto outcome = sendAndWait(transport, sent);
    EXPECT_TRUE(outcome.result.data) << outcome.result.error;

    // The smallest duration is negative; the request fails, with exactly one completion.
    sent.resourceTimeout = std::chrono::milliseconds::min();
    outcome = sendAndWait(transport, sent);
    EXPECT_FALSE(outcome.result.data);
    EXPECT_EQ(outcome.calls, 1);
}

TEST_F(CurlTransportTest, CompletesOnAnotherThread) {
    auto outcome = sendAndWait(transport, request("GET", server.baseUrl() + "/x"));
    ASSERT_TRUE(outcome.result.data);
    EXPECT_NE(outcome.thread, std::this_thread::get_id());
}

TEST_F(CurlTransportTest, FollowsRedirectsAndKeepsCredentialsOnTheSameHost) {
    TestHttpServer otherHost;
    otherHost.setDefaultReply(ScriptedReply::json(R"({"where":"other"})"));
    server.on("/same", ScriptedReply::redirect("/landing"));
    server.on("/away", ScriptedReply::redirect(otherHost.baseUrl() + "/landing?a=1", 301));
    server.on("/landing", ScriptedReply::json(R"({"where":"same"})"));

    // Authorization and AccessToken are expected to follow a same-host redirect and be dropped for
    // another host, while APIVersion goes to both.
    auto withCredentials = [&](const std::string& path) {
        auto sent = request("GET", server.baseUrl() + path);
        sent.headers = {{"Authorization", "Basic dXNlcjpwYXNz"}, {"AccessToken", "t0k3n", true}, {"APIVersion", "4"}};
        return sent;
    };

    auto same = sendAndWait(transport, withCredentials("/same"));
    ASSERT_TRUE(same.result.data) << same.result.error;
    EXPECT_EQ(*same.result.data, R"({"where":"same"})");
    // Two requests: /same and the /landing it redirects to.
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.requests()[1].header("Authorization"), "Basic dXNlcjpwYXNz");
    EXPECT_EQ(server.requests()[1].header("AccessToken"), "t0k3n");

    auto away = sendAndWait(transport, withCredentials("/away"));
    ASSERT_TRUE(away.result.data) << away.result.error;
    EXPECT_EQ(*away.result.data, R"({"where":"other"})");
    ASSERT_EQ(otherHost.requestCount(), 1u);
    auto landed = otherHost.requests().front();
    // The redirect's query string is kept on the new host.
    EXPECT_EQ(landed.target, "/landing?a=1");
    EXPECT_FALSE(landed.hasHeader("Authorization"));
    EXPECT_FALSE(landed.hasHeader("AccessToken"));
    EXPECT_EQ(landed.header("APIVersion"), "4");
}

TEST_F(CurlTransportTest, RedirectsChangeOrKeepTheMethodAsBrowsersDo) {
    server.on("/found", ScriptedReply::redirect("/landing", 302));
    server.on("/temporary", ScriptedReply::redirect("/landing", 307));
    server.on("/landing", ScriptedReply::json(R"({"ok":1})"));

    ASSERT_TRUE(sendAndWait(transport, request("POST", server.baseUrl() + "/found", "a=1")).result.data);
    ASSERT_TRUE(sendAndWait(transport, request("POST", server.baseUrl() + "/temporary", "b=2")).result.data);

    // Recorded in order: /found, its landing, /temporary, its landing, so indices 1 and 3 are the
    // redirected requests.
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[1].method, "GET");
    EXPECT_EQ(recorded[1].body, "");
    EXPECT_EQ(recorded[3].method, "POST");
    EXPECT_EQ(recorded[3].body, "b=2");
}

// A 307 or 308 would send the body (a login's password, say) to wherever it points: to another
// origin the request fails once and nothing is sent there. The other redirects go on as a GET.
TEST_F(CurlTransportTest, FollowsARedirectThatResendsTheBodyOnlyWithinTheOrigin) {
    TestHttpServer otherHost;
    server.on("/landing", ScriptedReply::json(R"({"where":"same"})"));
    for (int status : {307, 308}) {
        server.on("/" + std::to_string(status) + "/away", ScriptedReply::redirect(otherHost.baseUrl() + "/login", status));
        server.on("/" + std::to_string(status) + "/same", ScriptedReply::redirect(server.baseUrl() + "/landing", status));
    }
    server.on("/303/away", ScriptedReply::redirect(otherHost.baseUrl() + "/landing", 303));

    for (int status : {307, 308}) {
        auto base = server.baseUrl() + "/" + std::to_string(status);
        auto away = sendAndWait(transport, request("POST", base + "/away", "UserName=u&Password=secret"));
        EXPECT_FALSE(away.result.data.has_value()) << status;
        // The failed result carries the status of the 307 or 308 itself.
        EXPECT_EQ(away.result.status, status);
        EXPECT_EQ(away.calls, 1);

        // Cleared so that the count of 2 is this redirect and its landing only.
        server.clearRequests();
        auto same = sendAndWait(transport, request("POST", base + "/same", "UserName=u&Password=secret"));
        EXPECT_EQ(same.result.data, R"({"where":"same"})") << status;
        ASSERT_EQ(server.requestCount(), 2u);
        EXPECT_EQ(server.requests()[1].body, "UserName=u&Password=secret");
    }
    // For both statuses, nothing reached the other host.
    EXPECT_EQ(otherHost.requestCount(), 0u);

    auto seeOther = sendAndWait(transport, request("POST", server.baseUrl() + "/303/away", "UserName=u&Password=secret"));
    EXPECT_TRUE(seeOther.result.data.has_value()) << seeOther.result.error;
    ASSERT_EQ(otherHost.requestCount(), 1u);
    EXPECT_EQ(otherHost.requests()[0].method, "GET");
    EXPECT_EQ(otherHost.requests()[0].body, "");
}

TEST_F(CurlTransportTest, GivesUpOnEndlessOrForeignRedirects) {
    server.on("/loop", ScriptedReply::redirect("/loop"));
    server.on("/ftp", ScriptedReply::redirect("ftp://127.0.0.1/file"));

    auto loop = sendAndWait(transport, request("GET", server.baseUrl() + "/loop"));
    EXPECT_FALSE(loop.result.data);
    EXPECT_EQ(loop.calls, 1);
    EXPECT_EQ(server.requestCount(), 11u);  // the request and ten redirects

    auto foreign = sendAndWait(transport, request("GET", server.baseUrl() + "/ftp"));
    EXPECT_FALSE(foreign.result.data);
    EXPECT_EQ(foreign.calls, 1);
}

// A port that refuses connections for as long as this lives: bound, so that nothing else can
// take it, but never listening.
class RefusingPort {
public:
    // The zeroed address leaves port 0, so bind takes a free port chosen by the system, and
    // getsockname reads it back.
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Any failure throws, so a constructed RefusingPort always holds a bound socket and a
        // known port.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot bind a port");
        }
        port_ = ntohs(address.sin_port);
    }
    // Closing the socket gives the port back.
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// What a request that failed in the transport leaves in the log: one Warning with where it went
// (scheme, host and port) and why, and nothing of its path or query, which may hold secrets.
struct FailureLogCase {
    const char* name;
    // The origin to send to and the request, made once the servers are up.
    std::function<std::pair<std::string, TransportRequest>(TestHttpServer&, const RefusingPort&)> make;
    const char* reasonPart;
};

// The path and query hold the markers that the log checks below must not find.
constexpr const char* secretPathAndQuery = "/Customers/4711/Orders?AccessToken=s3cr3t-t0k3n&UserId=4711";

// Each case gives the origin the log line must start with and a reason substring it must contain.
const FailureLogCase failureLogCases[] = {
    {"RefusedConnection",
     [](TestHttpServer&, const RefusingPort& closed) {
         return std::pair{closed.baseUrl(), request("GET", closed.baseUrl() + secretPathAndQuery)};
     },
     "connect"},
    {"TimeOut",
     [](TestHttpServer& server, const RefusingPort&) {
         ScriptedReply never = ScriptedReply::json("{}");
         never.held = true;  // never released: only the time-out can end the request
         server.setDefaultReply(never);
         auto sent = request("GET", server.baseUrl() + secretPathAndQuery);
         sent.resourceTimeout = 300ms;
         return std::pair{server.baseUrl(), sent};
     },
     "timed out"},
    {"RedirectRefused",
     [](TestHttpServer& server, const RefusingPort&) {
         // The Location uses ftp, a scheme the transport does not follow, and its token must stay
         // out of the log as well.
         server.setDefaultReply(ScriptedReply::redirect("ftp://127.0.0.1/file?AccessToken=s3cr3t-t0k3n"));
         return std::pair{server.baseUrl(), request("POST", server.baseUrl() + secretPathAndQuery, "a=1")};
     },
     "redirect"},
};

class FailureLog : public ::testing::TestWithParam<FailureLogCase> {
protected:
    TestHttpServer server;
    RefusingPort closed;
    // Capturing from Info up means any further line logged by the request would break the count of
    // one.
    testing::LogCapture log{LogLevel::Info};
    CurlTransport transport;
};

TEST_P(FailureLog, NamesTheOriginAndTheReasonOnceWithoutPathOrQuery) {
    // make runs inside the test body, after the fixture's servers are up, and may change the
    // server's default reply.
    auto [origin, sent] = GetParam().make(server, closed);
    auto outcome = sendAndWait(transport, sent);

    ASSERT_FALSE(outcome.result.data.has_value());
    EXPECT_EQ(outcome.calls, 1);
    const auto lines = log.entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, LogLevel::Warning);
    const std::string& line = lines[0].second;
    EXPECT_THAT(line, ::testing::StartsWith("request to " + origin + " failed: "));
    EXPECT_THAT(line, ::testing::HasSubstr(GetParam().reasonPart));
    // Including "?" means no query may appear in the line at all, not just the known secrets.
    for (const char* secret : {"Customers", "Orders", "AccessToken", "s3cr3t", "UserId", "?"}) {
        EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(secret))) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, FailureLog, ::testing::ValuesIn(failureLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The server's certificate is signed by itself and in no trust store: the handshake fails, and
// the log says it was the certificate.
TEST(CurlTransportTrust, LogsTheCertificateProblemOfAnUntrustedServer) {
    // No trustForTesting here, so the server's certificate is checked against the system's trust
    // store.
    testing::TestTlsServer untrusted;
    testing::LogCapture log{LogLevel::Info};
    CurlTransport transport;
    auto outcome = sendAndWait(transport, request("GET", untrusted.baseUrl() + secretPathAndQuery));

    ASSERT_FALSE(outcome.result.data.has_value());
    EXPECT_EQ(outcome.calls, 1);
    const auto lines = log.entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, LogLevel::Warning);
    EXPECT_THAT(lines[0].second, ::testing::StartsWith("request to " + untrusted.baseUrl() + " failed: "));
    EXPECT_THAT(lines[0].second, ::testing::HasSubstr("SSL certificate problem"));
    EXPECT_THAT(lines[0].second, ::testing::Not(::testing::HasSubstr("s3cr3t")));
}

// A handle serves one request after another: the second makes a TLS session of its own rather
// than resuming the first one's.
TEST(CurlTransportTrust, ARequestResumesNoTlsSessionOfTheOneBeforeIt) {
    testing::TestTlsServer server;
    CurlTransport transport;
    // Called before the first send, as the header requires.
    transport.trustForTesting(server.certificatePem());

    for (const char* path : {"/first", "/second"}) {
        auto outcome = sendAndWait(transport, request("GET", server.baseUrl() + path));
        ASSERT_TRUE(outcome.result.data.has_value()) << outcome.result.error;
        EXPECT_EQ(outcome.result.status, 200);
    }
    // Counted by the server: neither handshake resumed an earlier TLS session.
    EXPECT_EQ(server.resumedHandshakes(), 0u);
}

TEST_F(CurlTransportTest, AThrowingCompletionDoesNotStopLaterOnes) {
    std::promise<void> thrown;
    transport.send(request("GET", server.baseUrl() + "/x"), [&](TransportResult) {
        // Set before throwing, so the test knows the completion actually ran.
        thrown.set_value();
        throw std::runtime_error("host bug");
    });
    thrown.get_future().wait();
    transport.waitIdle();
    // A request sent after the throw still completes with data.
    EXPECT_TRUE(sendAndWait(transport, request("GET", server.baseUrl() + "/y")).result.data);
}

TEST(CurlTransportLifetime, DestroyingTheTransportEndsRequestsInFlightOnce) {
    TestHttpServer server;
    ScriptedReply never = ScriptedReply::json("{}");
    never.held = true;  // never released: the transport must not wait for these replies
    server.setDefaultReply(never);
    std::atomic<int> failures{0};
    std::atomic<int> successes{0};
    {
        CurlTransport transport;
        for (int i = 0; i < 5; ++i) {
            transport.send(request("GET", server.baseUrl() + "/slow"), [&](TransportResult result) {
                (result.data ? successes : failures).fetch_add(1);
            });
        }
        // Waiting until all five reached the server makes them in flight rather than queued when
        // the block ends and the transport is destroyed.
        ASSERT_TRUE(server.waitForRequests(5));
    }
    // Each request ended once, as a failure, though no reply was ever released.
    EXPECT_EQ(failures.load(), 5);
    EXPECT_EQ(successes.load(), 0);
}

}  // namespace
}  // namespace vantorell::platform
