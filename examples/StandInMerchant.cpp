#include "examples/StandInMerchant.hpp"

#include <random>
#include <stdexcept>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/Platform/PropertyList.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell::examples {
namespace {

using testing::RecordedRequest;
using testing::ScriptedReply;

const std::string kDeveloperApi = "/DeveloperAPI";
const std::string kFrontApi = "/FrontAPI/";
const std::string kCrmCustomers = "/crm/v1.1/customer/get";
const std::string kBlobFolder = "/receipts/";

std::string randomHex(std::size_t length) {
    std::random_device source;
    std::uniform_int_distribution<int> digit(0, 15);
    std::string text;
    for (std::size_t index = 0; index < length; ++index) text += "0123456789abcdef"[digit(source)];
    return text;
}

ScriptedReply reply(const Json& body, int status = 200) { return ScriptedReply::json(body.dump(), status); }

// What the query of a request holds under one name, decoded once.
std::string queryValue(const RecordedRequest& request, const std::string& name) {
    for (const auto& pair : platform::split(request.query(), "&")) {
        if (pair.starts_with(name + "=")) return platform::percentDecode(pair.substr(name.size() + 1)).value_or("");
    }
    return "";
}

}  // namespace

StandInMerchant::StandInMerchant()
    : consumerKey_("demo-" + randomHex(16)),
      consumerSecret_(randomHex(40)),
      crmUser_("demo-crm"),
      crmPassword_(randomHex(32)),
      blobSignature_(randomHex(44)),
      signatureCheck_(consumerKey_, consumerSecret_) {
    catalogue_.customer.password = randomHex(12);
    route(kFrontApi + "Config/" + kMerchantId, [this](const RecordedRequest&) { return configurationReply(); });
    route(kDeveloperApi + "/Merchant/GetSignedUrl/" + kMerchantId,
          [this](const RecordedRequest&) { return signedUploadUrlReply(); });

    merchant_.respondWith([this](const RecordedRequest& request) { return answerMerchant(request); });
    crm_.respondWith([this](const RecordedRequest& request) { return answerCrm(request); });
    blobStore_.respondWith([this](const RecordedRequest& request) { return answerBlobStore(request); });
}

void StandInMerchant::writeHostConfiguration(const std::filesystem::path& directory) const {
    const std::string base = merchant_.baseUrl();
    const std::string crmCustomers = crm_.baseUrl() + kCrmCustomers + "?mobile=";
    platform::PropertyValue::Dictionary entries = {
        {"MERCHANT_ID", kMerchantId},
        {"FRONT_API", base + kFrontApi},
        {"DEVELOPER_API", base + kDeveloperApi},
        {"languagecode", "en"},
        {"order_seq_selected", "1"},
        {"PUBLIC_KEY", consumerKey_},
        {"SECRET_KEY", consumerSecret_},
        {"CRM_CUSTOMER_DATA", crmCustomers},
        {"CRM_SECUREPOINTS", crmCustomers},
        {"CRM_HOST", "127.0.0.1:" + std::to_string(crm_.port())},
        {"CRM_USERNAME", crmUser_},
        {"CRM_PASSWORD", crmPassword_},
    };
    if (!platform::PropertyList::writeFileAtomically(directory / FrameworkSession::kFileName,
                                                     platform::PropertyValue(entries))) {
        throw std::runtime_error("cannot write the host configuration");
    }
}

int StandInMerchant::refusedRequests() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

void StandInMerchant::route(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
}

std::optional<ScriptedReply> StandInMerchant::answerMerchant(const RecordedRequest& request) {
    const auto path = request.path();
    if (path.starts_with(kDeveloperApi + "/")) {
        if (auto refusal = signatureCheck_.refusal(request)) {
            std::lock_guard lock(mutex_);
            ++refused_;
            return reply({{"messageCode", "401"}, {"Message", "Unauthorized: " + *refusal}}, 401);
        }
    }
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        const auto entry = routes_.find(path);
        if (entry == routes_.end()) return reply({{"messageCode", "404"}, {"Message", "No such resource"}}, 404);
        handler = entry->second;
    }
    return reply(handler(request));
}

std::optional<ScriptedReply> StandInMerchant::answerCrm(const RecordedRequest& request) const {
    const auto credentials = request.header("Authorization").value_or("");
    const auto expected = platform::base64Encode(crmUser_ + ":" + crmPassword_);
    if (credentials != expected && credentials != "Basic " + expected) {
        return reply({{"response", {{"status", {{"success", "false"}, {"message", "Unauthorized"}}}}}}, 401);
    }
    if (request.path() != kCrmCustomers) return reply({{"response", {{"status", {{"success", "false"}}}}}}, 404);
    return reply(crmCustomerReply(request));
}

std::optional<ScriptedReply> StandInMerchant::answerBlobStore(const RecordedRequest& request) const {
    ScriptedReply answer;
    const bool signedForUs = request.target.find("sig=" + blobSignature_) != std::string::npos;
    if (request.method != "PUT" || !request.path().starts_with(kBlobFolder) || !signedForUs) {
        answer.status = 403;
    } else if (request.header("x-ms-blob-type") != "BlockBlob" || request.body.empty()) {
        answer.status = 400;
    } else {
        answer.status = 201;
    }
    return answer;
}

Json StandInMerchant::configurationReply() const {
    Json locations = Json::array({{{"mobile_no_length", "8"}, {"mobile_no_start", "6,8,9"}}});
    return {
        {"MessageCode", "200"},
        {"Message", "Success"},
        {"Properties",
         {
             {"imagepath", "https://images.example.com/catalogue/"},
             {"password_length", 8},
             {"about_us", "Fresh groceries, delivered."},
             {"product_reivew_isgolive", "1"},
             {"LocationList", locations.dump()},
         }},
    };
}

Json StandInMerchant::crmCustomerReply(const RecordedRequest& request) const {
    const auto& customer = catalogue_.customer;
    const auto mobile = queryValue(request, "mobile");
    const auto extension = platform::replaceAll(customer.extensionCode, "+", "");
    Json customers = Json::array();
    if (mobile == customer.mobile || mobile == extension + customer.mobile) {
        Json record = {
            {"firstname", customer.firstName}, {"lastname", customer.lastName}, {"mobile", customer.mobile},
            {"email", customer.email},         {"gender", customer.gender},     {"lifetime_points", customer.lifetimePoints},
            {"loyalty_points", customer.points},
        };
        if (queryValue(request, "points_summary") == "true") {
            record["points_summary"] = {
                {"expired", customer.expired}, {"redeemed", customer.redeemed}, {"adjusted", customer.adjusted}};
        }
        customers.push_back(std::move(record));
    }
    return {{"response", {{"status", {{"success", "true"}}}, {"customers", {{"customer", customers}}}}}};
}

Json StandInMerchant::signedUploadUrlReply() const {
    const auto url = blobStore_.baseUrl() + kBlobFolder + "Data?sv=2021-08-06&sr=b&sp=cw&sig=" + blobSignature_;
    return {{"messageCode", "1004"}, {"Message", "Success"}, {"Url", url}};
}

}  // namespace vantorell::examples
