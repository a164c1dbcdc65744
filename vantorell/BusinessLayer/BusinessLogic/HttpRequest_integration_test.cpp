/*
 * Drives HttpRequest end to end against loopback TestHttpServer instances. Each test builds a
 * request with makeRequest and sends it through sendAndWait, then checks two things: the (ok,
 * reply) pair given to the completion, and what the server recorded (method, target, headers,
 * body). The fixture pins the random source and stores an access token in Settings.
 * ServiceEnvironment points the configuration keys at the three servers, so the server a URL names
 * decides which credentials and signing the request gets. TearDown waits for the transport to go
 * idle before it restores the random source.
 */
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/LogCapture.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/AuthSignature.hpp"
#include "vantorell/Platform/Clock.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Random.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell {
namespace {

using testing::ScriptedReply;
using testing::TestHttpServer;

using Outcome = std::pair<bool, std::optional<Json>>;

/// The fields of a form body, split at "&" and "=" without decoding anything.
std::map<std::string, std::string> formFields(const std::string& body) {
    // Values are kept raw and split only at the first "=", so "k=x=y" gives k:"x=y" and a bare "b"
    // gives b:"". A repeated key keeps its last value, since operator[] overwrites.
    std::map<std::string, std::string> fields;
    for (const auto& pair : platform::split(body, "&")) {
        const auto equals = pair.find('=');
        fields[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
    }
    return fields;
}

class HttpRequestIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With a constant source the OAuth nonce comes out the same on every run, so the signed
        // test can compare it as a literal.
        platform::Random::setSourceForTesting([](std::uint32_t) { return 4321u; });
        // Only Developer API requests are expected to carry this token. The front GET test checks
        // that its request does not.
        platform::Settings::shared().setObject("AccessToken", "tok");
    }
    void TearDown() override {
        // Waiting first keeps a request still in flight from drawing on the restored random
        // source.
        platform::HttpTransport::defaultTransport()->waitIdle();
        platform::Random::setSourceForTesting({});
    }

    /// Sends the request, waits for its completion and checks that it came exactly once and
    /// not on this thread.
    Outcome sendAndWait(const std::shared_ptr<HttpRequest>& request) {
        testing::CallbackProbe<Outcome> probe;
        request->doGetSOAPResponse([record = probe.callback()](bool ok, const std::optional<Json>& reply) {
            record({ok, reply});
        });
        // The waitIdle after this lets any second, late completion arrive before the call count is
        // checked.
        EXPECT_TRUE(probe.waitForCall());
        platform::HttpTransport::defaultTransport()->waitIdle();
        EXPECT_EQ(probe.calls(), 1) << request->_serviceURL;
        EXPECT_NE(probe.thread(), std::this_thread::get_id());
        // If no call was recorded, this yields {false, nullopt}, so the caller's expectations
        // report the failure instead of crashing.
        return probe.last().value_or(Outcome{});
    }

    // Only the URL, method and tag are set. The params stay empty unless a test fills them.
    static std::shared_ptr<HttpRequest> makeRequest(std::string url, std::string method = "GET", std::int64_t tag = 0) {
        auto request = std::make_shared<HttpRequest>();
        request->_serviceURL = std::move(url);
        request->MethodNamee = std::move(method);
        request->tag = tag;
        return request;
    }

    TestHttpServer server_;
    TestHttpServer crm_;
    TestHttpServer stores_;
    // Members are initialized in declaration order, so the servers exist before this reads their
    // base URLs and ports. CRM_HOST is host:port with no scheme, while the store locator entry is
    // a full URL with a path.
    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", server_.baseUrl() + "/DeveloperAPI"},
        {"PUBLIC_KEY", "pk"},
        {"SECRET_KEY", "sk"},
        {"CRM_HOST", "127.0.0.1:" + std::to_string(crm_.port())},
        {"CRM_USERNAME", "crm-user"},
        {"CRM_PASSWORD", "crm-secret"},
        {"STORE_LOCATOR_URL", stores_.baseUrl() + "/Velto-Stores"},
        {"STORE_LOCATOR_USERNAME", "stores-user"},
        {"STORE_LOCATOR_PASSWORD", "stores-secret"},
    }};
};

TEST_F(HttpRequestIntegrationTest, SendsASignedDeveloperApiPostExactlyAsBuilt) {
    server_.setDefaultReply(ScriptedReply::json(R"({"messageCode":"1004","Message":"ok"})"));
    const auto request = makeRequest(server_.baseUrl() + "/DeveloperAPI/carts/AddCartItems/M1?note=a b", "POST", 1014);
    request->params = {{"InputFormat", "application/json"}, {"MerchantId", "M1"},
                       {"InputData", R"({"Title":"Salt %26 Pepper","Qty":"1+1"})"}};

    const auto [ok, reply] = sendAndWait(request);

    EXPECT_TRUE(ok);
    EXPECT_EQ(reply, Json::parse(R"({"messageCode":"1004","Message":"ok"})"));
    ASSERT_EQ(server_.requestCount(), 1u);
    const auto sent = server_.requests().front();
    EXPECT_EQ(sent.method, "POST");

    // The URL keeps its own query, so the OAuth query follows a second "?", in its fixed order.
    const std::string path = "/DeveloperAPI/carts/AddCartItems/M1?note=a%20b";
    // Starting at path.size() + 1 skips the path and the second "?". std::min makes substr return
    // an empty string instead of throwing when the target is shorter.
    const auto oauth = formFields(sent.target.substr(std::min(sent.target.size(), path.size() + 1)));
    // The six fields are consumer key, nonce, signature method, timestamp, version and signature.
    ASSERT_EQ(oauth.size(), 6u) << sent.target;
    const auto timestamp = oauth.at("oauth_timestamp");
    EXPECT_TRUE(platform::parseInteger<std::int64_t>(timestamp)) << timestamp;
    const AuthSignature signer;
    // The signature covers the URL as sent, including its own escaped query, with the nonce and
    // the timestamp the request used.
    const auto signature = signer.manuallyUTF8Encoding(
        signer.generateSignature(server_.baseUrl() + path, "127721", timestamp, "POST"));
    EXPECT_EQ(sent.target, path + "?oauth_consumer_key=pk&oauth_nonce=127721&oauth_signature_method=HMAC-SHA1"
                                  "&oauth_timestamp=" + timestamp + "&oauth_version=1.0&oauth_signature=" + signature);

    EXPECT_EQ(sent.header("AccessToken"), "tok");
    EXPECT_EQ(sent.header("Accept"), "application/json");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.header("User-Agent"), "runscope/1.0");
    EXPECT_FALSE(sent.hasHeader("Authorization"));
    // formFields does not decode, so the "%26" and "+" inside InputData are shown to reach the
    // server unchanged.
    EXPECT_EQ(formFields(sent.body), (std::map<std::string, std::string>{
                                         {"InputFormat", "application/json"},
                                         {"MerchantId", "M1"},
                                         {"InputData", R"({"Title":"Salt %26 Pepper","Qty":"1+1"})"}}));
}

TEST_F(HttpRequestIntegrationTest, SendsAGetWithItsFormBodyAndTheUrlEscapedOnce) {
    // The stray "%" in "50%" must become "%25", while the valid "%41" must be left alone.
    const auto request = makeRequest(server_.baseUrl() + "/front/Items/M1?q=50%&r=%41", "GET", 1019);
    request->params = {{"page", "2"}};

    const auto [ok, reply] = sendAndWait(request);

    EXPECT_FALSE(ok);  // the server's default reply is "{}"
    ASSERT_EQ(server_.requestCount(), 1u);
    const auto sent = server_.requests().front();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/front/Items/M1?q=50%25&r=%41");
    EXPECT_EQ(sent.body, "page=2");
    // A path outside DeveloperAPI gets neither the access token nor the runscope User-Agent.
    EXPECT_FALSE(sent.hasHeader("AccessToken"));
    EXPECT_NE(sent.header("User-Agent"), "runscope/1.0");
}

TEST_F(HttpRequestIntegrationTest, SendsEachOutsideEndpointItsOwnCredentials) {
    stores_.on("/Velto-Stores", ScriptedReply::json(R"([{"id":1}])"));
    const auto [storesOk, storesReply] = sendAndWait(makeRequest(stores_.baseUrl() + "/Velto-Stores", "GET", 1010));
    EXPECT_TRUE(storesOk);
    // The store locator's top-level array comes back wrapped under a "JSON" key, and the request
    // counts as ok.
    EXPECT_EQ(storesReply, Json::parse(R"({"JSON":[{"id":1}]})"));
    ASSERT_EQ(stores_.requestCount(), 1u);
    EXPECT_EQ(stores_.requests().front().header("Authorization"),
              "Basic " + platform::base64Encode("stores-user:stores-secret"));

    crm_.setDefaultReply(ScriptedReply::json(R"({"response":{"status":"true"}})"));
    const auto [crmOk, crmReply] = sendAndWait(makeRequest(crm_.baseUrl() + "/api/customers?phone=65123", "GET", 1079));
    EXPECT_TRUE(crmOk);
    ASSERT_EQ(crm_.requestCount(), 1u);
    // The CRM header is the bare Base64 text with no "Basic " prefix, unlike the store locator's
    // header.
    EXPECT_EQ(crm_.requests().front().header("Authorization"), platform::base64Encode("crm-user:crm-secret"));
    EXPECT_EQ(crm_.requests().front().target, "/api/customers?phone=65123");

    // The same addresses named only in a query reach no credentials.
    sendAndWait(makeRequest(server_.baseUrl() + "/front/Search?u=" + stores_.baseUrl() + "/Velto-Stores&h=127.0.0.1:" +
                            std::to_string(crm_.port())));
    // server_ handled this last request, so back() is the one that names the other hosts only in
    // its query.
    EXPECT_FALSE(server_.requests().back().hasHeader("Authorization"));
}

TEST_F(HttpRequestIntegrationTest, EndsEveryKindOfReplyInExactlyOneCompletion) {
    const auto script = [](int status, std::string body, ScriptedReply::Drop drop = ScriptedReply::Drop::None) {
        ScriptedReply reply;
        reply.status = status;
        reply.body = std::move(body);
        reply.drop = drop;
        return reply;
    };
    struct Case {
        std::string path;
        std::optional<ScriptedReply> reply;  // none: the port refuses connections
        bool ok;
        std::optional<Json> parsed;
        std::string replyWarning;  // after "reply from <origin>"; none for a 2xx reply in use or no reply at all
    };
    // The byte counts are body lengths; for example {"a":1} is 7 bytes and the non-UTF-8 body is
    // 10. A 5xx reply whose body is a JSON object still completes ok. A body that is not JSON, or
    // not an object, completes with an empty object. An empty body, a non-UTF-8 body, a dropped or
    // cut reply and a refused connection all complete with nullopt.
    const std::vector<Case> cases = {
        {"/object", script(200, R"({"a":1})"), true, Json::parse(R"({"a":1})"), ""},
        {"/object-503", script(503, R"({"a":1})"), true, Json::parse(R"({"a":1})"), ": status 503, 7 bytes"},
        {"/html-500", script(500, "<html><body>Internal error</body></html>"), false, Json::object(),
         ": status 500, 40 bytes, not JSON"},
        {"/empty", script(200, ""), false, std::nullopt, ": status 200, 0 bytes, empty"},
        {"/array", script(200, "[1,2]"), false, Json::object(), ": status 200, 5 bytes, not a JSON object"},
        {"/empty-object", script(200, "{}"), false, Json::object(), ""},
        {"/not-utf8", script(200, "{\"a\":\"\xFF\xFE\"}"), false, std::nullopt, ": status 200, 10 bytes, not UTF-8"},
        {"/dropped", script(200, R"({"a":1})", ScriptedReply::Drop::BeforeReply), false, std::nullopt, ""},
        {"/cut", script(200, R"({"a":"a long enough body to be cut in half"})", ScriptedReply::Drop::MidReply), false,
         std::nullopt, ""},
        {"/refused", std::nullopt, false, std::nullopt, ""},
    };
    // closed is destroyed at the closing brace, so refusedBase names a port whose server is gone
    // before the loop sends to it.
    std::string refusedBase;
    {
        TestHttpServer closed;
        refusedBase = closed.baseUrl();
    }
    for (const auto& c : cases) {
        // The refused case registers no route, because its request never reaches server_.
        if (c.reply) server_.on(c.path, *c.reply);
        const auto base = c.reply ? server_.baseUrl() : refusedBase;
        // A fresh capture for each case keeps one case's lines out of the next case's checks.
        testing::LogCapture log;
        const auto [ok, parsed] = sendAndWait(makeRequest(base + c.path));
        EXPECT_EQ(ok, c.ok) << c.path;
        EXPECT_EQ(parsed, c.parsed) << c.path;
        // Only "reply from" lines are compared, because the transport also logs its own lines for
        // every request.
        std::vector<std::string> replyLines;  // the transport's own lines begin "request to"
        for (auto& line : log.lines()) {
            if (line.starts_with("reply from ")) replyLines.push_back(std::move(line));
        }
        if (c.replyWarning.empty()) {
            EXPECT_THAT(replyLines, ::testing::IsEmpty()) << c.path;
        } else {
            EXPECT_THAT(replyLines, ::testing::ElementsAre("reply from " + base + c.replyWarning)) << c.path;
        }
        // Warnings name only the origin, so the path must not appear in any line at all.
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(c.path), std::string::npos) << line;
    }

    // A URL that is no http or https URL is not sent at all.
    const auto sentBefore = server_.requestCount();
    // The three URLs are an empty one, one with no scheme, and an ftp URL aimed at server_'s own
    // port. The unchanged count shows that not even that last one reached server_.
    for (const auto& url : {std::string(), std::string("not a url"), "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/x"}) {
        const auto [ok, parsed] = sendAndWait(makeRequest(url));
        EXPECT_FALSE(ok) << url;
        EXPECT_EQ(parsed, std::nullopt) << url;
    }
    EXPECT_EQ(server_.requestCount(), sentBefore);
}


// A stored token that no header can carry (one the host stored, or an older settings file held):
// the transport refuses each request that sends it, and says so once for the header, by name
// only, until a request carries that header out again.
TEST_F(HttpRequestIntegrationTest, ARequestRefusedForAHeaderValueIsToldOnceByTheHeaderName) {
    server_.setDefaultReply(ScriptedReply::json(R"({"messageCode":"1004"})"));
    const std::string badToken = "OTP-tok\r\nX-Injected: 1";
    // With tag 1005 a POST carries the OTPToken header, so the stored bad token makes the
    // transport refuse it.
    const auto otpRequest = [this] { return makeRequest(server_.baseUrl() + "/DeveloperAPI/Customer/M1", "POST", 1005); };
    const std::string warning = "A request to " + server_.baseUrl() +
                                " was not sent: its header \"OTPToken\" has a value that holds CR, LF or NUL, which no "
                                "header may carry";
    std::vector<bool> outcomes;
    std::vector<std::size_t> warningsSoFar;  // after each request
    std::vector<std::string> lines;
    // Debug is switched on so that Debug lines are also checked for pieces of the token; Info is
    // restored afterwards.
    platform::Log::setLevel(platform::LogLevel::Debug);
    {
        testing::LogCapture log{platform::LogLevel::Debug};
        const auto send = [&](const std::shared_ptr<HttpRequest>& request) {
            outcomes.push_back(sendAndWait(request).first);
            warningsSoFar.push_back(log.linesWith(warning).size());
        };
        platform::Settings::shared().setObject("OTPToken", badToken);
        send(otpRequest());
        send(otpRequest());
        // Tag 1016 sends no OTPToken header, so this request is sent even though the bad token is
        // still stored.
        send(makeRequest(server_.baseUrl() + "/DeveloperAPI/Customer/M1", "GET", 1016));  // other headers go out
        platform::Settings::shared().setObject("OTPToken", "good-OTP-token");
        send(otpRequest());
        platform::Settings::shared().setObject("OTPToken", badToken);
        send(otpRequest());
        lines = log.lines();
    }
    platform::Log::setLevel(platform::LogLevel::Info);

    // The five requests are refused, refused, sent, sent with the good token, and refused again.
    // The warning count stays at 1 through the repeat and rises to 2 only after the good token
    // went out.
    EXPECT_THAT(outcomes, ::testing::ElementsAre(false, false, true, true, false));
    EXPECT_THAT(warningsSoFar, ::testing::ElementsAre(1u, 1u, 1u, 1u, 2u));
    // Only the third and fourth requests reached the server.
    ASSERT_EQ(server_.requestCount(), 2u);
    for (const auto& sent : server_.requests()) EXPECT_NE(sent.header("OTPToken"), badToken);
    // Every 4-byte run of the bad token must be missing from every line, so the warning names the
    // header but never quotes its value.
    for (std::size_t at = 0; at + 4 <= badToken.size(); ++at) {
        const auto run = badToken.substr(at, 4);
        for (const auto& line : lines) EXPECT_EQ(line.find(run), std::string::npos) << run << " in " << line;
    }
}

}  // namespace
}  // namespace vantorell
