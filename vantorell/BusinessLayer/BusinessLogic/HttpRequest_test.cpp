#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "testing/LogCapture.hpp"
#include "testing/RecordingTransport.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/Platform/Clock.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Random.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/ReplacedSecrets.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using platform::HttpHeader;
using platform::TransportRequest;
using testing::RecordingTransport;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;

constexpr const char* kDeveloperApi = "http://127.0.0.1:8080/DeveloperAPI";
constexpr const char* kFrontApi = "http://127.0.0.1:8080/front/";

// Midnight UTC, where the request timestamp is the Unix time itself.
constexpr std::int64_t kMidnight = 1699920000;

/// The header list as "Name: value" lines, in the order they would be sent.
std::vector<std::string> headerLines(const TransportRequest& request) {
    std::vector<std::string> lines;
    for (const auto& header : request.headers) lines.push_back(header.name + ": " + header.value);
    return lines;
}

class HttpRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::setSourceForTesting([] { return platform::Clock::TimePoint(std::chrono::seconds(kMidnight)); });
        platform::Random::setSourceForTesting([](std::uint32_t) { return 0u; });
        platform::HttpTransport::setDefault(transport_);
        platform::Settings::shared().setObject("AccessToken", "access-tok");
        platform::Settings::shared().setObject("OTPToken", "otp-tok");
    }
    void TearDown() override {
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
        platform::Clock::setSourceForTesting({});
        platform::Random::setSourceForTesting({});
    }

    /// Sends the request and returns what the transport was asked to send.
    TransportRequest sendAndCapture(const std::shared_ptr<HttpRequest>& request) {
        request->doGetSOAPResponse([](bool, const std::optional<Json>&) {});
        transport_->waitIdle();
        return transport_->lastRequest().value();
    }

    static std::shared_ptr<HttpRequest> makeRequest(std::string url, std::int64_t tag = 0, std::string method = "GET") {
        auto request = std::make_shared<HttpRequest>();
        request->_serviceURL = std::move(url);
        request->tag = tag;
        request->MethodNamee = std::move(method);
        return request;
    }

    static std::map<std::string, std::string> configuration() {
        return {
        {"DEVELOPER_API", kDeveloperApi},
        {"FRONT_API", kFrontApi},
        {"PUBLIC_KEY", "pk"},
        {"SECRET_KEY", "sk"},
        {"CRM_HOST", "crm.example.test"},
        {"CRM_USERNAME", "crm-user"},
        {"CRM_PASSWORD", "crm-pass"},
        {"STORE_LOCATOR_URL", "http://stores.example.test:8084/Velto-Stores"},
        {"STORE_LOCATOR_USERNAME", "stores-user"},
        {"STORE_LOCATOR_PASSWORD", "stores-pass"},
        };
    }

    testing::ServiceEnvironment environment_{configuration()};
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
};

TEST_F(HttpRequestTest, SignsDeveloperApiRequestsWithTheOAuthQueryInItsOrder) {
    // The URL has a query of its own, so the OAuth query follows a second "?"; the signature
    // covers the encoded URL with that query (independently computed for key "sk").
    const auto request = makeRequest(std::string(kDeveloperApi) + "/carts/Cart/M1?x=a%20b", 1016);
    const auto sent = sendAndCapture(request);

    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.url, std::string(kDeveloperApi) +
                            "/carts/Cart/M1?x=a%20b?oauth_consumer_key=pk&oauth_nonce=123400"
                            "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=1699920000&oauth_version=1.0"
                            "&oauth_signature=bcgTrqvI1GHBUqiKGAPVy3JWg1o%3D");
    EXPECT_THAT(headerLines(sent), ElementsAre("AccessToken: access-tok", "Accept: application/json",
                                               "Content-Type: application/x-www-form-urlencoded",
                                               "User-Agent: runscope/1.0"));
    EXPECT_TRUE(sent.headers.front().credential);
    EXPECT_FALSE(sent.body);
}

struct TokenCase {
    std::int64_t tag;
    std::optional<std::string> expectedHeader;  // "Name: value", or none
};

class HttpRequestTokenTest : public HttpRequestTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(HttpRequestTokenTest, ChoosesTheTokenHeaderByTag) {
    const auto sent = sendAndCapture(makeRequest(std::string(kDeveloperApi) + "/Customer/M1", GetParam().tag));
    std::vector<std::string> expected;
    if (GetParam().expectedHeader) expected.push_back(*GetParam().expectedHeader);
    expected.insert(expected.end(), {"Accept: application/json", "Content-Type: application/x-www-form-urlencoded",
                                     "User-Agent: runscope/1.0"});
    EXPECT_EQ(headerLines(sent), expected);
}

INSTANTIATE_TEST_SUITE_P(Tags, HttpRequestTokenTest, ::testing::Values(
    TokenCase{0, "AccessToken: access-tok"}, TokenCase{1001, "AccessToken: access-tok"},
    TokenCase{1074, "AccessToken: access-tok"}, TokenCase{1096, "AccessToken: access-tok"},
    TokenCase{5000, "AccessToken: access-tok"}, TokenCase{-1, "AccessToken: access-tok"},
    TokenCase{1002, std::nullopt}, TokenCase{1009, std::nullopt}, TokenCase{1052, std::nullopt},
    TokenCase{1061, std::nullopt}, TokenCase{1062, std::nullopt}, TokenCase{1063, std::nullopt},
    TokenCase{1070, std::nullopt}, TokenCase{1071, std::nullopt},
    TokenCase{1005, "OTPToken: otp-tok"}, TokenCase{1073, "OTPToken: otp-tok"},
    TokenCase{1057, "APISessionRequired: True"}));

TEST_F(HttpRequestTest, SendsAnEmptyTokenWhenNoneIsStored) {
    platform::Settings::shared().removeObject("AccessToken");
    const auto sent = sendAndCapture(makeRequest(std::string(kDeveloperApi) + "/Cart/M1", 1016));
    EXPECT_EQ(headerLines(sent).front(), "AccessToken: ");
}

TEST_F(HttpRequestTest, SignsOnlyUrlsOnTheDeveloperApiOriginWhosePathNamesIt) {
    struct Case {
        std::string url;
        bool developer;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080/DEVELOPERAPI/Cart/M1", true},
        {"HTTP://127.0.0.1:8080/developerapi/Cart/M1", true},
        {"http://127.0.0.1:8080/Other/Cart/M1", false},                // the origin, but not the word
        {"http://other-host:8080/img/DeveloperAPI-logo.png", false},   // the word, but not the origin
        {"https://developerapi.example.test/Cart/M1", false},
        {"https://127.0.0.1:8080/DeveloperAPI/Cart/M1", false},        // another scheme
        {"http://127.0.0.1:8081/DeveloperAPI/Cart/M1", false},         // another port
        {"http://127.0.0.1/DeveloperAPI/Cart/M1", false},
        {"http://127.0.0.1:8080@other-host/DeveloperAPI/Cart/M1", false},
        {std::string(kFrontApi) + "Search/Auto/M1?q=developerapi", false},  // a search term
        {std::string(kFrontApi) + "Config/M1#DeveloperAPI", false},
        {"ftp://127.0.0.1:8080/DeveloperAPI/x", false},
    };
    for (const auto& c : cases) {
        const auto sent = sendAndCapture(makeRequest(c.url, 1016));
        EXPECT_EQ(sent.url.find("oauth_signature=") != std::string::npos, c.developer) << c.url;
        EXPECT_EQ(!sent.headers.empty(), c.developer) << c.url;
    }
}

TEST_F(HttpRequestTest, ComparesTheOriginWithTheSchemesOwnPortAndSignsNothingWithoutADeveloperApi) {
    environment_.useConfiguration({{"DEVELOPER_API", "https://Api.Example.test/DeveloperAPI"}, {"PUBLIC_KEY", "pk"},
                                   {"SECRET_KEY", "sk"}});
    for (const auto* url : {"https://api.example.test/DeveloperAPI/Cart/M1", "https://api.example.test:443/DeveloperAPI/Cart/M1"}) {
        EXPECT_NE(sendAndCapture(makeRequest(url, 1016)).url.find("oauth_signature="), std::string::npos) << url;
    }
    EXPECT_THAT(sendAndCapture(makeRequest("http://api.example.test/DeveloperAPI/Cart/M1", 1016)).headers, IsEmpty());

    environment_.useConfiguration({{"PUBLIC_KEY", "pk"}, {"SECRET_KEY", "sk"}});
    const auto sent = sendAndCapture(makeRequest(std::string(kDeveloperApi) + "/Cart/M1", 1016));
    EXPECT_EQ(sent.url, std::string(kDeveloperApi) + "/Cart/M1");
    EXPECT_THAT(sent.headers, IsEmpty());
}

TEST_F(HttpRequestTest, SendsOnlyTheApiVersionHeaderToOtherUrls) {
    const auto request = makeRequest(std::string(kFrontApi) + "Order/M1", 1014, "POST");
    request->api_version = "3";
    const auto sent = sendAndCapture(request);
    EXPECT_EQ(sent.url, std::string(kFrontApi) + "Order/M1");
    EXPECT_THAT(headerLines(sent), ElementsAre("APIVersion: 3"));
}

TEST_F(HttpRequestTest, EncodesTheUrlWithTheQuerySetKeepingValidEscapes) {
    struct Case {
        std::string serviceURL;
        std::string serviceName;
        std::string expected;
    };
    const std::string base = kFrontApi;
    const std::vector<Case> cases = {
        {base + "Search/M1?q=a b", "", base + "Search/M1?q=a%20b"},
        {base + "Search/M1?q=%41%2B", "", base + "Search/M1?q=%41%2B"},  // already encoded: kept
        {base + "Search/M1?q=50%", "", base + "Search/M1?q=50%25"},
        {base + "Search/M1?q=%zz%4", "", base + "Search/M1?q=%25zz%254"},
        {base + "Search/M1?q=[x]{y}|#f", "", base + "Search/M1?q=%5Bx%5D%7By%7D%7C%23f"},
        {base + "Search/M1?q=\xC3\xA9&s=a+b;c", "", base + "Search/M1?q=%C3%A9&s=a+b;c"},
        {base + "Customer/", "Login", base + "Customer//Login"},
        {base + "Customer", "", base + "Customer"},
    };
    for (const auto& c : cases) {
        const auto request = makeRequest(c.serviceURL);
        request->serviceName = c.serviceName;
        EXPECT_EQ(sendAndCapture(request).url, c.expected) << c.serviceURL;
    }
}

TEST_F(HttpRequestTest, AddsCredentialsOnlyForTheConfiguredEndpoints) {
    const auto crm = "Authorization: " + platform::base64Encode("crm-user:crm-pass");
    const auto stores = "Authorization: Basic " + platform::base64Encode("stores-user:stores-pass");
    struct Case {
        std::string url;
        std::optional<std::string> authorization;
    };
    const std::vector<Case> cases = {
        {"http://crm.example.test/api/customers?phone=65123", crm},
        {"https://CRM.example.test:8443/api/points", crm},
        {"http://stores.example.test:8084/Velto-Stores", stores},
        {"http://stores.example.test:8084/Velto-Stores?lat=1", stores},
        // Named only in the query, or on another host or port: no credentials.
        {std::string(kFrontApi) + "Search/M1?q=crm.example.test", std::nullopt},
        {std::string(kFrontApi) + "Search/M1?q=http://stores.example.test:8084/Velto-Stores", std::nullopt},
        {"http://crm.example.test.evil.test/api", std::nullopt},
        {"http://crm.example.test@evil.test/api", std::nullopt},
        {"http://user@crm.example.test/api", crm},
        {"http://stores.example.test:80845/Velto-Stores", std::nullopt},
        {"http://stores.example.test/Velto-Stores", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto sent = sendAndCapture(makeRequest(c.url));
        std::vector<std::string> expected;
        if (c.authorization) expected.push_back(*c.authorization);
        EXPECT_EQ(headerLines(sent), expected) << c.url;
    }
}

TEST_F(HttpRequestTest, ChoosesTheBody) {
    struct Case {
        std::string name;
        std::int64_t tag;
        std::string serviceName;
        std::string serviceBody;
        HttpRequest::Params params;
        std::optional<std::string> expectedBody;
    };
    const HttpRequest::Params form = {{"InputFormat", "application/json"}, {"InputData", "{\"a\":\"x%26y\"}"}};
    const std::string formText = "InputFormat=application/json&InputData={\"a\":\"x%26y\"}";
    const std::vector<Case> cases = {
        {"ready-made kind", 1077, "", "X", form, "X"},
        {"other kind ignores ServiceBody", 1014, "", "X", {}, std::nullopt},
        {"other kind sends the form", 1014, "", "X", form, formText},
        {"ready-made by service name", 0, "Login", "X", {}, "X"},
        {"ready-made kind, empty ServiceBody", 1062, "", "", form, formText},
        {"nothing to send", 1073, "", "", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto request = makeRequest(std::string(kFrontApi) + "Form/M1", c.tag, "POST");
        request->serviceName = c.serviceName;
        request->ServiceBody = c.serviceBody;
        request->params = c.params;
        EXPECT_EQ(sendAndCapture(request).body, c.expectedBody) << c.name;
    }
}

TEST_F(HttpRequestTest, SendsTheFormBodyWithAGet) {
    const auto request = makeRequest(std::string(kFrontApi) + "Items/M1", 1019, "GET");
    request->params = {{"a", "1"}};
    const auto sent = sendAndCapture(request);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.body, "a=1");
}

TEST(HttpRequestFormTest, WritesTextAndListFieldsAndLeavesOutOtherKinds) {
    HttpRequest request;
    EXPECT_EQ(request.doPrepareSOAPEnvelope(), "");
    using List = HttpRequest::JsonArray;
    request.params = {{"n", List(Json(5))}, {"a", "1"}, {"o", List(Json::object({{"k", "v"}}))},
                      {"l", List(Json::array({"x", 2}))}, {"b", "x=y&z"}};
    EXPECT_EQ(request.doPrepareSOAPEnvelope(), "a=1&l=[\n  \"x\",\n  2\n]&b=x=y&z");
    request.params = {{"bad", List(Json::array({std::string("\xFF")}))}, {"", ""}};
    EXPECT_EQ(request.doPrepareSOAPEnvelope(), "=");
}

TEST(HttpRequestParseTest, ConvertStringToDictionaryGivesAnEmptyObjectForBadJson) {
    EXPECT_EQ(HttpRequest::convertStringToDictionary("{\"a\":1}"), Json::parse("{\"a\":1}"));
    EXPECT_EQ(HttpRequest::convertStringToDictionary("{"), Json::object());
    EXPECT_EQ(HttpRequest::convertStringToDictionary("<html></html>"), Json::object());
    EXPECT_EQ(HttpRequest::convertStringToDictionary("[1,2]"), std::nullopt);
    EXPECT_EQ(HttpRequest::convertStringToDictionary("null"), std::nullopt);
}

TEST_F(HttpRequestTest, CompletesOnceOffTheCallersThreadEvenWhenTheCallerLetGo) {
    transport_->respondWith(RecordingTransport::reply("{\"Message\":\"ok\"}"));
    testing::CallbackProbe<std::pair<bool, std::optional<Json>>> probe;
    {
        auto request = makeRequest(std::string(kFrontApi) + "Config/M1");
        auto record = probe.callback();
        request->doGetSOAPResponse([record](bool ok, const std::optional<Json>& reply) { record({ok, reply}); });
    }  // the caller keeps nothing
    HttpRequest onTheStack;  // a request made outside a shared_ptr is sent as well
    onTheStack._serviceURL = std::string(kFrontApi) + "Other/M1";
    onTheStack.doGetSOAPResponse([](bool, const std::optional<Json>&) {});

    ASSERT_TRUE(probe.waitForCall());
    transport_->waitIdle();
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_NE(probe.thread(), std::this_thread::get_id());
    EXPECT_EQ(probe.last()->first, true);
    EXPECT_EQ(probe.last()->second, Json::parse("{\"Message\":\"ok\"}"));
    EXPECT_EQ(transport_->requests().size(), 2u);
}

TEST_F(HttpRequestTest, KeepsSecretsOutOfTheDebugLog) {
    std::vector<std::string> lines;
    platform::Log::setLevel(platform::LogLevel::Debug);
    transport_->respondWith(RecordingTransport::reply(R"({"AccessToken":"fresh-token","Message":"ok"})"));
    {
        testing::LogCapture log{platform::LogLevel::Debug};
        const auto request = makeRequest(std::string(kDeveloperApi) + "/Customer/Login", 0, "POST");
        request->params = {{"InputFormat", "application/json"}, {"InputData", R"({"Password":"hunter2","Name":"Ann"})"},
                           {"otp", "4711"}};
        sendAndCapture(request);
        // A service may put the access token into the path itself.
        const auto validate = makeRequest(std::string(kDeveloperApi) + "/Customer/M1/access-tok", 1060);
        validate->serviceName = "ValidateToken";
        sendAndCapture(validate);
        lines = log.lines();
    }
    platform::Log::setLevel(platform::LogLevel::Info);

    std::string all;
    for (const auto& line : lines) all += line + "\n";
    for (const auto* expected : {"Access token sent: ", "OAuth signature: ", "OAuth nonce: 123400", "Request URL: ",
                                 "Reply: ", "Service URL: ", "InputFormat=application/json"}) {
        EXPECT_NE(all.find(expected), std::string::npos) << expected << " missing from:\n" << all;
    }
    for (const auto* secret : {"access-tok", "hunter2", "4711", "fresh-token", "Bc89jVghTQuMLYTZrdMNulSE"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " logged in:\n" << all;
    }
}

TEST_F(HttpRequestTest, KeepsSecretsThatAServerEchoesOutOfTheDebugLog) {
    std::vector<std::string> lines;
    platform::Log::setLevel(platform::LogLevel::Debug);
    const std::vector<std::pair<std::string, long>> echoes = {
        {"<Reply><AccessToken>xml-secret-1</AccessToken></Reply>", 200},
        {R"(<html><form><input name="password" value="html-secret-2"></form></html>)", 500},
        {"{\"AccessToken\":\t\"tab-secret-3\",\n\"Message\"\n:\n\"ok\"}", 200},
        {"{\"AccessToken\" :\n\"cut-secret-4\", \"Message\":", 200},  // cut off: not JSON
        {"AccessToken%3Dform-secret-5%26OTP%3Dform-secret-6", 200},
        {R"({"Echo":"UserName=ann&Password=echo-secret-7","Again":"AccessToken%3Decho-secret-8"})", 200},
        {R"(["OTP","list-secret-9"])", 200},
    };
    {
        testing::LogCapture log{platform::LogLevel::Debug};
        for (const auto& [body, status] : echoes) {
            transport_->respondWith(RecordingTransport::reply(body, status));
            sendAndCapture(makeRequest(std::string(kFrontApi) + "Echo/M1"));
        }
        lines = log.lines();
    }
    platform::Log::setLevel(platform::LogLevel::Info);

    std::string all;
    for (const auto& line : lines) all += line + "\n";
    for (const auto* secret : {"xml-secret-1", "html-secret-2", "tab-secret-3", "cut-secret-4", "form-secret-5",
                               "form-secret-6", "echo-secret-7", "echo-secret-8", "list-secret-9"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " logged in:\n" << all;
    }
    // What is not a JSON object shows by its length and status; an object shows with its secrets masked.
    EXPECT_NE(all.find("Reply: (71 bytes, status 500)"), std::string::npos) << all;
    EXPECT_NE(all.find(R"(Reply: {"AccessToken":"<masked>","Message":"ok"})"), std::string::npos) << all;
    EXPECT_NE(all.find(R"({"Echo":"UserName=ann&Password=<masked>","Again":"AccessToken%3D<masked>"})"), std::string::npos)
        << all;
}

TEST_F(HttpRequestTest, MasksEachKnownSecretByValueWhereverAReplyEchoesIt) {
    auto configuration = HttpRequestTest::configuration();
    configuration["SECRET_KEY"] = "consumer-Secret+9";
    configuration["CRM_PASSWORD"] = "crm-Pass/3";
    configuration["STORE_LOCATOR_PASSWORD"] = "stores-Pass 4";
    environment_.useConfiguration(configuration);
    platform::Settings::shared().setObject("AccessToken", "stored-Tok/Zq+9==");
    platform::Settings::shared().setObject("OTPToken", "otp-Tok\"77");
    VantorellUserDefaults::setUserPassword("kept-Pass%26word");  // kept as it was sent
    const std::string freshToken = "fresh-Tok+4/xyz";

    const auto login = [] {
        auto request = makeRequest(std::string(kDeveloperApi) + "/Customer/M1", rawValue(ParsingConstant::getLogin), "POST");
        request->serviceName = "Login";
        request->ServiceBody = "MerchantId=M1&username=ann&password=login%26Pass 1";
        return request;
    };
    const auto registration = [] {
        auto request = makeRequest(std::string(kDeveloperApi) + "/Customer/M1", rawValue(ParsingConstant::registerUser), "POST");
        request->serviceName = "Create";
        // The password XML-escaped, then its "&" form-escaped.
        request->params = {{"InputFormat", "application/xml"},
                           {"InputData", R"({"customer":{"UserName":"ann","Password":"reg%26amp;Pass%26lt;2%26gt;"}})"}};
        return request;
    };
    // Each secret as a server that read the request would echo it.
    const std::vector<std::tuple<const char*, std::string, std::function<std::shared_ptr<HttpRequest>()>>> secrets = {
        {"the stored access token", "stored-Tok/Zq+9==", login},
        {"the token that the login reply gives", freshToken, login},
        {"the password of the login", "login&Pass 1", login},
        {"the password of the registration", "reg&Pass<2>", registration},
        {"the password kept from the last login", "kept-Pass&word", login},
        {"the OTP token", "otp-Tok\"77", login},
        {"the consumer secret", "consumer-Secret+9", registration},
        {"the CRM password", "crm-Pass/3", login},
        {"the store-locator password", "stores-Pass 4", login},
    };
    using platform::CharacterSet;
    const std::vector<std::pair<const char*, std::function<Json(const std::string&)>>> shapes = {
        {"key and value", [](const std::string& s) { return Json{{"Key", "AccessToken"}, {"Value", s}}; }},
        {"field and value", [](const std::string& s) { return Json{{"Field", "password"}, {"Value", s}}; }},
        {"a list", [](const std::string& s) { return Json::array({"AccessToken", s}); }},
        {"a name that is no secret name", [](const std::string& s) { return Json{{"SessionId", s}}; }},
        {"free text", [](const std::string& s) { return Json("your session " + s + " expires"); }},
        {"a member name", [](const std::string& s) { return Json{{s, "x"}}; }},
        {"JSON inside a text inside a text", [](const std::string& s) {
             return Json(Json{{"Inner", Json{{"Key", "AccessToken"}, {"Value", s}}.dump()}}.dump());
         }},
        {"a query value", [](const std::string& s) {
             return Json("https://shop.example/cb?s=" + platform::percentEncode(s, CharacterSet::UrlQueryValue));
         }},
        {"a path segment", [](const std::string& s) {
             return Json("/Customer/" + platform::percentEncode(s, CharacterSet::UrlPathSegment) + "/Orders");
         }},
    };
    platform::Log::setLevel(platform::LogLevel::Debug);
    std::vector<std::string> lines;
    {
        testing::LogCapture log{platform::LogLevel::Debug};
        for (const auto& [what, secret, makeRequest] : secrets) {
            for (const auto& [shape, echo] : shapes) {
                const Json reply = {{"messageCode", "1004"},
                                    {"Token", {{"AccessToken", freshToken}, {"UserId", "U-1"}}},
                                    {"Echo", echo(secret)}};
                transport_->respondWith(RecordingTransport::reply(reply.dump()));
                sendAndCapture(makeRequest());
            }
        }
        lines = log.lines();
    }
    platform::Log::setLevel(platform::LogLevel::Info);
    VantorellUserDefaults::setUserPassword("");

    for (const auto& [what, secret, makeRequest] : secrets) {
        const auto quoted = Json(secret).dump();
        std::vector<std::string> forms = {secret, quoted.substr(1, quoted.size() - 2)};
        // A reply's own texts are masked only as it gives them, and JSON-escaped once.
        if (secret != freshToken) {
            forms.push_back(platform::percentEncode(secret, CharacterSet::UrlQueryValue));
            forms.push_back(platform::percentEncode(secret, CharacterSet::UrlPathSegment));
        }
        for (const auto& form : forms) {
            for (const auto& line : lines) EXPECT_EQ(line.find(form), std::string::npos) << what << " as " << form << " in " << line;
        }
    }
    // The lines still say what the replies held.
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    for (const auto* expected : {R"("Echo":{"Key":"AccessToken","Value":"<masked>"})", R"("Echo":["AccessToken","<masked>"])",
                                 R"("Echo":{"SessionId":"<masked>"})", R"("Echo":"your session <masked> expires")",
                                 R"("Echo":{"<masked>":"x"})", R"("Echo":"/Customer/<masked>/Orders")",
                                 "InputFormat=application/xml", "Request URL: http://127.0.0.1:8080/DeveloperAPI/Customer/M1/Login?"}) {
        EXPECT_NE(all.find(expected), std::string::npos) << expected << " missing from:\n" << all;
    }
    // Nothing changes on the wire.
    const auto sent = transport_->requests();
    EXPECT_EQ(sent.front().body.value_or(""), "MerchantId=M1&username=ann&password=login%26Pass 1");
    EXPECT_EQ(sent.at(3 * shapes.size()).body.value_or(""),  // the first registration
              R"(InputFormat=application/xml&InputData={"customer":{"UserName":"ann","Password":"reg%26amp;Pass%26lt;2%26gt;"}})");
}

TEST_F(HttpRequestTest, MasksNoFlagThatAReplyHoldsUnderASecretName) {
    // Only texts that could be a secret are masked by value: a "true" or a "Y" would take every
    // such word in the line with it.
    platform::Log::setLevel(platform::LogLevel::Debug);
    std::vector<std::string> replies;
    {
        testing::LogCapture log{platform::LogLevel::Debug};
        transport_->respondWith(RecordingTransport::reply(
            R"({"Token":{"AccessToken":"fresh-Tok+4/xyz"},"OTPRequired":"true","HasPassword":"Y","Active":true,"Note":"a true story, Y not?","Echo":"fresh-Tok+4/xyz"})"));
        sendAndCapture(makeRequest(std::string(kFrontApi) + "Echo/M1"));
        replies = log.linesWith("Reply: ");
    }
    platform::Log::setLevel(platform::LogLevel::Info);
    EXPECT_THAT(replies, ElementsAre(R"(Reply: {"Token":"<masked>","OTPRequired":"<masked>","HasPassword":"<masked>","Active":true,"Note":"a true story, Y not?","Echo":"<masked>"})"));
}

std::shared_ptr<HttpRequest> requestTo(std::string url, int tag = 0, std::string method = "GET") {
    auto request = std::make_shared<HttpRequest>();
    request->_serviceURL = std::move(url);
    request->tag = tag;
    request->MethodNamee = std::move(method);
    return request;
}

/// A reply of `count` objects, each with a distinct text under a secret name and the same text
/// under a plain name.
std::string replyOfSessionTokens(int count) {
    Json sessions = Json::array();
    for (int i = 0; i < count; ++i) {
        const auto token = "sess-tok-" + std::to_string(100 + i);
        sessions.push_back({{"SessionToken", token}, {"Echo", token}});
    }
    return Json{{"messageCode", "1004"}, {"Sessions", sessions}}.dump();
}

/// A reply with twenty texts under secret names before the members of `rest`: more than a reply
/// adds to the mask of its own Debug lines.
std::string replyBehindDecoys(const Json& rest) {
    Json reply = Json::object();
    for (int i = 0; i < 20; ++i) reply["Decoy" + std::to_string(i)] = {{"Password", "decoy-pass-" + std::to_string(10 + i)}};
    for (const auto& [name, value] : rest.items()) reply[name] = value;
    return reply.dump();
}

/// A secret longer than any credential, with bytes that JSON and base64 write otherwise.
std::string longSecret(const std::string& start) {
    std::string secret = start;
    while (secret.size() < 5000) secret += "/\"?>" + std::to_string(secret.size());
    return secret;
}

/// Base64 in the URL-safe alphabet, without padding.
std::string urlSafeBase64(std::string_view text) {
    auto encoded = platform::base64Encode(text);
    std::replace(encoded.begin(), encoded.end(), '+', '-');
    std::replace(encoded.begin(), encoded.end(), '/', '_');
    return encoded.substr(0, encoded.find('='));
}

struct DebugLineCase {
    const char* name;
    std::function<void()> store;  ///< what the settings and the host configuration hold
    std::function<std::shared_ptr<HttpRequest>()> request;
    std::string reply;
    std::vector<std::string> shown;   ///< in the Debug lines
    std::vector<std::string> hidden;  ///< in none of them
};

void PrintTo(const DebugLineCase& row, std::ostream* out) { *out << row.name; }

class HttpRequestDebugLineTest : public HttpRequestTest, public ::testing::WithParamInterface<DebugLineCase> {
protected:
    void TearDown() override {
        VantorellUserDefaults::setUserPassword("");
        HttpRequestTest::TearDown();
    }
};

TEST_P(HttpRequestDebugLineTest, ShowsNoByteOfAKnownSecret) {
    const auto& row = GetParam();
    if (row.store) row.store();
    transport_->respondWith(RecordingTransport::reply(row.reply));
    std::vector<std::string> lines;
    platform::Log::setLevel(platform::LogLevel::Debug);
    {
        testing::LogCapture log{platform::LogLevel::Debug};
        sendAndCapture(row.request());
        lines = log.lines();
    }
    platform::Log::setLevel(platform::LogLevel::Info);
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    for (const auto& text : row.shown) EXPECT_NE(all.find(text), std::string::npos) << text << " missing from:\n" << all;
    for (const auto& text : row.hidden) EXPECT_EQ(all.find(text), std::string::npos) << text << " logged in:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(Secrets, HttpRequestDebugLineTest, ::testing::Values(
    DebugLineCase{"a passphrase echoed in free text after a secret name, cut there by the masking by name",
        [] { VantorellUserDefaults::setUserPassword("correct horse battery SECRET 6"); },
        [] {
            auto request = requestTo(std::string(kFrontApi) + "Echo/M1?note=password%3Dcorrect%20horse%20battery%20SECRET%206", 0, "POST");
            request->params = {{"Comment", "my password=correct horse battery SECRET 6 ok"}};
            return request;
        },
        R"({"Detail":"bad request: MerchantId=M1&username=u&password=correct horse battery SECRET 6"})",
        {R"(Reply: {"Detail":"bad request: MerchantId=M1&username=u&password=<masked>"})", "Comment=my password=<masked> ok",
         "Service URL: http://127.0.0.1:8080/front/Echo/M1?note=password%3D<masked>"},
        {"horse", "battery", "SECRET"}},
    DebugLineCase{"a password with quotes echoed after a secret name",
        [] { VantorellUserDefaults::setUserPassword(R"(it's "Q" time)"); },
        [] { return requestTo(std::string(kFrontApi) + "Echo/M1"); },
        R"({"Detail":"login failed: password=it's \"Q\" time, user 'ann'"})",
        {R"(Reply: {"Detail":"login failed: password=<masked>, user 'ann'"})"},
        {"it's", "Q\\\"", " time"}},
    DebugLineCase{"a stored password shorter than a secret's floor: masked by name only",
        [] { VantorellUserDefaults::setUserPassword("e"); },
        [] { return requestTo(std::string(kFrontApi) + "Echo/M1"); },
        R"({"messageCode":"1004","Message":"some message here","password":"e"})",
        {R"(Reply: {"messageCode":"1004","Message":"some message here","password":"<masked>"})"}, {}},
    DebugLineCase{"the token and the services' credentials in base64 and percent-encoded, under other names",
        [] { platform::Settings::shared().setObject("AccessToken", "stored-Tok/Zq"); },
        [] { return requestTo(std::string(kFrontApi) + "Echo/M1"); },
        Json{{"Echo1", platform::base64Encode("stored-Tok/Zq")},
             {"Echo2", "basic " + platform::base64Encode("crm-user:crm-pass")},
             {"Echo3", "basic " + platform::base64Encode("stores-user:stores-pass")},
             {"Echo4", "%73%74%6F%72%65%64%2D%54%6F%6B%2F%5A%71"},
             {"Echo5", "%73%74%6f%72%65%64%2d%54%6f%6b%2f%5a%71"}}.dump(),
        {R"(Reply: {"Echo1":"<masked>","Echo2":"basic <masked>","Echo3":"basic <masked>","Echo4":"<masked>","Echo5":"<masked>"})"},
        {platform::base64Encode("stored-Tok/Zq"), platform::base64Encode("crm-user:crm-pass"),
         platform::base64Encode("stores-user:stores-pass"), "%73%74", "%73%74"}},
    DebugLineCase{"a stored token in the form body, as a value under a plain name and as a name",
        [] { platform::Settings::shared().setObject("AccessToken", "stored-Tok/Zq"); },
        [] {
            auto request = requestTo(std::string(kFrontApi) + "Echo/M1", 0, "POST");
            request->params = {{"Note", "stored-Tok/Zq"}, {"stored-Tok/Zq", "1"}};
            return request;
        },
        "{}", {"Note=<masked>&<masked>=1"}, {"stored-Tok"}},
    DebugLineCase{"a secret in the request URL's query, echoed by the reply under a plain name",
        nullptr,
        [] { return requestTo(std::string(kFrontApi) + "Verify/M1?otp=sent-otp-9911&n=1"); },
        R"({"Echo":"code sent-otp-9911 accepted"})",
        {R"(Reply: {"Echo":"code <masked> accepted"})", "Service URL: http://127.0.0.1:8080/front/Verify/M1?otp=<masked>&n=1"},
        {"sent-otp-9911"}},
    DebugLineCase{"at most 16 texts of a reply masked by value: the first 16 of 20",
        nullptr, [] { return requestTo(std::string(kFrontApi) + "Echo/M1"); },
        replyOfSessionTokens(20),
        {R"({"SessionToken":"<masked>","Echo":"<masked>"})", R"({"SessionToken":"<masked>","Echo":"sess-tok-116"})",
         R"({"SessionToken":"<masked>","Echo":"sess-tok-119"})"},
        {"sess-tok-100", "sess-tok-115"}},
    DebugLineCase{"a reply's pin is a postal code, not a secret by value",
        nullptr, [] { return requestTo(std::string(kFrontApi) + "Address/M1"); },
        R"({"Pin":"560001","Address":"12 Main Road, 560001","Token":"fresh-Tok+4"})",
        {R"(Reply: {"Pin":"<masked>","Address":"12 Main Road, 560001","Token":"<masked>"})"}, {}},
    DebugLineCase{"the stored secrets and the services' credentials in base64 without padding and URL-safe",
        [] {
            platform::Settings::shared().setObject("AccessToken", "AT>>>???SECRET-1");
            platform::Settings::shared().setObject("OTPToken", "OTP>>>?SECRET-3");
            VantorellUserDefaults::setUserPassword("pw>>?~SECRET-2");
        },
        [] { return requestTo(std::string(kFrontApi) + "Echo/M1"); },
        R"({"Blob":"QVQ+Pj4/Pz9TRUNSRVQtMQ","Blob2":"QVQ-Pj4_Pz9TRUNSRVQtMQ==","Blob3":"QVQ-Pj4_Pz9TRUNSRVQtMQ",)"
        R"("Blob4":"cHc-Pj9-U0VDUkVULTI","Blob5":"T1RQPj4-P1NFQ1JFVC0z","Blob6":"basic Y3JtLXVzZXI6Y3JtLXBhc3M",)"
        R"("Blob7":"Basic c3RvcmVzLXVzZXI6c3RvcmVzLXBhc3M"})",
        {R"(Reply: {"Blob":"<masked>","Blob2":"<masked>","Blob3":"<masked>","Blob4":"<masked>","Blob5":"<masked>",)"
         R"("Blob6":"basic <masked>","Blob7":"Basic <masked>"})"},
        {"QVQ", "cHc", "T1RQ", "Y3Jt", "c3Rv"}},
    DebugLineCase{"a token, OTP token and password longer than any credential, as they are, JSON-escaped and in base64",
        [] {
            platform::Settings::shared().setObject("AccessToken", longSecret("AT-long-"));
            platform::Settings::shared().setObject("OTPToken", longSecret("OTP-long-"));
            VantorellUserDefaults::setUserPassword(longSecret("PW-long-"));
        },
        [] { return requestTo(std::string(kFrontApi) + "Echo/M1"); },
        Json{{"E1", "token " + longSecret("AT-long-") + " expired"}, {"E2", platform::base64Encode(longSecret("OTP-long-"))},
             {"E3", urlSafeBase64(longSecret("AT-long-"))}, {"E4", Json{{"Pw", longSecret("PW-long-")}}.dump()}}.dump(),
        {R"(Reply: {"E1":"token <masked> expired","E2":"<masked>","E3":"<masked>","E4":"{\"Pw\":\"<masked>\"}"})"},
        {"long-", "?>4", platform::base64Encode(longSecret("OTP-long-")).substr(100, 40),
         urlSafeBase64(longSecret("AT-long-")).substr(100, 40)}},
    DebugLineCase{"the token that a login reply gives, behind twenty secret-named decoys",
        nullptr, [] { return requestTo(std::string(kFrontApi) + "Echo/M1"); },
        replyBehindDecoys({{"messageCode", "1004"}, {"Token", {{"AccessToken", "NEW-login-TOKEN-77"}, {"UserId", "U-1"}}},
                           {"Echo", "NEW-login-TOKEN-77"}}),
        {R"("Echo":"<masked>")"}, {"NEW-login-TOKEN-77"}},
    DebugLineCase{"the OTP code that an OTP reply gives in place of a token, behind twenty secret-named decoys",
        nullptr, [] { return requestTo(std::string(kFrontApi) + "Echo/M1"); },
        replyBehindDecoys({{"messageCode", "1004"}, {"OTPCode", "OTP-code-5521"}, {"Echo", "your code OTP-code-5521"}}),
        {R"("Echo":"your code <masked>")"}, {"OTP-code-5521"}},
    DebugLineCase{"a stored secret strictly inside a sent one: the echo of the sent one masked whole",
        [] { VantorellUserDefaults::setUserPassword("oldpass-1"); },
        [] {
            auto request = requestTo(std::string(kFrontApi) + "Echo/M1", 0, "POST");
            request->params = {{"NewPassword", "X-oldpass-1-Y"}};
            return request;
        },
        R"({"Echo":"X-oldpass-1-Y"})", {R"(Reply: {"Echo":"<masked>"})", "NewPassword=<masked>"},
        {"X-<", ">-Y", "oldpass"}},
    DebugLineCase{"a sent password that is also a service's user name, which is masked only within its credentials",
        nullptr,
        [] {
            auto request = requestTo(std::string(kFrontApi) + "Echo/M1", 0, "POST");
            request->params = {{"Password", "crm-user"}};
            return request;
        },
        R"({"Echo":"crm-user"})", {R"(Reply: {"Echo":"<masked>"})"}, {"crm-user"}},
    // Found on the dump of the reply, whatever the JSON syntax makes of a secret's bytes.
    DebugLineCase{"a password echoed as a number",
        [] { VantorellUserDefaults::setUserPassword("20261213"); },
        [] { return requestTo(std::string(kFrontApi) + "Echo/M1"); },
        R"({"Echo":20261213,"N":7})", {R"(Reply: {"Echo":<masked>,"N":7})"}, {"2026", "1213"}},
    DebugLineCase{"a password that a list of numbers forms",
        [] { VantorellUserDefaults::setUserPassword("1234,5678"); },
        [] { return requestTo(std::string(kFrontApi) + "Echo/M1"); },
        R"({"L":[1234,5678]})", {R"(Reply: {"L":[<masked>]})"}, {"1234", "5678"}},
    DebugLineCase{"a password that a member name and its text form",
        [] { VantorellUserDefaults::setUserPassword(R"(Pw":"SECRET-3)"); },
        [] { return requestTo(std::string(kFrontApi) + "Echo/M1"); },
        R"({"Pw":"SECRET-3","N":1})", {R"(Reply: {"<masked>","N":1})"}, {"SECRET", "Pw"}},
    DebugLineCase{"a password that runs on into a value masked by name: masked whole with it",
        [] { VantorellUserDefaults::setUserPassword(R"(SECRET-3","pin":"77)"); },
        [] { return requestTo(std::string(kFrontApi) + "Echo/M1"); },
        R"({"a":"SECRET-3","pin":"77","b":"kept"})", {R"(Reply: {"a":"<masked>","b":"kept"})"}, {"SECRET", "77"}},
    DebugLineCase{"a signed request's algorithm is no secret, its signature is",
        nullptr, [] { return requestTo(std::string(kDeveloperApi) + "/Products/M1", 1007); },
        "{}", {"&oauth_signature_method=HMAC-SHA1&", "&oauth_signature=<masked>"}, {}},
    DebugLineCase{"once a reply's texts reach 64 KB of forms, no later text is masked by value",
        nullptr, [] { return requestTo(std::string(kFrontApi) + "Echo/M1"); },
        // Each text of control characters has 14 KB of forms: the fifth is past the bound.
        Json{{"Secret1", std::string(1024, '\x01')}, {"Secret2", std::string(1024, '\x02')}, {"Secret3", std::string(1024, '\x03')},
             {"Secret4", std::string(1024, '\x04')}, {"Secret5", std::string(1024, '\x05')}, {"Password6", "late-Small-sec9"},
             {"Echo", "late-Small-sec9"}}.dump(),
        {R"("Password6":"<masked>","Echo":"late-Small-sec9"})"}, {}}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

// A Debug line shows the first 64 KB of a long reply or form body: a known secret or a value
// masked by name across the cut is masked whole, and a note says what was cut.
TEST_F(HttpRequestTest, ShowsOnlyTheHeadOfALongReplyOrBody) {
    constexpr std::size_t kShown = 64 * 1024;
    const std::string secret = "straddling-SECRET-4711";
    VantorellUserDefaults::setUserPassword(secret);
    // The line starts Reply: {"Note":" (7 + 9 bytes): the secret starts 8 bytes before the cut.
    const std::string head(kShown - 7 - 9 - 8, 'x');
    const std::string reply = Json{{"Note", head + secret + " " + std::string(1000000, 'y')}}.dump();
    // The password's text starts 8 bytes before the cut, after ","Password":" (14 bytes).
    const std::string shortHead(kShown - 7 - 9 - 14 - 8, 'x');
    const std::string named = Json{{"Note", shortHead}, {"Password", std::string(1000000, 'p')}}.dump();
    // The body starts Note= (5 bytes).
    const std::string value = std::string(kShown - 5 - 8, 'x') + secret + std::string(1000000, 'z');
    auto post = requestTo(std::string(kFrontApi) + "Echo/M1", 0, "POST");
    post->params = {{"Note", value}};
    std::vector<std::string> lines;
    platform::Log::setLevel(platform::LogLevel::Debug);
    {
        testing::LogCapture log{platform::LogLevel::Debug};
        transport_->respondWith(RecordingTransport::reply(reply));
        sendAndCapture(requestTo(std::string(kFrontApi) + "Echo/M1"));
        transport_->respondWith(RecordingTransport::reply(named));
        sendAndCapture(post);
        lines = log.linesWith("<masked>\u2026 (cut at 64 KB of a ");
    }
    platform::Log::setLevel(platform::LogLevel::Info);
    VantorellUserDefaults::setUserPassword("");

    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Reply: {\"Note\":\"" + head + "<masked>\u2026 (cut at 64 KB of a reply of " +
                            std::to_string(reply.size()) + " bytes)");
    EXPECT_EQ(lines[1], "Note=" + std::string(kShown - 5 - 8, 'x') + "<masked>\u2026 (cut at 64 KB of a body of " +
                            std::to_string(5 + value.size()) + " bytes)");
    EXPECT_EQ(lines[2], "Reply: {\"Note\":\"" + shortHead + "\",\"Password\":\"<masked>\u2026 (cut at 64 KB of a reply of " +
                            std::to_string(named.size()) + " bytes)");
}

TEST_F(HttpRequestTest, MasksTheStoredSecretsThatHoldWhenTheReplyArrives) {
    // The same texts give the mask built before; other texts, however they came, a new one.
    const auto echoed = [this](const std::string& token) {
        platform::Settings::shared().setObject("AccessToken", token);
        transport_->respondWith(RecordingTransport::reply(Json{{"Echo", token}}.dump()));
        platform::Log::setLevel(platform::LogLevel::Debug);
        testing::LogCapture log{platform::LogLevel::Debug};
        sendAndCapture(makeRequest(std::string(kFrontApi) + "Echo/M1"));
        platform::Log::setLevel(platform::LogLevel::Info);
        return log.linesWith("Reply: ");
    };
    EXPECT_THAT(echoed("first-Tok-1"), ElementsAre(R"(Reply: {"Echo":"<masked>"})"));
    EXPECT_THAT(echoed("first-Tok-1"), ElementsAre(R"(Reply: {"Echo":"<masked>"})"));
    EXPECT_THAT(echoed("second-Tok-2"), ElementsAre(R"(Reply: {"Echo":"<masked>"})"));
}

TEST_F(HttpRequestTest, MasksTheTokenThatARequestSentInAReplyAnsweredAfterItChanged) {
    struct Case {
        const char* name;
        std::int64_t tag;
        const char* sentToken;  ///< stored when the request leaves, and sent in its header
        std::function<void()> change;  ///< while the request is in flight
    };
    const std::vector<Case> cases = {
        {"a new token set", 1016, "AT-sent-with-REQ-1", [] { VantorellUserDefaults::setAccessToken("AT-new-2"); }},
        {"the login session cleared", 1016, "AT-sent-with-REQ-1", [] { VantorellUserDefaults::clearLoginSession(); }},
        {"another login kept", 1016, "AT-sent-with-REQ-1",
         [] { VantorellUserDefaults::keepLoginSession("AT-other-login-3", "U-3", "bob", ""); }},
        {"a new OTP token set", 1005, "OTP-sent-with-REQ-1", [] { VantorellUserDefaults::setOTPToken("OTP-new-2"); }},
    };
    for (const auto& c : cases) {
        platform::Settings::shared().setObject("AccessToken", "AT-sent-with-REQ-1");
        platform::Settings::shared().setObject("OTPToken", "OTP-sent-with-REQ-1");
        const std::string sent = c.sentToken;
        const auto reply = Json{{"Message2", "session " + sent + " expired"}, {"B64", platform::base64Encode(sent)},
                                {"Url", urlSafeBase64(sent)}}.dump();
        transport_->respondWith([&c, &reply](const TransportRequest&) {
            c.change();
            return RecordingTransport::reply(reply);
        });
        platform::Log::setLevel(platform::LogLevel::Debug);
        std::vector<std::string> replies;
        {
            testing::LogCapture log{platform::LogLevel::Debug};
            const auto request = sendAndCapture(makeRequest(std::string(kDeveloperApi) + "/Customer/M1", c.tag));
            replies = log.linesWith("Reply: ");
            EXPECT_EQ(headerLines(request).front(), std::string(c.tag == 1005 ? "OTPToken: " : "AccessToken: ") + sent) << c.name;
        }
        platform::Log::setLevel(platform::LogLevel::Info);
        EXPECT_THAT(replies, ElementsAre(R"(Reply: {"Message2":"session <masked> expired","B64":"<masked>","Url":"<masked>"})"))
            << c.name;
    }
}

TEST_F(HttpRequestTest, ClosesTheReplyLinePastTheBoundOnTheSecretsReplacedWhileItWasOnItsWay) {
    struct Case {
        const char* name;
        std::vector<std::string> passwords;  ///< stored one after the other while the reply is held
        bool shown;
    };
    const auto numbered = [](std::size_t count) {
        std::vector<std::string> passwords;
        for (std::size_t i = 0; i < count; ++i) passwords.push_back("PW-replaced-" + std::to_string(100 + i));
        return passwords;
    };
    const auto kept = ReplacedSecrets::kMostKept;
    const std::vector<Case> cases = {
        {"as many texts as are kept", numbered(kept), true},
        {"one text more than are kept", numbered(kept + 1), false},
        {"a text of more bytes than are kept", {"PW-replaced-100", std::string(ReplacedSecrets::kMostKeptBytes + 1, 'p')}, false},
    };
    for (const auto& c : cases) {
        const std::string reply = Json{{"messageCode", "1004"}, {"E", c.passwords.front()}}.dump();
        transport_->respondWith([&c, &reply](const TransportRequest&) {
            for (const auto& password : c.passwords) VantorellUserDefaults::setUserPassword(password);
            return RecordingTransport::reply(reply);
        });
        platform::Log::setLevel(platform::LogLevel::Debug);
        std::vector<std::string> replies;
        {
            testing::LogCapture log{platform::LogLevel::Debug};
            sendAndCapture(requestTo(std::string(kFrontApi) + "Echo/M1"));
            // A request sent after the changes needs none of them.
            transport_->respondWith(RecordingTransport::reply(reply));
            sendAndCapture(requestTo(std::string(kFrontApi) + "Echo/M1"));
            replies = log.linesWith("Reply: ");
        }
        platform::Log::setLevel(platform::LogLevel::Info);
        VantorellUserDefaults::setUserPassword("");
        const std::string masked = R"(Reply: {"messageCode":"1004","E":"<masked>"})";
        const std::string closed = "Reply: " + std::to_string(reply.size()) +
                                   " bytes, not shown: the secrets replaced while it was on its way were more than this log keeps";
        EXPECT_THAT(replies, ElementsAre(c.shown ? masked : closed, R"(Reply: {"messageCode":"1004","E":"PW-replaced-100"})"))
            << c.name;
    }
}

/// A request end to end, with a known secret that no line of any level may show a run of four
/// bytes of, in any of `secrets` (the secret and the forms of it that the reply holds).
struct KnownSecretCase {
    const char* name;
    std::function<void()> store;  ///< what the settings hold when the request is sent
    std::function<std::shared_ptr<HttpRequest>()> request;
    std::string reply;
    platform::LogLevel sentAt;        ///< the level while the request is sent
    std::function<void()> inFlight;   ///< while the reply is held: Debug switched on, tokens changed
    std::vector<std::string> secrets;
    std::vector<std::string> shown;   ///< lines, whole
};

void PrintTo(const KnownSecretCase& row, std::ostream* out) { *out << row.name; }

class HttpRequestKnownSecretTest : public HttpRequestTest, public ::testing::WithParamInterface<KnownSecretCase> {
protected:
    void TearDown() override {
        VantorellUserDefaults::setUserPassword("");
        platform::Log::setLevel(platform::LogLevel::Info);
        HttpRequestTest::TearDown();
    }
};

TEST_P(HttpRequestKnownSecretTest, ShowsNoRunOfFourBytesOfItInAnyLine) {
    const auto& row = GetParam();
    if (row.store) row.store();
    const std::string reply = row.reply;
    const auto inFlight = row.inFlight;
    transport_->respondWith([reply, inFlight](const TransportRequest&) {
        if (inFlight) inFlight();
        return RecordingTransport::reply(reply);
    });
    platform::Log::setLevel(row.sentAt);
    std::vector<std::string> lines;
    {
        testing::LogCapture log{platform::LogLevel::Debug};
        sendAndCapture(row.request());
        lines = log.lines();
    }
    for (const auto& secret : row.secrets) {
        for (std::size_t at = 0; at + 4 <= secret.size(); ++at) {
            const auto run = secret.substr(at, 4);
            for (const auto& line : lines) EXPECT_EQ(line.find(run), std::string::npos) << run << " of " << secret << " in " << line;
        }
    }
    for (const auto& line : row.shown) EXPECT_THAT(lines, ::testing::Contains(line));
}

std::string notShown(const std::string& what, std::size_t bytes) {
    return what + ": " + std::to_string(bytes) + " bytes, not shown: it holds a known secret in a form this log cannot mask";
}

std::function<void()> storePassword(std::string password) {
    return [password] { VantorellUserDefaults::setUserPassword(password); };
}

std::shared_ptr<HttpRequest> echoRequest() { return requestTo(std::string(kFrontApi) + "Echo/M1"); }

/// A token of the developer API's, sent at Info; Debug is switched on and the stored token changed
/// while its reply is held.
KnownSecretCase sentTokenCase(const char* name, std::int64_t tag, const char* tokenKey, std::string token) {
    const std::string reply = Json{{"Message2", "session " + token + " expired"}, {"B64", platform::base64Encode(token)},
                                   {"Url", urlSafeBase64(token)}}.dump();
    return {name,
            [tokenKey, token] { platform::Settings::shared().setObject(tokenKey, token); },
            [tag] { return requestTo(std::string(kDeveloperApi) + "/Customer/M1", static_cast<int>(tag)); },
            reply,
            platform::LogLevel::Info,
            [tokenKey] {
                platform::Log::setLevel(platform::LogLevel::Debug);
                platform::Settings::shared().setObject(tokenKey, "changed-in-flight-2");
            },
            {token, platform::base64Encode(token), urlSafeBase64(token)},
            {R"(Reply: {"Message2":"session <masked> expired","B64":"<masked>","Url":"<masked>"})"}};
}

/// A secret stored while the reply of a request sent at Debug is held, and echoed by that reply,
/// as it is and in base64.
KnownSecretCase storedInFlightCase(const char* name, std::function<void(const std::string&)> store, std::string secret,
                                   bool debugOffAndOn = false) {
    const std::string reply =
        Json{{"messageCode", "1004"}, {"E", secret}, {"B", platform::base64Encode(secret)}}.dump();
    return {name,
            [] { VantorellUserDefaults::setAccessToken("AT-before-1111"); },
            [] { return requestTo(std::string(kDeveloperApi) + "/Customer/M1", 1016); },
            reply,
            platform::LogLevel::Debug,
            [store, secret, debugOffAndOn] {
                if (debugOffAndOn) platform::Log::setLevel(platform::LogLevel::Info);
                store(secret);
                if (debugOffAndOn) platform::Log::setLevel(platform::LogLevel::Debug);
            },
            {secret, platform::base64Encode(secret)},
            {R"(Reply: {"messageCode":"1004","E":"<masked>","B":"<masked>"})"}};
}

/// A secret that stood only while the reply of a request sent at `sentAt` was held: stored and
/// replaced by another while it was on its way, and echoed by that reply, as it is and in base64.
KnownSecretCase replacedInFlightCase(const char* name, std::function<void(const std::string&)> store, std::string secret,
                                     platform::LogLevel sentAt = platform::LogLevel::Debug) {
    const std::string reply =
        Json{{"messageCode", "1004"}, {"E", secret}, {"B", platform::base64Encode(secret)}}.dump();
    return {name,
            [] { VantorellUserDefaults::setAccessToken("AT-before-1111"); },
            [] { return requestTo(std::string(kDeveloperApi) + "/Customer/M1", 1016); },
            reply,
            sentAt,
            [store, secret] {
                store(secret);
                store("OTHER-replacement-777");
                platform::Log::setLevel(platform::LogLevel::Debug);
            },
            {secret, platform::base64Encode(secret)},
            {R"(Reply: {"messageCode":"1004","E":"<masked>","B":"<masked>"})"}};
}

/// This process is out of file descriptors while it lives (the lowest free one is past the
/// limit): a change of the settings cannot be saved, and waits in memory.
class OutOfDescriptors {
public:
    OutOfDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &limit_);
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_GE(lowestFree, 0) << "no descriptor to find the lowest free one with";
        ::close(lowestFree);
        rlimit none = limit_;
        none.rlim_cur = static_cast<rlim_t>(lowestFree);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    }
    ~OutOfDescriptors() { ::setrlimit(RLIMIT_NOFILE, &limit_); }
    OutOfDescriptors(const OutOfDescriptors&) = delete;
    OutOfDescriptors& operator=(const OutOfDescriptors&) = delete;

private:
    rlimit limit_{};
};

/// A login whose session stands only while the reply is held: a second login keeps it, a third replaces it.
void secondLoginThenThird(const std::string& token) {
    VantorellUserDefaults::keepLoginSession(token, "U-2", "bob", "second-PW-22");
    VantorellUserDefaults::keepLoginSession("AT-third-login-3", "U-3", "carl", "third-PW-33");
}

const std::string kNumberEcho = R"({"Echo":98765432109876543210,"N":7})";
const std::string kPiEcho = R"({"Echo":3.14159265358979323846})";
const std::string kExponentEcho = R"({"Echo":12345678e2})";
const std::string kListEcho = R"({"L":[1234, 5678]})";
const std::string kBlanksEcho = R"({"a": "SECRET-3", "pin": "77", "b": "kept"})";
const std::string kNumberInForm = R"(InputFormat=application/json&InputData={"Password":"98765432109876543210","Echo":98765432109876543210})";
// The same secrets, each beside a copy in a text that the dump spells in a form the mask knows:
// no copy makes up for the place that the dump writes otherwise.
const std::string kBlanksBesideEscaped =
    R"({"messageCode":"1004","a":"SECRET-3", "pin": "77","z":"\u0053ECRET-3\", \"pin\": \"77"})";
const std::string kTokenBlanksBesideEscaped = R"({"a":"AT-9", "pin": "77","z":"\u0041T-9\", \"pin\": \"77"})";
const std::string kTabBesideEscaped = "{\"a\":\"SECRET-4\",\t\"pin\":\"77\",\"z\":\"\\u0053ECRET-4\\\",\\t\\\"pin\\\":\\\"77\"}";
const std::string kNumberBesideEscaped = R"({"Echo":98765432109876543210,"Hint":"9876543210987654321\u0030"})";
const std::string kPiBesideEscaped = R"({"Echo":3.14159265358979323846,"Hint":"3.1415926535897932384\u0036"})";
const std::string kPlainBeforeNumber = R"({"Hint":"98765432109876543210","Echo":98765432109876543210})";
const std::string kNumberInFormBesideEscaped =
    R"(InputFormat=application/json&InputData={"Password":"98765432109876543210","Echo":98765432109876543210,"Hint":"9876543210987654321\u0030"})";

/// A reply that echoes the password 300 times in texts, and once as a number that the dump writes otherwise.
std::string echoedThreeHundredTimes() {
    Json echoes = Json::array();
    for (int i = 0; i < 300; ++i) echoes.push_back("98765432109876543210");
    return R"({"E":)" + echoes.dump() + R"(,"N":98765432109876543210})";
}

const std::string kSolidusEchoedRaw = R"({"messageCode":"1004","Message":"ok","a":"x PW\/SECRET-41 y"})";
const std::string kEscapeEchoedRaw = R"({"messageCode":"1004","Message":"ok","a":"x PW\u0041SECRET-42 y"})";
const std::string kTokenSolidusEchoedRaw = R"({"messageCode":"1004","Message":"ok","a":"x TOK\/SECRET-43 y"})";

/// A reply whose head of 70,000 bytes shows, then a password as a number that the dump writes otherwise.
std::string numberPastTheHead() { return R"({"a":")" + std::string(70'000, 'x') + R"(", "b":98765432109876543210})"; }

/// The Reply line of numberPastTheHead: its first 64 KB, then the note.
std::string headOfNumberPastTheHead() {
    const std::string start = R"(Reply: {"a":")";
    return start + std::string(64 * 1024 - start.size(), 'x') + "\u2026 (cut at 64 KB of a reply of " +
           std::to_string(numberPastTheHead().size()) + " bytes)";
}

/// A request with a form body whose JSON field holds the given members.
std::function<std::shared_ptr<HttpRequest>()> formRequest(std::string inputData) {
    return [inputData] {
        auto request = requestTo(std::string(kFrontApi) + "Customer/M1", 0, "POST");
        request->params = {{"InputFormat", "application/json"}, {"InputData", inputData}};
        return request;
    };
}

INSTANTIATE_TEST_SUITE_P(Secrets, HttpRequestKnownSecretTest, ::testing::Values(
    // A secret that the server writes in a spelling of its own, which the dump writes otherwise.
    KnownSecretCase{"a password echoed as a number the dump writes in its own form",
        storePassword("98765432109876543210"), echoRequest, kNumberEcho, platform::LogLevel::Debug, nullptr,
        {"98765432109876543210"}, {notShown("Reply", kNumberEcho.size())}},
    KnownSecretCase{"a password echoed as a number with more digits than a double holds",
        storePassword("3.14159265358979323846"), echoRequest, kPiEcho, platform::LogLevel::Debug, nullptr,
        {"3.14159265358979323846"}, {notShown("Reply", kPiEcho.size())}},
    KnownSecretCase{"a password echoed as a number with an exponent",
        storePassword("12345678e2"), echoRequest, kExponentEcho, platform::LogLevel::Debug, nullptr,
        {"12345678e2"}, {notShown("Reply", kExponentEcho.size())}},
    KnownSecretCase{"a password that a list of numbers with a blank forms",
        storePassword("1234, 5678"), echoRequest, kListEcho, platform::LogLevel::Debug, nullptr,
        {"1234, 5678"}, {notShown("Reply", kListEcho.size())}},
    KnownSecretCase{"a password that the reply's syntax forms with blanks",
        storePassword(R"(SECRET-3", "pin": "77)"), echoRequest, kBlanksEcho, platform::LogLevel::Debug, nullptr,
        {R"(SECRET-3", "pin": "77)", "SECRET-3"}, {notShown("Reply", kBlanksEcho.size())}},
    KnownSecretCase{"a sent password that a form field's JSON carries as a number the dump rewrites",
        nullptr,
        [] {
            auto request = requestTo(std::string(kFrontApi) + "Customer/M1", 0, "POST");
            request->params = {{"InputFormat", "application/json"},
                               {"InputData", R"({"Password":"98765432109876543210","Echo":98765432109876543210})"}};
            return request;
        },
        "{}", platform::LogLevel::Debug, nullptr, {"98765432109876543210"}, {notShown("Body", kNumberInForm.size())}},
    KnownSecretCase{"a password that the reply's syntax forms with blanks, an escaped copy beside it",
        storePassword(R"(SECRET-3", "pin": "77)"), echoRequest, kBlanksBesideEscaped, platform::LogLevel::Debug, nullptr,
        {R"(SECRET-3", "pin": "77)", R"(\u0053ECRET-3\", \"pin\": \"77)"}, {notShown("Reply", kBlanksBesideEscaped.size())}},
    KnownSecretCase{"an access token that the reply's syntax forms with blanks, an escaped copy beside it",
        [] { platform::Settings::shared().setObject("AccessToken", R"(AT-9", "pin": "77)"); },
        [] { return requestTo(std::string(kDeveloperApi) + "/Customer/M1", 1016); }, kTokenBlanksBesideEscaped,
        platform::LogLevel::Debug, nullptr, {R"(AT-9", "pin": "77)", R"(\u0041T-9\", \"pin\": \"77)"},
        {notShown("Reply", kTokenBlanksBesideEscaped.size())}},
    KnownSecretCase{"a password that the reply's syntax forms with a tab, an escaped copy beside it",
        storePassword("SECRET-4\",\t\"pin\":\"77"), echoRequest, kTabBesideEscaped, platform::LogLevel::Debug, nullptr,
        {"SECRET-4\",\t\"pin\":\"77", "SECRET-4\\\",\\t\\\"pin"}, {notShown("Reply", kTabBesideEscaped.size())}},
    KnownSecretCase{"a password echoed as a number of 20 digits, an escaped copy beside it",
        storePassword("98765432109876543210"), echoRequest, kNumberBesideEscaped, platform::LogLevel::Debug, nullptr,
        {"98765432109876543210", "9.876543210987654e+19"}, {notShown("Reply", kNumberBesideEscaped.size())}},
    KnownSecretCase{"a password echoed as a long decimal, an escaped copy beside it",
        storePassword("3.14159265358979323846"), echoRequest, kPiBesideEscaped, platform::LogLevel::Debug, nullptr,
        {"3.14159265358979323846", "3.141592653589793"}, {notShown("Reply", kPiBesideEscaped.size())}},
    KnownSecretCase{"a password echoed 300 times in texts and once as a number the dump writes in its own form",
        storePassword("98765432109876543210"), echoRequest, echoedThreeHundredTimes(), platform::LogLevel::Debug, nullptr,
        {"98765432109876543210", "9.876543210987654e+19"}, {notShown("Reply", echoedThreeHundredTimes().size())}},
    KnownSecretCase{"a password in a text before a copy as a number the dump writes in its own form",
        storePassword("98765432109876543210"), echoRequest, kPlainBeforeNumber, platform::LogLevel::Debug, nullptr,
        {"98765432109876543210", "9.876543210987654e+19"}, {notShown("Reply", kPlainBeforeNumber.size())}},
    KnownSecretCase{"a sent password that a form field's JSON carries as a number the dump rewrites, an escaped copy beside it",
        nullptr,
        formRequest(R"({"Password":"98765432109876543210","Echo":98765432109876543210,"Hint":"9876543210987654321\u0030"})"),
        "{}", platform::LogLevel::Debug, nullptr, {"98765432109876543210", "9.876543210987654e+19"},
        {notShown("Body", kNumberInFormBesideEscaped.size())}},
    // A secret with an escape of its own, echoed raw: the dump writes the escape otherwise.
    KnownSecretCase{"a password with an escaped solidus echoed raw",
        storePassword(R"(PW\/SECRET-41)"), echoRequest, kSolidusEchoedRaw, platform::LogLevel::Debug, nullptr,
        {R"(PW\/SECRET-41)", "PW/SECRET-41"}, {notShown("Reply", kSolidusEchoedRaw.size())}},
    KnownSecretCase{"a password with a \\u escape echoed raw",
        storePassword(R"(PW\u0041SECRET-42)"), echoRequest, kEscapeEchoedRaw, platform::LogLevel::Debug, nullptr,
        {R"(PW\u0041SECRET-42)", "PWASECRET-42"}, {notShown("Reply", kEscapeEchoedRaw.size())}},
    KnownSecretCase{"an access token with an escaped solidus echoed raw",
        [] { VantorellUserDefaults::setAccessToken(R"(TOK\/SECRET-43)"); },
        [] { return requestTo(std::string(kDeveloperApi) + "/Customer/M1", 1016); }, kTokenSolidusEchoedRaw,
        platform::LogLevel::Debug, nullptr, {R"(TOK\/SECRET-43)", "TOK/SECRET-43"},
        {notShown("Reply", kTokenSolidusEchoedRaw.size())}},
    // Replies that hold their secrets in a form the dump masks keep their line.
    KnownSecretCase{"a short numeric password that begins a price the dump writes otherwise, pretty-printed",
        storePassword("1234"), echoRequest, "{\n  \"Points\": 1234,\n  \"Balance\": 1234.50\n}", platform::LogLevel::Debug,
        nullptr, {"1234"}, {R"(Reply: {"Points":<masked>,"Balance":<masked>.5})"}},
    KnownSecretCase{"a password as a number that the dump writes otherwise, past the head that shows",
        storePassword("98765432109876543210"), echoRequest, numberPastTheHead(), platform::LogLevel::Debug, nullptr,
        {"98765432109876543210", "9.876543210987654e+19"}, {headOfNumberPastTheHead()}},
    KnownSecretCase{"a stored token echoed with blanks and an escaped solidus",
        [] { platform::Settings::shared().setObject("AccessToken", "stored-Tok/Zq"); }, echoRequest,
        "{ \"Echo\" : \"stored-Tok\\/Zq\",\n  \"N\" : [1, 2.5] }", platform::LogLevel::Debug, nullptr,
        {"stored-Tok/Zq", "stored-Tok\\/Zq"}, {R"(Reply: {"Echo":"<masked>","N":[1,2.5]})"}},
    KnownSecretCase{"a password in numbers that the dump writes as they came",
        storePassword("2019"), echoRequest, R"({"Total":12019,"Year":2019})", platform::LogLevel::Debug, nullptr, {"2019"},
        {R"(Reply: {"Total":1<masked>,"Year":<masked>})"}},
    KnownSecretCase{"a password that only the hex digits of an escape hold",
        storePassword("2019"), echoRequest, R"({"Message":"It\u2019s done"})", platform::LogLevel::Debug, nullptr, {"2019"},
        {"Reply: {\"Message\":\"It\xE2\x80\x99s done\"}"}},
    KnownSecretCase{"a password with U+2028 echoed in an escape",
        storePassword("line\xE2\x80\xA8sep-1"), echoRequest, R"({"Echo":"line\u2028sep-1"})", platform::LogLevel::Debug,
        nullptr, {"line\xE2\x80\xA8sep-1", "line\\u2028sep-1"}, {R"(Reply: {"Echo":"<masked>"})"}},
    KnownSecretCase{"a password with an accented letter echoed in an escape in upper-case hex",
        storePassword("caf\xC3\xA9-pw1"), echoRequest, R"({"Echo":"caf\u00E9-pw1"})", platform::LogLevel::Debug, nullptr,
        {"caf\xC3\xA9-pw1", "caf\\u00E9-pw1"}, {R"(Reply: {"Echo":"<masked>"})"}},
    KnownSecretCase{"a password with a control character echoed in an escape in upper-case hex",
        storePassword("ctl\x1F-pw-9"), echoRequest, R"({"Echo":"ctl\u001F-pw-9"})", platform::LogLevel::Debug, nullptr,
        {"ctl\x1F-pw-9", "ctl\\u001F-pw-9", "ctl\\u001f-pw-9"}, {R"(Reply: {"Echo":"<masked>"})"}},
    KnownSecretCase{"a password with solidi echoed with them escaped",
        storePassword("a/b/SECRET-5"), echoRequest, R"({"Echo":"a\/b\/SECRET-5"})", platform::LogLevel::Debug, nullptr,
        {"a/b/SECRET-5", "a\\/b\\/SECRET-5"}, {R"(Reply: {"Echo":"<masked>"})"}},
    KnownSecretCase{"a sent password that a form field's JSON echoes in an escape",
        nullptr, formRequest(R"({"Password":"pw-Body-77","Echo":"pw-\u0042ody-77"})"), "{}", platform::LogLevel::Debug,
        nullptr, {"pw-Body-77", "pw-\\u0042ody-77"},
        {R"(InputFormat=application/json&InputData={"Password":"<masked>","Echo":"<masked>"})"}},
    KnownSecretCase{"a password with letters beyond ASCII echoed in \\u escapes",
        storePassword("p\xC3\xA4ssw\xC3\xB6rd-1"), echoRequest, R"({"Echo":"p\u00e4ssw\u00f6rd-1","Note":"caf\u00e9"})",
        platform::LogLevel::Debug, nullptr, {"p\xC3\xA4ssw\xC3\xB6rd-1", "p\\u00e4ssw\\u00f6rd-1"},
        {"Reply: {\"Echo\":\"<masked>\",\"Note\":\"caf\xC3\xA9\"}"}},
    // The stored secrets as they stand when the reply comes.
    storedInFlightCase("an access token stored while the reply is held", &VantorellUserDefaults::setAccessToken,
                       "LATE-NEW-SECRET-001"),
    storedInFlightCase("an OTP token stored while the reply is held", &VantorellUserDefaults::setOTPToken,
                       "LATE-NEW-SECRET-002"),
    storedInFlightCase("a password stored while the reply is held", &VantorellUserDefaults::setUserPassword,
                       "LATE-NEW-SECRET-003"),
    storedInFlightCase("an access token stored as a configuration value while the reply is held",
                       [](const std::string& token) { VantorellUserDefaults::setConfigValue(platform::PropertyValue(token), "AccessToken"); },
                       "LATE-NEW-SECRET-004"),
    storedInFlightCase("an access token stored with Debug off while the reply is held", &VantorellUserDefaults::setAccessToken,
                       "LATE-NEW-SECRET-005", true),
    // The texts that the stored secrets held only while the reply was on its way.
    replacedInFlightCase("an access token stored and replaced while the reply is held", &VantorellUserDefaults::setAccessToken,
                         "BRIEF-SECRET-011"),
    replacedInFlightCase("an OTP token stored and replaced while the reply is held", &VantorellUserDefaults::setOTPToken,
                         "BRIEF-SECRET-012"),
    replacedInFlightCase("a password stored and replaced while the reply is held", &VantorellUserDefaults::setUserPassword,
                         "BRIEF-SECRET-013"),
    replacedInFlightCase("an OTP token stored as a configuration value and replaced while the reply is held",
                         [](const std::string& token) { VantorellUserDefaults::setConfigValue(platform::PropertyValue(token), "OTPToken"); },
                         "BRIEF-SECRET-014"),
    replacedInFlightCase("a password stored and replaced while the reply of a request sent at Info is held",
                         &VantorellUserDefaults::setUserPassword, "BRIEF-SECRET-015", platform::LogLevel::Info),
    replacedInFlightCase("a second login's token, replaced by a third's while the reply is held", &secondLoginThenThird,
                         "BRIEF-SECRET-016"),
    replacedInFlightCase("an access token that the host stores and replaces through the settings while the reply is held",
                         [](const std::string& token) { platform::Settings::shared().setObject("AccessToken", token); },
                         "BRIEF-SECRET-017"),
    replacedInFlightCase("an OTP token that the host stores and replaces with a key of its own while the reply is held",
                         [](const std::string& token) {
                             platform::Settings::shared().apply(
                                 platform::Settings::Change().set("OTPToken", token).set("HostNote", "note"));
                         },
                         "BRIEF-SECRET-018"),
    // Another process's token that this process's change of the token reads from the file, then replaces.
    storedInFlightCase("an access token that another process stores, read and replaced by a change of the token here",
                       [](const std::string& token) {
                           platform::Settings(platform::Settings::shared().filePath()).setObject("AccessToken", token);
                           VantorellUserDefaults::setAccessToken("AT-this-process-2");
                       },
                       "BRIEF-SECRET-019"),
    // The tokens that a request sent, whatever the level was then.
    sentTokenCase("an access token sent at Info", 1016, "AccessToken", "AT-sent-with-REQ-1"),
    sentTokenCase("an OTP token sent at Info", 1005, "OTPToken", "OTP-sent-with-REQ-1"),
    // The texts that a reply gives and the library keeps, in base64 too.
    KnownSecretCase{"a login's new token in its own reply, in base64",
        nullptr, echoRequest,
        R"({"Token":{"AccessToken":"NEW-login-TOKEN-79","UserId":"U-1"},"Blob":"TkVXLWxvZ2luLVRPS0VOLTc5"})",
        platform::LogLevel::Debug, nullptr, {"NEW-login-TOKEN-79", "TkVXLWxvZ2luLVRPS0VOLTc5"},
        {R"(Reply: {"Token":"<masked>","Blob":"<masked>"})"}},
    KnownSecretCase{"an OTP token from a reply, in URL-safe base64 without padding",
        nullptr, echoRequest,
        Json{{"OTPToken", "OTP>>frm?rpl9"}, {"Echo", urlSafeBase64("OTP>>frm?rpl9")}}.dump(), platform::LogLevel::Debug,
        nullptr, {"OTP>>frm?rpl9", urlSafeBase64("OTP>>frm?rpl9")}, {R"(Reply: {"OTPToken":"<masked>","Echo":"<masked>"})"}},
    KnownSecretCase{"an OTP code from a reply, in base64",
        nullptr, echoRequest,
        Json{{"OTPCode", "OTP-5521-xyz"}, {"Echo", "code " + platform::base64Encode("OTP-5521-xyz")}}.dump(),
        platform::LogLevel::Debug, nullptr, {"OTP-5521-xyz", platform::base64Encode("OTP-5521-xyz")},
        {R"(Reply: {"OTPCode":"<masked>","Echo":"code <masked>"})"}}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

// As "an access token that another process stores, read and replaced by a change of the token
// here", where the change of the token that reads it drops one of this process's that could not
// be saved and waits in memory. Not under the sanitizers: their runtime needs descriptors of its
// own to check a pointer, and finds none while this process is out of them.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
INSTANTIATE_TEST_SUITE_P(SecretsWhileOutOfDescriptors, HttpRequestKnownSecretTest, ::testing::Values(
    storedInFlightCase("an access token that another process stores over one that waits in memory here, read and "
                       "replaced by a change of the token here",
                       [](const std::string& token) {
                           {
                               const OutOfDescriptors outOfDescriptors;
                               VantorellUserDefaults::setAccessToken("AT-waiting-here-3");
                           }
                           platform::Settings(platform::Settings::shared().filePath()).setObject("AccessToken", token);
                           VantorellUserDefaults::setAccessToken("AT-this-process-4");
                       },
                       "BRIEF-SECRET-020")),
    [](const auto& info) { return "Row" + std::to_string(info.index); });
#endif

// Every Debug line is at most 64 KB and its note, after the masking by name too.
TEST_F(HttpRequestTest, BoundsEveryDebugLineAfterTheMasking) {
    constexpr std::size_t kMost = 64 * 1024;
    const std::string search = std::string(kFrontApi) + "Search/M1?q=" + std::string(1'000'000, 'k') + "&token=abc";
    std::string pairs = R"({"Note":")";
    while (pairs.size() < 31'000'000) pairs += "pin=a,";
    pairs += "\"}";
    transport_->respondWith(RecordingTransport::reply(pairs));
    platform::Log::setLevel(platform::LogLevel::Debug);
    std::vector<std::string> lines;
    {
        testing::LogCapture log{platform::LogLevel::Debug};
        sendAndCapture(requestTo(search));
        lines = log.lines();
    }
    platform::Log::setLevel(platform::LogLevel::Info);
    const auto note = [](const char* what, std::size_t bytes) {
        return "\u2026 (cut at 64 KB of a " + std::string(what) + " of " + std::to_string(bytes) + " bytes)";
    };
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Request URL: ", note("URL", transport_->lastRequest()->url.size())},
        {"Reply: ", note("reply", pairs.size())},
        {"Service URL: ", note("URL", search.size())},
    };
    for (const auto& [label, cutNote] : expected) {
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(label); });
        ASSERT_NE(line, lines.end()) << label;
        EXPECT_TRUE(line->ends_with(cutNote)) << line->substr(line->size() - 100);
        EXPECT_LE(line->size(), kMost + cutNote.size()) << label;
        EXPECT_GT(line->size(), kMost - 16 + cutNote.size()) << label;  // the line is filled, not cut short
    }
}

TEST_F(HttpRequestTest, RefusesRepliesBeyondTheParseLimits) {
    testing::LogCapture log;
    std::string numbers = "{\"a\":[1";
    for (std::size_t i = 1; i < platform::JsonLimits{}.maxValues; ++i) numbers += ",1";
    numbers += "]}";
    transport_->respondWith(RecordingTransport::reply(numbers));
    testing::CallbackProbe<std::pair<bool, std::optional<Json>>> probe;
    auto record = probe.callback();
    makeRequest(std::string(kFrontApi) + "Config/M1")->doGetSOAPResponse(
        [record](bool ok, const std::optional<Json>& reply) { record({ok, reply}); });
    // However long the parse takes: the capture and the probe must outlive the reply's handling.
    transport_->waitIdle();
    const auto warnings = log.lines();
    const auto sent = transport_->lastRequest().value();
    ASSERT_EQ(probe.calls(), 1);

    EXPECT_EQ(sent.maxReplyBytes, platform::JsonLimits{}.maxBytes);  // the transport stops a longer one
    EXPECT_EQ(probe.last()->first, false);
    EXPECT_EQ(probe.last()->second, Json::object());
    EXPECT_THAT(warnings, ElementsAre("reply from http://127.0.0.1:8080: status 200, " + std::to_string(numbers.size()) +
                                      " bytes, beyond the parse limits"));
}

// A reply that no operation can use, or one that comes with a status other than 2xx, is one
// warning.
struct UnusableReplyCase {
    const char* name;
    std::string url;  ///< the request's
    platform::TransportResult result;
    std::vector<testing::LogCapture::Entry> logged;
    bool completesAsUsable = false;  ///< what the completion says: the operations map the rest
};

class HttpRequestUnusableReplyTest : public HttpRequestTest, public ::testing::WithParamInterface<UnusableReplyCase> {};

TEST_P(HttpRequestUnusableReplyTest, LogsOneWarningByOriginStatusAndLength) {
    const auto& c = GetParam();
    testing::LogCapture log;
    transport_->respondWith(c.result);
    testing::CallbackProbe<bool> probe;
    auto record = probe.callback();
    makeRequest(c.url)->doGetSOAPResponse([record](bool ok, const std::optional<Json>&) { record(ok); });
    transport_->waitIdle();

    ASSERT_EQ(probe.calls(), 1);
    EXPECT_EQ(*probe.last(), c.completesAsUsable);
    EXPECT_EQ(log.entries(), c.logged);
    for (const auto& line : log.lines()) {
        for (const auto* hidden : {"front", "Config", "M1", "pw-secret", "tok-secret", "moved", "Not found", "maintenance",
                                   "unavailable", "denied"}) {
            EXPECT_EQ(line.find(hidden), std::string::npos) << hidden << " logged in: " << line;
        }
    }
}

platform::TransportResult redirectedReply(std::string body, std::string finalUrl) {
    auto result = RecordingTransport::reply(std::move(body));
    result.url = std::move(finalUrl);
    return result;
}

constexpr auto kWarning = platform::LogLevel::Warning;
const std::string kConfigUrl = std::string(kFrontApi) + "Config/M1?AccessToken=tok-secret";

INSTANTIATE_TEST_SUITE_P(Replies, HttpRequestUnusableReplyTest, ::testing::Values(
    UnusableReplyCase{"HtmlPage", kConfigUrl, RecordingTransport::reply("<html><body>Not found</body></html>", 404),
                      {{kWarning, "Something went wrong"},
                       {kWarning, "reply from http://127.0.0.1:8080: status 404, 35 bytes, not JSON"}}},
    UnusableReplyCase{"MaintenanceText", kConfigUrl, RecordingTransport::reply("Down for maintenance", 503),
                      {{kWarning, "Something went wrong"},
                       {kWarning, "reply from http://127.0.0.1:8080: status 503, 20 bytes, not JSON"}}},
    UnusableReplyCase{"NotUtf8", kConfigUrl, RecordingTransport::reply("{\"Message\":\"caf\xe9\"}"),
                      {{kWarning, "reply from http://127.0.0.1:8080: status 200, 18 bytes, not UTF-8"}}},
    UnusableReplyCase{"Empty", kConfigUrl, RecordingTransport::reply("", 204),
                      {{kWarning, "reply from http://127.0.0.1:8080: status 204, 0 bytes, empty"}}},
    UnusableReplyCase{"JsonList", kConfigUrl, RecordingTransport::reply("[1,2]"),
                      {{kWarning, "reply from http://127.0.0.1:8080: status 200, 5 bytes, not a JSON object"}}},
    UnusableReplyCase{"JsonText", kConfigUrl, RecordingTransport::reply("\"Down for maintenance\"", 503),
                      {{kWarning, "reply from http://127.0.0.1:8080: status 503, 22 bytes, not a JSON object"}}},
    // The origin is that of the reply: the last redirect's target.
    UnusableReplyCase{"AfterARedirect", kConfigUrl,
                      redirectedReply("oops", "HTTPS://Other.Example/moved/M1?AccessToken=tok-secret"),
                      {{kWarning, "Something went wrong"},
                       {kWarning, "reply from https://other.example:443: status 200, 4 bytes, not JSON"}}},
    UnusableReplyCase{"UserInfoInTheUrl", "http://ann:pw-secret@127.0.0.1:8080/front/Config/M1",
                      RecordingTransport::reply("<html/>", 500),
                      {{kWarning, "Something went wrong"},
                       {kWarning, "reply from http://127.0.0.1:8080: status 500, 7 bytes, not JSON"}}},
    // A JSON object is the operation's to read, whatever the status; an error status is told
    // without the content, once, also when the operation then finds nothing in it.
    UnusableReplyCase{"JsonObjectWithStatus503", kConfigUrl, RecordingTransport::reply("{\"error\":\"unavailable\"}", 503),
                      {{kWarning, "reply from http://127.0.0.1:8080: status 503, 23 bytes"}}, true},
    UnusableReplyCase{"JsonObjectWithStatus401", "http://ann:pw-secret@127.0.0.1:8080/front/Config/M1",
                      RecordingTransport::reply("{\"Message\":\"Authorization has been denied\"}", 401),
                      {{kWarning, "reply from http://127.0.0.1:8080: status 401, 43 bytes"}}, true},
    UnusableReplyCase{"EmptyJsonObjectWithStatus404", kConfigUrl, RecordingTransport::reply("{}", 404),
                      {{kWarning, "reply from http://127.0.0.1:8080: status 404, 2 bytes"}}},
    UnusableReplyCase{"JsonObjectWithStatus200", kConfigUrl, RecordingTransport::reply("{\"Message\":\"unavailable\"}"), {},
                      true}),
    [](const auto& info) { return std::string(info.param.name); });


/// Each distinct run of four bytes of `secret` (a long secret made of a repeated piece has few).
std::set<std::string> runsOfFourBytes(const std::string& secret) {
    std::set<std::string> runs;
    for (std::size_t at = 0; at + 4 <= secret.size(); ++at) runs.insert(secret.substr(at, 4));
    return runs;
}

void expectNoRunOfFourBytes(const std::vector<std::string>& lines, const std::string& secret) {
    for (const auto& run : runsOfFourBytes(secret)) {
        for (const auto& line : lines) EXPECT_EQ(line.find(run), std::string::npos) << run << " in " << line.substr(0, 200);
    }
}

// The masking by name makes "pin=Pq-7" longer ("pin=<masked>"): every line is cut to its bound
// after it, for the URL lines of a URL full of secret names and for a form body too.
TEST_F(HttpRequestTest, CutsTheUrlAndBodyLinesAtTheirBoundAfterTheMaskingByName) {
    constexpr std::size_t kMost = 64 * 1024;
    std::string pairs;
    while (pairs.size() < 1'000'000) pairs += "pin=Pq-7&";
    const std::string url = std::string(kFrontApi) + "Search/M1?" + pairs + "q=1";
    auto request = requestTo(url, 0, "POST");
    for (int i = 0; i < 100'000; ++i) request->params.emplace_back("pin", std::string("Pq-7"));
    transport_->respondWith(RecordingTransport::reply("{}"));
    platform::Log::setLevel(platform::LogLevel::Debug);
    std::vector<std::string> lines;
    {
        testing::LogCapture log{platform::LogLevel::Debug};
        sendAndCapture(request);
        lines = log.lines();
    }
    platform::Log::setLevel(platform::LogLevel::Info);
    const auto note = [](const char* what, std::size_t bytes) {
        return "\u2026 (cut at 64 KB of a " + std::string(what) + " of " + std::to_string(bytes) + " bytes)";
    };
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"pin=<masked>&pin=", note("body", transport_->lastRequest()->body->size())},
        {"Request URL: ", note("URL", transport_->lastRequest()->url.size())},
        {"Service URL: ", note("URL", url.size())},
    };
    for (const auto& [start, cutNote] : expected) {
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
        ASSERT_NE(line, lines.end()) << start;
        EXPECT_TRUE(line->ends_with(cutNote)) << line->substr(line->size() - std::min<std::size_t>(line->size(), 100));
        EXPECT_LE(line->size(), kMost + cutNote.size()) << start;
        EXPECT_GT(line->size(), kMost - 16 + cutNote.size()) << start;  // filled, not cut short
    }
    expectNoRunOfFourBytes(lines, "Pq-7");
}

// A token that the host stores goes into every request's header and every Debug line's mask: the
// setters refuse one that a setting could not take from a reply, and the requests go on with the
// one stored before, which no line shows either.
TEST_F(HttpRequestTest, TheTokenSettersRefuseATokenPastTheBoundOfASettingFromAReply) {
    std::string eightMegabytes;
    while (eightMegabytes.size() < 8 * 1024 * 1024) eightMegabytes += "Zq7#kW2m!Lx9";
    const std::string accessToken = "AT:" + eightMegabytes;
    const std::string otpToken = "OTP:" + eightMegabytes;
    VantorellUserDefaults::setAccessToken("AT-before-Kept-1");
    VantorellUserDefaults::setOTPToken("OTP-before-Kept-2");
    std::vector<std::string> lines;
    std::vector<std::string> warnings;
    std::vector<std::string> sent;
    platform::Log::setLevel(platform::LogLevel::Debug);
    {
        testing::LogCapture log{platform::LogLevel::Debug};
        VantorellUserDefaults::setAccessToken(accessToken);
        VantorellUserDefaults::setOTPToken(otpToken);
        VantorellUserDefaults::setConfigValue(platform::PropertyValue(accessToken), "AccessToken");
        VantorellUserDefaults::setConfigValue(platform::PropertyValue(otpToken), "OTPToken");
        for (const std::int64_t tag : {1016, 1005}) {
            transport_->respondWith(RecordingTransport::reply(R"({"Echo":"ok"})"));
            sent.push_back(headerLines(sendAndCapture(makeRequest(std::string(kDeveloperApi) + "/Customer/M1", tag))).front());
        }
        lines = log.lines();
        for (const auto& [level, line] : log.entries()) {
            if (level >= platform::LogLevel::Warning) warnings.push_back(line);
        }
    }
    platform::Log::setLevel(platform::LogLevel::Info);

    const auto refused = [](const char* key, std::size_t bytes) {
        return "The setting \"" + std::string(key) + "\" was not stored: its text takes " + std::to_string(bytes) +
               " bytes, more than a setting may take from a reply (262144)";
    };
    EXPECT_THAT(warnings, ElementsAre(refused("AccessToken", accessToken.size()), refused("OTPToken", otpToken.size()),
                                      refused("AccessToken", accessToken.size()), refused("OTPToken", otpToken.size())));
    EXPECT_THAT(sent, ElementsAre("AccessToken: AT-before-Kept-1", "OTPToken: OTP-before-Kept-2"));
    EXPECT_EQ(VantorellUserDefaults::getAccessToken(), "AT-before-Kept-1");
    EXPECT_EQ(VantorellUserDefaults::getOTPToken(), "OTP-before-Kept-2");
    // Made of one piece repeated, the tokens hold no run that their first 64 bytes do not.
    expectNoRunOfFourBytes(lines, accessToken.substr(0, 64));
    expectNoRunOfFourBytes(lines, otpToken.substr(0, 64));
    expectNoRunOfFourBytes(lines, "AT-before-Kept-1");
    expectNoRunOfFourBytes(lines, "OTP-before-Kept-2");
}

}  // namespace
}  // namespace vantorell
