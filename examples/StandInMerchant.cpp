#include "examples/StandInMerchant.hpp"

#include <stdexcept>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/PropertyList.hpp"

namespace vantorell::examples {
namespace {

std::string configurationReply() {
    Json locations = Json::array({{{"mobile_no_length", "8"}, {"mobile_no_start", "6,8,9"}}});
    Json reply = {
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
    return reply.dump();
}

std::string countriesReply() {
    Json reply = {
        {"messageCode", "1004"},
        {"Message", "Success"},
        {"Countries", Json::array({{{"CountryId", "65"}, {"CountryName", "Singapore"}}})},
    };
    return reply.dump();
}

}  // namespace

StandInMerchant::StandInMerchant() {
    server_.on(std::string("/FrontAPI/Config/") + kMerchantId, testing::ScriptedReply::json(configurationReply()));
    server_.on(std::string("/DeveloperAPI/Store/Countries/") + kMerchantId,
               testing::ScriptedReply::json(countriesReply()));
}

void StandInMerchant::writeHostConfiguration(const std::filesystem::path& directory) const {
    const std::string base = server_.baseUrl();
    platform::PropertyValue::Dictionary entries = {
        {"MERCHANT_ID", kMerchantId},
        {"FRONT_API", base + "/FrontAPI/"},
        {"DEVELOPER_API", base + "/DeveloperAPI"},
        {"languagecode", "en"},
        {"order_seq_selected", "1"},
        // The demo's own signing pair; a real host ships the merchant's.
        {"PUBLIC_KEY", "demo-consumer-key"},
        {"SECRET_KEY", "demo-consumer-secret"},
    };
    if (!platform::PropertyList::writeFileAtomically(directory / FrameworkSession::kFileName,
                                                     platform::PropertyValue(entries))) {
        throw std::runtime_error("cannot write the host configuration");
    }
}

}  // namespace vantorell::examples
