#include "examples/ShopSession.hpp"

#include <utility>

#include "examples/LibraryCall.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CRM.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Config.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Merchant.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell::examples {
namespace {

using Effect = StepRunner::Effect;

/// The value of a call that succeeded; a failed call fails the step with the library's message.
template <class Value>
Value expect(typename LibraryCall<Value>::Outcome outcome) {
    if (!outcome.value) throw StepFailed(outcome.failure);
    return std::move(*outcome.value);
}

std::string whole(std::int64_t number) { return platform::formatInteger(number); }

// A 1x1 PNG: the picture of a receipt as small as a picture can be.
constexpr unsigned char kReceiptPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
    0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0x0f, 0x04, 0x00,
    0x09, 0xfb, 0x03, 0xfd, 0xfb, 0x5e, 0x6b, 0x2b, 0x00, 0x00, 0x00, 0x00,
    0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

}  // namespace

ShopSession::ShopSession(Shopper shopper) : shopper_(std::move(shopper)) {}

void ShopSession::addSteps(StepRunner& runner) {
    runner.add("Merchant configuration", Effect::ReadOnly, [this] { return configuration(); });
    runner.add("Loyalty points", Effect::ReadOnly, [this] { return loyaltyPoints(); });
    runner.add("Upload a photo of a receipt", Effect::ChangesMerchantData, [this] { return photoUpload(); });
}

std::vector<std::string> ShopSession::configuration() {
    const auto properties = expect<std::vector<Ref<ConfigureBO>>>(
        LibraryCall<std::vector<Ref<ConfigureBO>>>::await([](auto success, auto failure) {
            Config().getConfigiurationDetails(std::move(success), std::move(failure));
        }));
    std::vector<std::string> lines;
    for (const auto& property : properties) {
        if (property->propertyname == "about_us") lines.push_back("About the shop: " + property->propertyvalue);
    }
    lines.push_back(whole(static_cast<std::int64_t>(properties.size())) + " settings of the merchant, " +
                    whole(static_cast<std::int64_t>(CoreDataAccessLayer::sharedInstance().getAllConfigurationsCount())) +
                    " kept on this device");
    lines.push_back("Mobile numbers: " + whole(VantorellUserDefaults::getMobileNoLength()) + " digits, starting with " +
                    VantorellUserDefaults::getMobileNoStart());
    return lines;
}

std::vector<std::string> ShopSession::loyaltyPoints() {
    if (shopper_.mobile.empty()) throw StepFailed("no mobile number of a customer given");
    // The till identifies the customer by mobile number and keeps the profile for the session.
    VantorellUserDefaults::setExtensionCode(shopper_.extensionCode);
    const auto profile = expect<Ref<UserProfileBO>>(LibraryCall<Ref<UserProfileBO>>::await([this](auto success, auto failure) {
        CRM().getCustomerDataFromCRMWithMobileNumber(shopper_.mobile, std::move(success), std::move(failure));
    }));
    if (profile->MobileNo.empty()) throw StepFailed("the loyalty programme knows no customer with that number");
    VantorellUserDefaults::setUserProfile(*profile);

    const auto points = expect<Ref<VeltoSecureBO>>(LibraryCall<Ref<VeltoSecureBO>>::await(
        [](auto success, auto failure) { CRM().getSecurePoints(std::move(success), std::move(failure)); }));
    return {
        "Member: " + profile->FirstName + " " + profile->LastName + " (" + profile->UserName + ")",
        "Points to spend: " + whole(points->fltReturned) + ", earned in all: " + whole(points->loyalty_points),
        "Redeemed " + whole(points->fltRedeemed) + ", expired " + whole(points->fltExpired) + ", adjusted " +
            whole(points->fltAdjusted),
    };
}

std::vector<std::string> ShopSession::photoUpload() {
    const auto signedUrl = expect<std::string>(LibraryCall<std::string>::await(
        [](auto success, auto failure) { Merchant().generateImageUploadURL(std::move(success), std::move(failure)); }));
    const std::string receipt(reinterpret_cast<const char*>(kReceiptPng), sizeof kReceiptPng);
    const auto address = expect<std::string>(LibraryCall<std::string>::await([&](auto success, auto failure) {
        Merchant().uploadImageWithData(receipt, signedUrl, "receipt.png", std::move(success), std::move(failure));
    }));
    return {"Receipt photo (" + whole(static_cast<std::int64_t>(receipt.size())) + " bytes) stored at",
            "  " + address};
}

}  // namespace vantorell::examples
