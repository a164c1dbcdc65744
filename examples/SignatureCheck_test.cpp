/*
 * Tests SignatureCheck against requests that the library itself signs and sends to a local test
 * server. One test accepts library-signed requests, both with and without a query of their own.
 * The other shows that any single change to a signed request, or a different secret, gets it
 * refused.
 */
#include "examples/SignatureCheck.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"

namespace vantorell::examples {
namespace {

using testing::RecordedRequest;

// One request as the library sends it, so that the check meets the library's real signing.
class SignatureCheckTest : public ::testing::Test {
protected:
    // Clears the server's record and sends one request through HttpRequest. It blocks until the
    // reply callback fires and the transport is idle, so the recorded request is complete before
    // the first one is returned.
    RecordedRequest sentByTheLibrary(const std::string& pathAndQuery, const std::string& method) {
        server_.clearRequests();
        auto request = std::make_shared<HttpRequest>();
        request->_serviceURL = server_.baseUrl() + pathAndQuery;
        request->MethodNamee = method;
        std::promise<void> answered;
        request->doGetSOAPResponse([&answered](bool, const std::optional<Json>&) { answered.set_value(); });
        answered.get_future().wait();
        platform::HttpTransport::defaultTransport()->waitIdle();
        return server_.requests().at(0);
    }

    testing::TestHttpServer server_;
    // The library signs with these keys and reaches the server through this address. This member
    // must stay declared after server_, because its initializer calls server_.baseUrl().
    testing::ServiceEnvironment environment_{{{"PUBLIC_KEY", "key-1"},
                                               {"SECRET_KEY", "secret-1"},
                                               {"DEVELOPER_API", server_.baseUrl() + "/DeveloperAPI"}}};
    // The key and secret match the environment, so any refusal comes from the signing itself and
    // not from a key mismatch.
    const SignatureCheck check_{"key-1", "secret-1"};
};

TEST_F(SignatureCheckTest, AcceptsWhatTheLibrarySignedWithAndWithoutAQueryOfItsOwn) {
    // The second target carries its own query with an escaped space and brackets, which tests that
    // this query stays in the signed address and that "[" and "]" are left unescaped.
    for (const auto& [target, method] : {std::pair{"/DeveloperAPI/Store/Countries/1001", "GET"},
                                         std::pair{"/DeveloperAPI/carts/Get/1001?userId=7&q=a%20b[1]", "POST"}}) {
        const auto sent = sentByTheLibrary(target, method);
        EXPECT_EQ(check_.refusal(sent), std::nullopt) << sent.target;
    }
}

TEST_F(SignatureCheckTest, RefusesARequestChangedOnTheWay) {
    const auto sent = sentByTheLibrary("/DeveloperAPI/Order/PlaceOrder/1001?cartId=5", "POST");
    // Checks that the pairs really start with "?oauth_consumer_key=key-1". If they did not,
    // refusal would report an unsigned request and the changes below would prove nothing.
    ASSERT_NE(sent.target.find("?oauth_consumer_key=key-1&oauth_nonce="), std::string::npos) << sent.target;
    ASSERT_EQ(check_.refusal(sent), std::nullopt);
    // Each change applies to a fresh copy of the accepted request, so every expectation tests one
    // change alone.
    const auto changed = [&](auto change) {
        auto copy = sent;
        change(copy);
        return check_.refusal(copy);
    };
    EXPECT_TRUE(changed([](RecordedRequest& r) { r.method = "GET"; }));
    EXPECT_TRUE(changed([](RecordedRequest& r) { r.target.replace(r.target.find("cartId=5"), 8, "cartId=6"); }));
    EXPECT_TRUE(changed([](RecordedRequest& r) { r.target.replace(r.target.find("oauth_nonce=") + 12, 1, "0"); }));
    EXPECT_TRUE(changed([](RecordedRequest& r) { r.target.replace(r.target.find("key-1"), 5, "key-2"); }));
    EXPECT_TRUE(changed([](RecordedRequest& r) { r.target.erase(r.target.find("?oauth_consumer_key")); }));
    EXPECT_TRUE(changed([](RecordedRequest& r) {
        const auto start = r.target.find("oauth_signature=") + 16;
        // Flipping between 'A' and 'B' always changes the first signature character, whatever it
        // was.
        r.target[start] = r.target[start] == 'A' ? 'B' : 'A';
    }));
    EXPECT_TRUE(SignatureCheck("key-1", "another secret").refusal(sent));
}

}  // namespace
}  // namespace vantorell::examples
