/*
 * Unit-tests Merchant without a network. The static mapping of the signed-URL reply, the building
 * of the upload address and the reading of the blob store's answer are checked on tables of
 * inputs. The two service calls are driven against a RecordingTransport installed as the default.
 * The request tests also check that each call ends in exactly one callback on a thread other than
 * the test's, even when the service is destroyed right after the call.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Merchant.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/RecordingTransport.hpp"
#include "testing/ServiceOutcome.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using testing::RecordingTransport;

// Folds both outcomes into one text, prefixing a URL with "url:" so it cannot be mistaken for a
// failure message.
std::string outcomeOf(const Merchant::SignedURLOutcome& outcome) {
    if (const auto* signedURL = std::get_if<Merchant::SignedURL>(&outcome)) return "url:" + signedURL->url;
    return std::get<std::string>(outcome);
}

// A leading "+" still counts as 1004, and an empty Url is handed over. A numeric code, a missing
// or null Message, or a non-text Url gives SERVER_ERROR. A code with a trailing blank fails with
// the message, and an empty message becomes SERVER_ERROR.
TEST(MerchantSignedURLMappingTest, HandsOverTheUrlOnlyForTheTextCode1004) {
    struct Case {
        std::string reply;
        std::string outcome;
    };
    const auto& serverError = BaseBL::SERVER_ERROR;
    const std::vector<Case> cases = {
        {R"({"messageCode":"1004","Message":"","Url":"https://blob/c/Data?sv=1&sig=a%2B"})", "url:https://blob/c/Data?sv=1&sig=a%2B"},
        {R"({"messageCode":"+1004","Message":"ok","Url":""})", "url:"},
        {R"({"messageCode":1004,"Message":"x","Url":"u"})", serverError},
        {R"({"messageCode":"1004","Url":"u"})", serverError},
        {R"({"messageCode":"1004","Message":null,"Url":"u"})", serverError},
        {R"({"messageCode":"1004","Message":"no url"})", "no url"},
        {R"({"messageCode":"1004","Message":"","Url":7})", serverError},
        {R"({"messageCode":"1004 ","Message":"m","Url":"u"})", "m"},
        {R"({"messageCode":"1009","Message":"No data","Url":"u"})", "No data"},
        {R"({"messageCode":"1009","Message":""})", serverError},
    };
    for (const auto& c : cases) EXPECT_EQ(outcomeOf(Merchant::mapSignedURLReply(Json::parse(c.reply))), c.outcome) << c.reply;
}

// Traced for the first row: the signature ab%2Bc%3D is cut out and appended escaped once more, and
// every "Data" becomes UUID. Then "/img.png" and the chunk query follow. The single decode turns
// %3A into ":" while giving the signature back as ab%2Bc%3D.
TEST(MerchantUploadURLTest, MovesTheSignatureToTheEndAndNamesTheBlob) {
    struct Case {
        std::string signedURL;
        std::string imageName;
        std::optional<std::string> uploadURL;
    };
    const std::string query = "name=img.png&chunk=0&chunks=1";
    // In the row with two markers, splitting on "&sig=" gives three pieces; only the second, S1,
    // is removed and appended, so S2 stays where it was.
    const std::vector<Case> cases = {
        // The signature keeps its escapes; every other escape is sent decoded.
        {"http://h:1/c/Data?sv=1&se=2020-01-01T00%3A00%3A00Z&sig=ab%2Bc%3D", "img.png",
         "http://h:1/c/UUID?sv=1&se=2020-01-01T00:00:00Z&sig=ab%2Bc%3D/img.png" + query},
        // An empty signature changes nothing, and nothing loops.
        {"https://h/c/Data?sv=1&sig=", "img.png", "https://h/c/UUID?sv=1&sig=/img.png" + query},
        // The signature's text is taken out wherever it stands, then put back once at the end.
        {"https://h/abc/x?s=abc&sig=abc", "img.png", "https://h//x?s=&sig=abc/img.png" + query},
        // Only the text up to a second marker is the signature.
        {"https://h/x?a=1&sig=S1&sig=S2", "img.png", "https://h/x?a=1&sig=&sig=S2S1/img.png" + query},
        // "Data" is replaced everywhere, the signature included.
        {"https://h/Data/x?k=Data&sig=myData", "img.png", "https://h/UUID/x?k=UUID&sig=myUUID/img.png" + query},
        {"https://h/c/x?sv=1", "img.png", std::nullopt},              // no signature
        // The host's name adds no query pair and no fragment.
        {"https://h/c/Data?sv=1&sig=SIG", "my img&x=1#y.png",
         "https://h/c/UUID?sv=1&sig=SIG/my%20img%26x%3D1%23y.pngname=my%20img%26x%3D1%23y.png&chunk=0&chunks=1"},
        {"https://h/c%zz/Data?sv=1&sig=s", "img.png", std::nullopt},  // a broken escape
        {"https://h/c%FF/Data?sv=1&sig=s", "img.png", std::nullopt},  // not UTF-8 once decoded
        {"https://h/c%20d?sv=1&sig=s", "img.png", std::nullopt},      // decodes to a blank
        {"ftp://h/c?sv=1&sig=s", "img.png", std::nullopt},
        {"/c/Data?sv=1&sig=s", "img.png", std::nullopt},
    };
    for (const auto& c : cases) {
        // The UUID is passed in, so each expected address is fixed text.
        EXPECT_EQ(Merchant::imageUploadURL(c.signedURL, c.imageName, "UUID"), c.uploadURL) << c.signedURL;
    }
}

// Any 2xx with data and a URL gives that URL cut at its first "?", so a later "?" inside the
// signature is dropped too. A 302, an error status, missing data or an empty URL gives nullopt.
TEST(MerchantStoredImageTest, OnlyAnAcceptedUploadGivesAnAddress) {
    const auto result = [](std::optional<std::string> body, long status, std::string url) {
        platform::TransportResult r;
        r.data = std::move(body);
        r.status = status;
        r.url = std::move(url);
        return r;
    };
    const std::string url = "https://h/c/UUID?sv=1&sig=s/img.pngname=img.png";
    EXPECT_EQ(Merchant::storedImageURL(result("", 201, url)), "https://h/c/UUID");
    EXPECT_EQ(Merchant::storedImageURL(result("", 200, "https://h/c/UUID")), "https://h/c/UUID");
    EXPECT_EQ(Merchant::storedImageURL(result("", 201, "https://h/c/UUID?sv=1&sig=a?b")), "https://h/c/UUID");
    EXPECT_EQ(Merchant::storedImageURL(result("<Error/>", 403, url)), std::nullopt);
    EXPECT_EQ(Merchant::storedImageURL(result("", 500, url)), std::nullopt);
    EXPECT_EQ(Merchant::storedImageURL(result("", 302, url)), std::nullopt);
    EXPECT_EQ(Merchant::storedImageURL(result(std::nullopt, 0, "")), std::nullopt);
    EXPECT_EQ(Merchant::storedImageURL(result("", 201, "")), std::nullopt);
}

class MerchantRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::HttpTransport::setDefault(transport_);
        VantorellUserDefaults::setAccessToken("token-1");
    }
    void TearDown() override {
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
    }

    using Outcome = testing::ServiceOutcome<std::string>;

    void await(Outcome& outcome) {
        EXPECT_TRUE(outcome.waitForOne());
        transport_->waitIdle();
        EXPECT_EQ(outcome.calls(), 1);
        // Proves the callback that ran was not called on the test's own thread.
        EXPECT_NE(outcome.failure.calls() ? outcome.failure.thread() : outcome.success.thread(), std::this_thread::get_id());
    }

    /// Answers as a blob store would: from the address it was sent to.
    void blobStoreAnswers(long status) {
        // Copying the request's URL into the answer lets storedImageURL derive the address from
        // the URL the upload was sent to.
        transport_->respondWith([status](const platform::TransportRequest& request) {
            auto result = RecordingTransport::reply("", status);
            result.url = request.url;
            return result;
        });
    }

    void upload(const std::string& bytes, const std::string& signedURL, Outcome& outcome) {
        // The service is destroyed before any reply arrives, so the callbacks must not depend on
        // it.
        auto service = std::make_unique<Merchant>();
        service->uploadImageWithData(bytes, signedURL, "img.png", outcome.success.callback(), outcome.failure.callback());
        service.reset();
        await(outcome);
    }

    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", "https://api.example.com/developerapi"},
        {"MERCHANT_ID", "M1"},
    }};
};

TEST_F(MerchantRequestTest, AsksTheDeveloperApiForASignedUrlWithTheAccessToken) {
    transport_->respondWith(RecordingTransport::reply(R"({"messageCode":"1004","Message":"","Url":"https://b/c?sig=x"})"));
    Outcome outcome;
    Merchant().generateImageUploadURL(outcome.success.callback(), outcome.failure.callback());
    await(outcome);
    EXPECT_EQ(outcome.success.last(), "https://b/c?sig=x");

    // The request must be a GET with no body, addressed by merchant id, carrying the access token
    // as a header.
    const auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_TRUE(sent.url.starts_with("https://api.example.com/developerapi/Merchant/GetSignedUrl/M1?oauth_consumer_key="))
        << sent.url;
    EXPECT_FALSE(sent.body);
    const auto token = std::find_if(sent.headers.begin(), sent.headers.end(), [](const auto& h) { return h.name == "AccessToken"; });
    ASSERT_NE(token, sent.headers.end());
    EXPECT_EQ(token->value, "token-1");
}

TEST_F(MerchantRequestTest, PutsTheImageBytesUnderAFreshNameWithTheBlobHeadersOnly) {
    blobStoreAnswers(201);
    // The length is given explicitly because the bytes hold NULs; the body must come through byte
    // for byte.
    const std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\0", 18);
    Outcome first, second;
    upload(bytes, "https://blob.example.com/c/Data?sv=1&sig=a%2Bb", first);
    upload(bytes, "https://blob.example.com/c/Data?sv=1&sig=a%2Bb", second);

    const auto requests = transport_->requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.method, "PUT");
    ASSERT_TRUE(sent.body);
    EXPECT_EQ(*sent.body, bytes);
    // Exactly the two blob headers, in this order, and no access token, which the developer API
    // request does carry.
    ASSERT_EQ(sent.headers.size(), 2u);
    EXPECT_EQ(sent.headers[0].name + ": " + sent.headers[0].value, "Content-Type: image/png");
    EXPECT_EQ(sent.headers[1].name + ": " + sent.headers[1].value, "x-ms-blob-type: BlockBlob");

    const std::string prefix = "https://blob.example.com/c/";
    ASSERT_TRUE(sent.url.starts_with(prefix)) << sent.url;
    const auto uuid = sent.url.substr(prefix.size(), 36);
    EXPECT_EQ(sent.url.substr(prefix.size() + 36), "?sv=1&sig=a%2Bb/img.pngname=img.png&chunk=0&chunks=1");
    // Hyphens at 8, 13, 18 and 23 and upper-case hex elsewhere: the 8-4-4-4-12 layout of the
    // generated UUID.
    for (std::size_t index = 0; index < uuid.size(); ++index) {
        const bool hyphen = index == 8 || index == 13 || index == 18 || index == 23;
        EXPECT_TRUE(hyphen ? uuid[index] == '-' : std::isxdigit(static_cast<unsigned char>(uuid[index])) && !std::islower(uuid[index]))
            << uuid;
    }
    // A second upload from the same signed URL must get a fresh name.
    EXPECT_NE(requests[1].url, sent.url);
    EXPECT_EQ(first.success.last(), prefix + uuid);
}

TEST_F(MerchantRequestTest, AnUnusableSignedUrlFailsWithoutSending) {
    // No "&sig=" marker, a blank in the host that makes the decoded address invalid, and an empty
    // text each fail with SERVER_ERROR before anything is sent.
    for (const auto* signedURL :
         {"https://blob.example.com/c/Data?sv=1", "https://blob example.com/c/Data?sv=1&sig=", ""}) {
        Outcome outcome;
        Merchant().uploadImageWithData("x", signedURL, "a.png", outcome.success.callback(), outcome.failure.callback());
        await(outcome);
        EXPECT_EQ(outcome.failure.last(), BaseBL::SERVER_ERROR) << signedURL;
    }
    EXPECT_TRUE(transport_->requests().empty());
}

TEST_F(MerchantRequestTest, ARefusalOrATransportFailureIsAServerError) {
    for (const long status : {403L, 500L}) {
        blobStoreAnswers(status);
        Outcome outcome;
        upload("x", "https://blob.example.com/c/Data?sig=s", outcome);
        EXPECT_EQ(outcome.failure.last(), BaseBL::SERVER_ERROR) << status;
    }
    // A failed transport must end the same way as a refused upload, with SERVER_ERROR.
    transport_->respondWith(RecordingTransport::failure());
    Outcome outcome;
    upload("x", "https://blob.example.com/c/Data?sig=s", outcome);
    EXPECT_EQ(outcome.failure.last(), BaseBL::SERVER_ERROR);
}

}  // namespace
}  // namespace vantorell
