/*
 * Runs three local test HTTP servers as one merchant: the merchant server with the front and
 * developer APIs, the loyalty CRM, and the blob store. The constructor draws fresh secrets, fills
 * a table from paths to handlers, and only then gives each server its answering callback. Merchant
 * requests go through answerMerchant, which checks the OAuth signature of developer-API calls,
 * then the session token of cart, order and customer calls, and then picks a handler by exact path
 * or the longest "/"-ended prefix. Cart and order handlers pass on to StandInCart, and the other
 * replies are built from SampleCatalogue. mutex_ guards the route table and the refusal count.
 */
#include "examples/StandInMerchant.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "testing/FormFields.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/Platform/PropertyList/PropertyList.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell::examples {
namespace {

using testing::RecordedRequest;
using testing::ScriptedReply;

// kDeveloperApi has no trailing slash while kFrontApi has one, so developer routes are joined with
// a leading "/" ("/DeveloperAPI" + "/Customer/...") and front routes without one ("/FrontAPI/" +
// "Config/...").
const std::string kDeveloperApi = "/DeveloperAPI";
const std::string kFrontApi = "/FrontAPI/";
const std::string kCrmCustomers = "/crm/v1.1/customer/get";
const std::string kBlobFolder = "/receipts/";

// Each character is drawn on its own from random_device over the 16 hex digits, so length counts
// characters: randomHex(16) gives 16 characters, which is 64 random bits.
std::string randomHex(std::size_t length) {
    std::random_device source;
    std::uniform_int_distribution<int> digit(0, 15);
    std::string text;
    for (std::size_t index = 0; index < length; ++index) text += "0123456789abcdef"[digit(source)];
    return text;
}

// Status defaults to 200, so a handler's refusal body (wrong login, unreadable address) still goes
// out as 200; only the explicit 401 and 404 replies change it.
ScriptedReply reply(const Json& body, int status = 200) { return ScriptedReply::json(body.dump(), status); }

// What the query of a request holds under one name, decoded once.
std::string queryParameter(const RecordedRequest& request, const std::string& name) {
    // The first pair that starts with "name=" wins, and the "=" keeps "mobile" from matching a
    // "mobilex=" pair. With "query_text=milk%20tea&x=1" this gives "milk tea". A missing name or a
    // bad escape gives "".
    for (const auto& pair : platform::split(request.query(), "&")) {
        if (pair.starts_with(name + "=")) return platform::percentDecode(pair.substr(name.size() + 1)).value_or("");
    }
    return "";
}

// The JSON document of a form's "InputData".
Json inputData(const RecordedRequest& request) {
    // A body without InputData, or with text that does not parse, gives an empty object, so
    // handlers see absent keys rather than a failure.
    auto parsed = platform::parseJson(testing::formFields(request.body)["InputData"]);
    return parsed.outcome == platform::JsonParseOutcome::Ok ? std::move(parsed.value) : Json::object();
}

// A segment of the path counted from its end (1 is the last one), decoded once.
std::string segmentFromEnd(const RecordedRequest& request, std::size_t place) {
    // For "/DeveloperAPI/carts/ShippingMode/1001/7/Change/TRUE", place 1 is "TRUE" and place 3 is
    // "7". A place beyond the segment count gives "".
    const auto segments = platform::split(request.path(), "/");
    if (place > segments.size()) return "";
    return platform::percentDecode(segments[segments.size() - place]).value_or("");
}

// The two APIs spell their status keys differently ("MessageCode" here, "messageCode" in
// developerApiSuccess), and these assignments overwrite any same-named keys already in reply.
Json frontApiSuccess(Json reply) {
    reply["MessageCode"] = "200";
    reply["Message"] = "Success";
    return reply;
}

Json developerApiSuccess(Json reply = Json::object()) {
    reply["messageCode"] = "1004";
    reply["Message"] = "Success";
    return reply;
}

// Takes its argument by value, so the caller's text is left as it was; only ASCII letters change.
std::string lowercase(std::string text) { return platform::asciiLowercase(text); }

}  // namespace

// Members are initialized in declaration order, and consumerKey_ and consumerSecret_ are declared
// before signatureCheck_, so the check is built from the strings already drawn. Every run gets new
// secrets.
StandInMerchant::StandInMerchant()
    : consumerKey_("demo-" + randomHex(16)),
      consumerSecret_(randomHex(40)),
      crmUser_("demo-crm"),
      crmPassword_(randomHex(32)),
      blobSignature_(randomHex(44)),
      signatureCheck_(consumerKey_, consumerSecret_) {
    // The customer's password is drawn anew each run, so a login must read it from catalogue().
    catalogue_.customer.password = randomHex(12);
    routeCatalogue();
    routeCustomer();
    routeCart();
    // The table is complete before the servers get their callbacks below.
    route(kDeveloperApi + "/Merchant/GetSignedUrl/" + kMerchantId,
          [this](const RecordedRequest&) { return signedUploadUrlReply(); });

    // The callbacks capture this. The three servers are declared last, so they are destroyed
    // first, before cart_, routes_ and the secrets they use.
    merchant_.respondWith([this](const RecordedRequest& request) { return answerMerchant(request); });
    crm_.respondWith([this](const RecordedRequest& request) { return answerCrm(request); });
    blobStore_.respondWith([this](const RecordedRequest& request) { return answerBlobStore(request); });
}

// Both CRM entries hold the same URL ending in "?mobile=", for the caller to append a number,
// while CRM_HOST holds only host and port.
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
    // Throws instead of going on, since without the file the library would not be pointed at these
    // servers.
    if (!platform::PropertyList::writeFileAtomically(directory / FrameworkSession::kFileName,
                                                     platform::PropertyValue(entries))) {
        throw std::runtime_error("cannot write the host configuration");
    }
}

// Locked because answerMerchant increments refused_ on the merchant server's thread.
int StandInMerchant::refusedRequests() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

// Starts with the fixed secrets, including the Base64 "user:password" text just as the CRM check
// expects it. It then walks every recorded merchant request and adds each oauth_signature both as
// sent and percent-decoded, plus any AccessToken and OTPToken header. Empty values are skipped,
// and repeats are kept.
std::vector<std::string> StandInMerchant::secretsInUse() const {
    std::vector<std::string> secrets = {consumerSecret_, crmPassword_, blobSignature_, catalogue_.customer.password,
                                        platform::base64Encode(crmUser_ + ":" + crmPassword_)};
    const auto add = [&secrets](const std::string& secret) {
        if (!secret.empty()) secrets.push_back(secret);
    };
    for (const auto& request : merchant_.requests()) {
        for (const auto& pair : platform::split(request.query(), "&")) {
            if (!pair.starts_with("oauth_signature=")) continue;
            const auto sent = pair.substr(std::string_view("oauth_signature=").size());
            add(sent);
            add(platform::percentDecode(sent).value_or(""));
        }
        add(request.header("AccessToken").value_or(""));
        add(request.header("OTPToken").value_or(""));
    }
    return secrets;
}

// Registering a path again replaces its handler. The lock pairs with the lookup in answerMerchant.
void StandInMerchant::route(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
}

// Exact paths only; inputs such as query_text and productid come in the query.
void StandInMerchant::routeCatalogue() {
    const std::string merchant = kMerchantId;
    route(kFrontApi + "Config/" + merchant, [this](const RecordedRequest&) { return configurationReply(); });
    route(kFrontApi + "Banners/" + merchant, [this](const RecordedRequest&) { return bannersReply(); });
    route(kFrontApi + "Navigations/" + merchant, [this](const RecordedRequest&) { return categoryMenuReply(); });
    route(kFrontApi + "Search/Refine/" + merchant, [this](const RecordedRequest& request) { return searchReply(request); });
    route(kFrontApi + "Products/" + merchant,
          [this](const RecordedRequest& request) { return productDetailReply(request); });
    route(kFrontApi + "ShoppingList/Items/" + merchant, [this](const RecordedRequest&) { return shoppingListReply(); });
}

void StandInMerchant::routeCustomer() {
    const std::string customer = kDeveloperApi + "/Customer/" + kMerchantId;
    route(customer + "/Login", [this](const RecordedRequest& request) { return loginReply(request); });
    // Clearing the token makes every later session path refuse until the next login issues a new
    // one.
    route(customer + "/Logout", [this](const RecordedRequest&) {
        accessToken_.clear();
        return developerApiSuccess();
    });
    // The path ends in the sample customer's user id, so another id finds no route and gets 404.
    route(customer + "/" + catalogue_.customer.userId, [this](const RecordedRequest&) { return profileReply(); });
    route(kDeveloperApi + "/Customer/GetShippingAddress/" + kMerchantId + "/" + catalogue_.customer.userId,
          [this](const RecordedRequest&) { return addressesReply(); });
}

void StandInMerchant::routeCart() {
    const std::string merchant = kMerchantId;
    const std::string carts = kDeveloperApi + "/carts/";
    // The whole InputData document goes to upload, which treats it as the complete cart.
    route(carts + "AddCartItems/" + merchant,
          [this](const RecordedRequest& request) { return cart_.upload(inputData(request)); });
    route(carts + "Cart/" + merchant, [this](const RecordedRequest&) { return cart_.cartReply(); });
    route(carts + "UpdateAddress/" + merchant, [this](const RecordedRequest& request) {
        const auto document = inputData(request);
        // The address must be a "Cart" object inside InputData; otherwise the refusal goes out
        // with status 200 and the cart keeps its address.
        const auto* given = platform::objectAt(document, "Cart");
        if (!given) return Json{{"messageCode", "1001"}, {"Message", "The address could not be read."}};
        Json address = Json::object();
        // Sent keys are renamed to the cart's own, e.g. ShipZip becomes Ship_PostCode; a field
        // that is absent or not text becomes "".
        for (const auto& [sent, kept] : {std::pair{"ShipFirstName", "Ship_FirstName"}, {"ShipLastName", "Ship_LastName"},
                                          {"ShipAddress1", "Ship_Address1"}, {"ShipAddress2", "Ship_Address2"},
                                          {"ShipZip", "Ship_PostCode"}, {"ShipCountry", "Ship_CountryCode"}}) {
            address[kept] = platform::textAt(*given, sent).value_or("");
        }
        cart_.setAddress(std::move(address));
        return cart_.cartReply();
    });
    // The bare path lists modes by exact match; the "/"-ended route below catches paths that go
    // further, since exact matches are tried first.
    route(carts + "ShippingMode/" + merchant, [this](const RecordedRequest&) { return cart_.shippingModesReply(); });
    // .../ShippingMode/<merchant>/<mode>/Change/TRUE
    route(carts + "ShippingMode/" + merchant + "/",
          [this](const RecordedRequest& request) { return cart_.chooseShippingMode(segmentFromEnd(request, 3)); });
    route(carts + "DeliverySlots/" + merchant, [this](const RecordedRequest&) { return cart_.deliverySlotsReply(); });
    // Slot and date come as form fields of the body, not from the path.
    route(carts + "SetDeliverySlot/" + merchant, [this](const RecordedRequest& request) {
        auto fields = testing::formFields(request.body);
        return cart_.chooseDeliverySlot(fields["deliveryslotid"], fields["deliverydate"]);
    });
    // The voucher code is the last path segment, decoded once.
    route(carts + "ApplyVoucher/" + merchant + "/",
          [this](const RecordedRequest& request) { return cart_.applyVoucher(segmentFromEnd(request, 1)); });
    route(kDeveloperApi + "/Voucher/GetAvailableVouchers/" + merchant,
          [this](const RecordedRequest&) { return vouchersReply(); });
    route(kDeveloperApi + "/Order/PlaceOrder/" + merchant, [this](const RecordedRequest&) { return cart_.placeOrder(); });
    route(kDeveloperApi + "/Order/History/" + merchant,
          [this](const RecordedRequest&) { return cart_.orderHistoryReply(); });
}

std::optional<ScriptedReply> StandInMerchant::answerMerchant(const RecordedRequest& request) {
    const auto path = request.path();
    if (path.starts_with(kDeveloperApi + "/")) {
        // Signature goes first, so an unsigned cart request is counted here and never reaches the
        // session check.
        if (auto refusal = signatureCheck_.refusal(request)) {
            std::lock_guard lock(mutex_);
            ++refused_;
            return reply({{"messageCode", "401"}, {"Message", "Unauthorized: " + *refusal}}, 401);
        }
    }
    // No login yet or a logout leaves accessToken_ empty, which refuses every session path; a
    // token from an earlier login no longer matches. This refusal is sent with status 200.
    if (needsSession(path) && (accessToken_.empty() || request.header("AccessToken") != accessToken_)) {
        return reply({{"messageCode", "1016"}, {"Message", "Your session has ended. Please log in again."}});
    }
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // The exact path, else the longest route ending in "/" that the path starts with.
        if (const auto exact = routes_.find(path); exact != routes_.end()) handler = exact->second;
        // std::map sorts a prefix before its extensions, so walking in reverse meets the longer of
        // two nested prefixes first. For ".../ShippingMode/1001/7/Change/TRUE" there is no exact
        // route, and ".../ShippingMode/1001/" is the one that matches.
        for (auto entry = routes_.rbegin(); !handler && entry != routes_.rend(); ++entry) {
            if (entry->first.ends_with("/") && path.starts_with(entry->first)) handler = entry->second;
        }
    }
    if (!handler) return reply({{"messageCode", "404"}, {"Message", "No such resource"}}, 404);
    return reply(handler(request));
}

// Only the one customers path is served, and only after the credentials match.
std::optional<ScriptedReply> StandInMerchant::answerCrm(const RecordedRequest& request) const {
    // The CRM takes its credentials as the Base64 text alone, without the "Basic " word.
    if (request.header("Authorization") != platform::base64Encode(crmUser_ + ":" + crmPassword_)) {
        return reply({{"response", {{"status", {{"success", "false"}, {"message", "Unauthorized"}}}}}}, 401);
    }
    if (request.path() != kCrmCustomers) return reply({{"response", {{"status", {{"success", "false"}}}}}}, 404);
    return reply(crmCustomerReply(request));
}

// Nothing is stored; only the status is chosen. Wrong method, a path outside the folder, or a
// target without "sig=" plus the signature anywhere gives 403. A wrong blob type or an empty body
// gives 400. Anything else gives 201.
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

// Returns on the first matching area. "/DeveloperAPI/Customer/1001/Login" gives false, Logout
// still needs the token, and paths such as "/DeveloperAPI/Voucher/..." give false.
bool StandInMerchant::needsSession(const std::string& path) const {
    // The customer's own cart, orders and account; logging in is what opens the session.
    for (const auto* area : {"/carts/", "/Order/", "/Customer/"}) {
        if (path.starts_with(kDeveloperApi + area)) return !path.ends_with("/Login");
    }
    return false;
}

Json StandInMerchant::configurationReply() const {
    // LocationList is sent as JSON text inside the JSON reply, through dump below, not as a nested
    // array.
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

// Banner ids count from 1 in catalogue order, and each one is reused for the name and the image
// URL.
Json StandInMerchant::bannersReply() const {
    Json banners = Json::array();
    int id = 1;
    for (const auto& text : catalogue_.banners) {
        banners.push_back({{"ID", std::to_string(id)},
                           {"Name", "Banner " + std::to_string(id)},
                           {"Description", text},
                           {"ContentType", "Image"},
                           {"ContentUrl", "https://images.example.com/banners/" + std::to_string(id) + ".jpg"},
                           {"StoreID", 204}});
        ++id;
    }
    return frontApiSuccess({{"Banners", banners}});
}

// One entry per distinct categoryId, in order of first appearance, with DisplaySequence 1, 2, ...
// A linear search over seen is enough for a small catalogue.
Json StandInMerchant::categoryMenuReply() const {
    Json entries = Json::array();
    std::vector<std::string> seen;
    long sequence = 1;
    for (const auto& product : catalogue_.products) {
        if (std::find(seen.begin(), seen.end(), product.categoryId) != seen.end()) continue;
        seen.push_back(product.categoryId);
        entries.push_back({{"Level2Name", product.categoryName},
                           {"Level2", product.categoryId},
                           {"LevelType", "Category"},
                           {"DisplaySequence", sequence++}});
    }
    return frontApiSuccess({{"Navigations", entries}});
}

// Case-insensitive substring match. A missing or empty query_text matches every product, since
// finding "" always succeeds.
Json StandInMerchant::searchReply(const RecordedRequest& request) const {
    const auto text = lowercase(queryParameter(request, "query_text"));
    Json products = Json::array();
    for (const auto& product : catalogue_.products) {
        if (lowercase(product.title).find(text) == std::string::npos) continue;
        products.push_back({{"ID", product.id},
                            {"StoreID", 204},
                            {"Title", product.title},
                            {"Brand", product.brand},
                            {"WebPrice", product.price},
                            {"MRP", product.mrp},
                            {"Inventory", product.inventory},
                            {"ProductType", "P"},
                            {"H1CategoryName", product.categoryName},
                            {"Hierarchy1CategoryID", product.categoryId}});
    }
    // TotalRecords is the number of matches; there is no paging.
    const auto total = static_cast<long>(products.size());
    return {{"messagecode", "200"}, {"message", "success"}, {"TotalRecords", total}, {"Products", products}};
}

Json StandInMerchant::productDetailReply(const RecordedRequest& request) const {
    // The bundle's id is tested before the catalogue lookup and answered with its groups. A
    // missing or unparsable id gets the 404 body, which reply still sends with status 200.
    const auto id = platform::parseInteger<std::int64_t>(queryParameter(request, "productid"));
    if (id && *id == catalogue_.bundle.id) return bundleDetailReply();
    const auto* product = id ? catalogue_.product(static_cast<long>(*id)) : nullptr;
    if (product == nullptr) return {{"MessageCode", "404"}, {"Message", "No such product."}};
    Json detail = {{"StoreID", 204},
                   {"Title", product->title},
                   {"Sku", product->sku},
                   {"ShortDescription", product->brand},
                   {"WebPrice", product->price},
                   {"MRP", product->mrp},
                   {"ProductType", "P"},
                   {"Inventory", product->inventory},
                   {"H1CategoryName", product->categoryName},
                   {"Hierarchy1CategoryID", product->categoryId}};
    return frontApiSuccess({{"Product", detail}});
}

// Each item's variantId serves as both bundleitemid and variantproductid, and its title and prices
// come from its product in the catalogue.
Json StandInMerchant::bundleDetailReply() const {
    const auto& bundle = catalogue_.bundle;
    Json groups = Json::array();
    for (const auto& group : bundle.groups) {
        Json items = Json::array();
        for (const auto& item : group.items) {
            const auto* product = catalogue_.product(item.productId);
            items.push_back({{"bundleitemid", item.variantId},
                             {"ProductID", item.productId},
                             {"variantproductid", item.variantId},
                             {"Title", product->title},
                             {"WebPrice", product->price},
                             {"MRP", product->mrp},
                             {"minquantity", 1},
                             {"IsDefault", item.isDefault}});
        }
        groups.push_back({{"bundlegroupid", group.id},
                          {"title", group.title},
                          {"isrequired", true},
                          {"minquantity", 1},
                          {"ismultiselect", false},
                          {"inputtype", "radio"},
                          {"items", items}});
    }
    Json product = {{"StoreID", 204},      {"Title", bundle.title}, {"WebPrice", bundle.price}, {"MRP", bundle.mrp},
                    {"ProductType", "B"}, {"Inventory", 15},       {"BundleGroups", groups}};
    return frontApiSuccess({{"Product", product}});
}

// Lists two fixed catalogue ids, and TotalRecords is the matching constant 2.
Json StandInMerchant::shoppingListReply() const {
    Json products = Json::array();
    for (const long id : {45L, 501L}) {
        const auto* product = catalogue_.product(id);
        products.push_back({{"ID", product->id}, {"StoreID", 204},           {"VariantProductID", "0"},
                            {"Sku", product->sku}, {"Title", product->title}, {"Brand", product->brand},
                            {"WebPrice", product->price}, {"MRP", product->mrp}, {"Inventory", product->inventory}});
    }
    return {{"messageCode", "200"}, {"Message", "Success"}, {"TotalRecords", 2}, {"Products", products}};
}

// username must equal the customer's email and password the per-run password. A new random token
// replaces the old one, which ends any earlier session.
Json StandInMerchant::loginReply(const RecordedRequest& request) {
    auto fields = testing::formFields(request.body);
    const auto& customer = catalogue_.customer;
    if (fields["username"] != customer.email || fields["password"] != customer.password) {
        return {{"messageCode", "1002"}, {"Message", "The user name or password is not right."}};
    }
    accessToken_ = randomHex(32);
    return developerApiSuccess({{"Token", {{"AccessToken", accessToken_}, {"UserId", customer.userId}}}});
}

Json StandInMerchant::profileReply() const {
    const auto& customer = catalogue_.customer;
    return developerApiSuccess({{"Customer",
                                 {{"UserId", customer.userId},
                                  {"UserName", customer.email},
                                  {"FirstName", customer.firstName},
                                  {"LastName", customer.lastName},
                                  {"MobileNo", customer.mobile},
                                  {"Gender", customer.gender}}}});
}

Json StandInMerchant::addressesReply() const {
    Json addresses = Json::array();
    for (const auto& address : catalogue_.addresses) {
        addresses.push_back({{"shippingaddressid", address.id},
                             {"userId", catalogue_.customer.userId},
                             {"firstname", catalogue_.customer.firstName},
                             {"lastname", catalogue_.customer.lastName},
                             {"address1", address.address1},
                             {"address2", address.address2},
                             {"CityName", address.city},
                             {"pin", address.pin},
                             {"countrycode", address.country},
                             {"mobileno", catalogue_.customer.mobile}});
    }
    return developerApiSuccess({{"ShippingAddresses", addresses}});
}

Json StandInMerchant::vouchersReply() const {
    Json vouchers = Json::array();
    long rule = 31;
    for (const auto& voucher : catalogue_.vouchers) {
        vouchers.push_back({{"RuleId", std::to_string(rule++)},
                            {"CampaignId", 8},
                            {"CampaignTitle", voucher.title},
                            {"CampaignType", "Amount"},
                            {"VoucherCode", voucher.code},
                            {"VoucherAmount", voucher.amount}});
    }
    return developerApiSuccess({{"VoucherDetails", vouchers}});
}

// The mobile matches bare or with the extension code minus "+": with code "+12" and mobile
// "34567890", "1234567890" also matches. No match still reports success, with an empty customer
// list. The points summary is added only when points_summary is exactly "true".
Json StandInMerchant::crmCustomerReply(const RecordedRequest& request) const {
    const auto& customer = catalogue_.customer;
    const auto mobile = queryParameter(request, "mobile");
    const auto extension = platform::replaceAll(customer.extensionCode, "+", "");
    Json customers = Json::array();
    if (mobile == customer.mobile || mobile == extension + customer.mobile) {
        Json record = {
            {"firstname", customer.firstName}, {"lastname", customer.lastName}, {"mobile", customer.mobile},
            {"email", customer.email},         {"gender", customer.gender},     {"lifetime_points", customer.lifetimePoints},
            {"loyalty_points", customer.points},
        };
        if (queryParameter(request, "points_summary") == "true") {
            record["points_summary"] = {
                {"expired", customer.expired}, {"redeemed", customer.redeemed}, {"adjusted", customer.adjusted}};
        }
        customers.push_back(std::move(record));
    }
    return {{"response", {{"status", {{"success", "true"}}}, {"customers", {{"customer", customers}}}}}};
}

// The URL points into kBlobFolder and carries the signature that answerBlobStore looks for, so a
// PUT to it passes the 403 check.
Json StandInMerchant::signedUploadUrlReply() const {
    const auto url = blobStore_.baseUrl() + kBlobFolder + "Data?sv=2021-08-06&sr=b&sp=cw&sig=" + blobSignature_;
    return {{"messageCode", "1004"}, {"Message", "Success"}, {"Url", url}};
}

}  // namespace vantorell::examples
