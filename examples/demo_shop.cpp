// A shop session as a host application would run it: the merchant's configuration is
// downloaded into the device store, products go into the device cart, the session's choices
// persist in the settings file, and a signed developer-API request goes out.
//
//   demo_shop [data-directory]
//
// The merchant's services are played by a stand-in on 127.0.0.1, so the demo needs no network.

#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "examples/StandInMerchant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Config.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductListBO.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/DataDirectory.hpp"
#include "vantorell/Platform/Log.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

using namespace vantorell;

namespace {

void heading(const std::string& title) { std::cout << "\n== " << title << " ==\n"; }

std::filesystem::path chooseDataDirectory(int argc, char** argv) {
    if (argc > 1) return argv[1];
    return std::filesystem::temp_directory_path() / "vantorell-demo";
}

void downloadConfiguration() {
    heading("Merchant configuration");
    std::promise<void> done;
    Config config;
    config.getConfigiurationDetails(
        [&done](std::vector<Ref<ConfigureBO>> properties) {
            for (const auto& property : properties) {
                std::cout << "  " << property->propertyname << " = \"" << property->propertyvalue << "\"\n";
            }
            done.set_value();
        },
        [&done](std::string message) {
            std::cout << "  download failed: " << message << "\n";
            done.set_value();
        });
    done.get_future().wait();

    auto& store = CoreDataAccessLayer::sharedInstance();
    std::cout << "  rows in the device store: " << store.getAllConfigurationsCount() << "\n";
    const auto passwordLength = VantorellUserDefaults::getConfigValue("password_length");
    if (const auto* length = passwordLength.as<std::int64_t>()) {
        std::cout << "  password_length kept in the settings as a number: " << *length << "\n";
    }
    std::cout << "  mobile numbers: " << VantorellUserDefaults::getMobileNoLength() << " digits, starting with "
              << VantorellUserDefaults::getMobileNoStart() << "\n";
}

Ref<ProductListBO> product(const std::string& id, const std::string& title, const std::string& price, int quantity) {
    auto item = std::make_shared<ProductListBO>();
    item->productid = id;
    item->parentId = id;
    item->producttitle = title;
    item->mrp = price;
    item->webprice = price;
    item->cartCount = quantity;
    item->localReferenceKey = id + "_" + item->variantProductId;
    item->productType = "P";
    return item;
}

void fillDeviceCart() {
    heading("Device cart");
    auto& store = CoreDataAccessLayer::sharedInstance();
    store.deleteAllCartItems();
    for (const auto& item : {product("12", "Jasmine rice 5 kg", "14.90", 1), product("312", "Olive oil 1 l", "11.50", 2),
                             product("77", "Sea salt", "2.35", 3)}) {
        store.insertProductIntoCartTable(*item);
    }
    // Adding a product that is already in the cart sets its line's quantity.
    store.insertProductIntoCartTable(*product("77", "Sea salt", "2.35", 5));

    for (const auto& line : store.getAllCartItems()) {
        std::cout << "  " << line->productTitle << "  x" << line->Quantity << "  at " << line->WebPrice << "  key "
                  << line->localCartReferenceKey << "\n";
    }
    std::cout << "  items: " << store.getTotalCartItems()
              << ", sum of unit prices: " << platform::formatMoney(store.getCartTotalPrice()) << "\n";
}

void rememberSession() {
    heading("Session settings");
    VantorellUserDefaults::setStoreId("S-204");
    VantorellUserDefaults::setStoreName("Harbourfront");
    VantorellUserDefaults::setLoginStatus(true);
    std::cout << "  store: " << VantorellUserDefaults::getStoreId().value_or("(none)") << " ("
              << VantorellUserDefaults::getStoreName() << "), logged in: " << std::boolalpha
              << VantorellUserDefaults::getLoginStatus() << "\n";
    std::cout << "  kept in " << (platform::DataDirectory::path() / "Settings.plist").string() << "\n";
}

void sendSignedRequest(const examples::StandInMerchant& merchant) {
    heading("Signed developer-API request");
    auto request = std::make_shared<HttpRequest>();
    request->tag = rawValue(ParsingConstant::GetAllCountries);
    request->_serviceURL = FrameworkSession::sharedQZSession().DEVELOPER_API() + "/Store/Countries/" +
                           FrameworkSession::sharedQZSession().MERCHANT_ID();
    request->MethodNamee = "GET";

    std::promise<void> done;
    request->doGetSOAPResponse([&done](bool ok, const std::optional<Json>& reply) {
        std::cout << "  reply usable: " << std::boolalpha << ok << "\n";
        if (ok && reply) std::cout << "  reply: " << reply->dump() << "\n";
        done.set_value();
    });
    done.get_future().wait();

    const auto requests = merchant.server().requests();
    if (requests.empty()) return;
    const auto& sent = requests.back();
    // The signature is a credential: the demo shows its place, not its value.
    std::cout << "  sent: " << sent.method << " " << platform::Log::maskForm(sent.target) << "\n";
    for (const auto& [name, value] : sent.headers) {
        const bool secret = platform::Log::isSecretName(name);
        std::cout << "    " << name << ": " << (secret ? platform::Log::mask(value) : value) << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto home = chooseDataDirectory(argc, argv);
        std::filesystem::create_directories(home);
        platform::Log::setLevel(platform::LogLevel::Warning);

        examples::StandInMerchant merchant;
        merchant.writeHostConfiguration(home);
        platform::DataDirectory::setPath(home);
        platform::DataDirectory::setResourcePath(home);
        std::cout << "Data directory: " << home.string() << "\n";

        downloadConfiguration();
        fillDeviceCart();
        rememberSession();
        sendSignedRequest(merchant);
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << "demo_shop: " << error.what() << "\n";
        return EXIT_FAILURE;
    }
}
