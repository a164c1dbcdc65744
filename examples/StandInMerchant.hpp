#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "examples/SampleCatalogue.hpp"
#include "examples/StandInCart.hpp"
#include "examples/SignatureCheck.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Json.hpp"

namespace vantorell::examples {

/// A stand-in for the merchant's web services on 127.0.0.1, so that the demo runs on a machine
/// without network: the front API and the developer API, the loyalty CRM and the blob store
/// that receives images. It answers from a small sample catalogue with the replies a server of
/// this kind sends, and refuses, as the merchant's server does, every developer-API request
/// whose signature does not hold, every request on the customer's cart, orders or account
/// without the access token of the session that login opened, and every CRM request without
/// the CRM's credentials.
class StandInMerchant {
public:
    StandInMerchant();

    /// Writes the host configuration (Configuration.plist) that points the library at this
    /// stand-in into the directory.
    void writeHostConfiguration(const std::filesystem::path& directory) const;

    const SampleCatalogue& catalogue() const { return catalogue_; }
    std::string baseUrl() const { return merchant_.baseUrl(); }
    /// The developer-API requests refused for their signature so far.
    int refusedRequests() const;
    /// Every secret of the session so far, for checks that none shows where it must not: the
    /// consumer secret, the CRM password and credentials, the blob store's signature, the
    /// customer's password, and each access token, OTP token and OAuth signature that reached
    /// the stand-in (as sent and decoded).
    std::vector<std::string> secretsInUse() const;

    static constexpr const char* kMerchantId = "1001";

private:
    using Handler = std::function<Json(const testing::RecordedRequest&)>;

    /// Answers every request whose path is `path`, or, for a path ending in "/", starts with it.
    void route(const std::string& path, Handler handler);
    void routeCatalogue();
    void routeCustomer();
    void routeCart();
    std::optional<testing::ScriptedReply> answerMerchant(const testing::RecordedRequest& request);
    bool needsSession(const std::string& path) const;
    std::optional<testing::ScriptedReply> answerCrm(const testing::RecordedRequest& request) const;
    std::optional<testing::ScriptedReply> answerBlobStore(const testing::RecordedRequest& request) const;

    Json configurationReply() const;
    Json bannersReply() const;
    Json categoryMenuReply() const;
    Json searchReply(const testing::RecordedRequest& request) const;
    /// The detail of any product of the catalogue, the bundle's with its groups.
    Json productDetailReply(const testing::RecordedRequest& request) const;
    Json bundleDetailReply() const;
    Json shoppingListReply() const;
    Json loginReply(const testing::RecordedRequest& request);
    Json profileReply() const;
    Json addressesReply() const;
    Json vouchersReply() const;
    Json crmCustomerReply(const testing::RecordedRequest& request) const;
    Json signedUploadUrlReply() const;

    SampleCatalogue catalogue_;
    // Fresh for every run, so that no key of the demo is built in anywhere.
    const std::string consumerKey_;
    const std::string consumerSecret_;
    const std::string crmUser_;
    const std::string crmPassword_;
    const std::string blobSignature_;
    const SignatureCheck signatureCheck_;

    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    int refused_ = 0;
    // Touched only by the merchant server's thread, one request at a time.
    StandInCart cart_{catalogue_};
    std::string accessToken_;

    testing::TestHttpServer merchant_;
    testing::TestHttpServer crm_;
    testing::TestHttpServer blobStore_;
};

}  // namespace vantorell::examples
