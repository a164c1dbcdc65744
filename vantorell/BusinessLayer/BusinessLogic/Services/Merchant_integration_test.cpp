/*
 * Runs Merchant against two local HTTP servers, one playing the developer API and one the blob
 * store, to check the whole upload path end to end. The signed URL is fetched with the access
 * token, the image is put to the address derived from it, and the stored address is handed back.
 * Each upload destroys its service straight after the call, so a callback must still arrive,
 * exactly once, without it.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Merchant.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "testing/ServiceOutcome.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using testing::ScriptedReply;
using testing::TestHttpServer;

class MerchantIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        VantorellUserDefaults::setAccessToken("token-1");
        // 4096 bytes cycling through every byte value, so the body holds NULs and high bytes that
        // a text-based path would lose.
        for (int index = 0; index < 4096; ++index) image_ += static_cast<char>(index * 7 % 256);  // NULs included
    }
    void TearDown() override { platform::HttpTransport::defaultTransport()->waitIdle(); }

    using Outcome = testing::ServiceOutcome<std::string>;

    // Waits for the first callback, then for the transport to go idle, so a second, late callback
    // would still be counted.
    void await(Outcome& outcome) {
        ASSERT_TRUE(outcome.waitForOne());
        platform::HttpTransport::defaultTransport()->waitIdle();
        EXPECT_EQ(outcome.calls(), 1);
    }

    void upload(const std::string& signedURL, Outcome& outcome) {
        auto service = std::make_unique<Merchant>();
        service->uploadImageWithData(image_, signedURL, "img.png", outcome.success.callback(), outcome.failure.callback());
        service.reset();
        await(outcome);
    }

    static ScriptedReply status(int code) {
        ScriptedReply reply;
        reply.status = code;
        return reply;
    }

    TestHttpServer developerApi_;
    TestHttpServer blobStore_;
    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", developerApi_.baseUrl() + "/DeveloperAPI"},
        {"MERCHANT_ID", "M1"},
    }};
    std::string image_;
    // The signature's %2B and %3D must reach the blob store still escaped, while the %3A in se is
    // expected to arrive decoded.
    const std::string signedURL_ = blobStore_.baseUrl() + "/images/Data?sv=2020&se=2020-01-01T00%3A00%3A00Z&sig=ab%2Bc%3D";
};

TEST_F(MerchantIntegrationTest, UploadsTheImageToTheSignedAddress) {
    developerApi_.on("/DeveloperAPI/Merchant/GetSignedUrl/M1",
                     ScriptedReply::json(R"({"messageCode":"1004","Message":"","Url":")" + signedURL_ + R"("})"));
    Outcome signedURL;
    Merchant().generateImageUploadURL(signedURL.success.callback(), signedURL.failure.callback());
    await(signedURL);
    ASSERT_EQ(signedURL.success.last(), signedURL_);
    EXPECT_EQ(developerApi_.requests().front().header("AccessToken"), "token-1");

    blobStore_.setDefaultReply(status(201));
    Outcome uploaded;
    upload(*signedURL.success.last(), uploaded);
    ASSERT_EQ(uploaded.success.calls(), 1);

    ASSERT_EQ(blobStore_.requestCount(), 1u);
    const auto sent = blobStore_.requests().front();
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.header("x-ms-blob-type"), "BlockBlob");
    EXPECT_EQ(sent.header("Content-Type"), "image/png");
    EXPECT_EQ(std::count_if(sent.headers.begin(), sent.headers.end(),
                            [](const auto& header) { return platform::asciiLowercase(header.first) == "content-type"; }),
              1);
    EXPECT_FALSE(sent.hasHeader("AccessToken"));
    EXPECT_FALSE(sent.hasHeader("Authorization"));
    EXPECT_EQ(sent.body, image_);

    // The 36 characters after the folder are the fresh UUID that replaced "Data". After them come
    // the query, the signature with its escapes, the image name and the chunk query. The reported
    // address is the target cut at its "?".
    const std::string folder = "/images/";
    ASSERT_TRUE(sent.target.starts_with(folder)) << sent.target;
    const auto uuid = sent.target.substr(folder.size(), 36);
    EXPECT_EQ(sent.target.substr(folder.size() + 36),
              "?sv=2020&se=2020-01-01T00:00:00Z&sig=ab%2Bc%3D/img.pngname=img.png&chunk=0&chunks=1");
    EXPECT_EQ(uploaded.success.last(), blobStore_.baseUrl() + folder + uuid);
}

TEST_F(MerchantIntegrationTest, ARefusedUploadFailsOnce) {
    // A 403 and a 500 each map to SERVER_ERROR, and each still reaches the blob store once.
    for (const int code : {403, 500}) {
        blobStore_.setDefaultReply(status(code));
        Outcome outcome;
        upload(signedURL_, outcome);
        EXPECT_EQ(outcome.failure.last(), BaseBL::SERVER_ERROR) << code;
        EXPECT_EQ(outcome.success.calls(), 0) << code;
    }
    EXPECT_EQ(blobStore_.requestCount(), 2u);
}

// A 307 redirect keeps the PUT and its body. The address comes from the final URL, cut at its "?",
// not from the one first sent to.
TEST_F(MerchantIntegrationTest, TheAddressIsWhereTheBlobStoreFinallyAnswered) {
    blobStore_.setDefaultReply(ScriptedReply::redirect(blobStore_.baseUrl() + "/moved/img.png?sig=s", 307));
    blobStore_.on("/moved/img.png", status(201));
    Outcome outcome;
    upload(signedURL_, outcome);
    EXPECT_EQ(outcome.success.last(), blobStore_.baseUrl() + "/moved/img.png");
    ASSERT_EQ(blobStore_.requestCount(), 2u);
    EXPECT_EQ(blobStore_.requests()[1].method, "PUT");
    EXPECT_EQ(blobStore_.requests()[1].body, image_);
}

}  // namespace
}  // namespace vantorell
