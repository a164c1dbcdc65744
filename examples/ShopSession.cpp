/*
 * Runs a whole shopping visit against the library as a list of seventeen titled steps, registered
 * in order on a StepRunner by addSteps. Each step calls one or more library services through
 * LibraryCall, which blocks until the callback arrives, and returns the lines to show. A failed
 * call, a missing precondition or an empty result throws StepFailed. Three members carry results
 * between steps: search fills found_, the bundle step fills bundle_, and shippingMode fills
 * payment_. The cart upload and placing the order read these through needs(), so the later steps
 * depend on the earlier ones having succeeded.
 */
#include "examples/ShopSession.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

#include "examples/LibraryCall.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Banner.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CRM.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Cart.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Config.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Customer.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Merchant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Navigations.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Order.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Product.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Search.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/ShoppingList.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Voucher.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell::examples {
namespace {

using Effect = StepRunner::Effect;

/// The value of a call that succeeded; a failed call fails the step with the library's message.
template <class Value>
Value expect(typename LibraryCall<Value>::Outcome outcome) {
    // Takes the failure text either from the library's failure callback or from LibraryCall's own
    // deadline message.
    if (!outcome.value) throw StepFailed(outcome.failure);
    return std::move(*outcome.value);
}

template <class Value>
Value call(const typename LibraryCall<Value>::Start& start) {
    // Blocks the calling thread until one of the two callbacks fires or LibraryCall's deadline
    // passes.
    return expect<Value>(LibraryCall<Value>::await(start));
}

/// What an earlier step found, or a failure naming that step.
template <class Record>
const Record& needs(const Ref<Record>& record, const char* step) {
    // A step that threw before assigning its member leaves that Ref empty, so a later step fails
    // here with the earlier step's title instead of dereferencing nothing.
    if (!record) throw StepFailed(std::string("needs what the step \"") + step + "\" finds");
    return *record;
}

/// The customer services answer some calls with a text or the whole reply; the reply is their
/// no-account answer.
std::string textOf(const Customer::MessageOrReply& answer) {
    // Only the text alternative carries a message. Any reply alternative is reported as the
    // no-account text.
    if (const auto* text = std::get_if<std::string>(&answer)) return *text;
    return Customer::kNoAccountMessage;
}

std::string whole(std::int64_t number) { return platform::formatInteger(number); }
std::string count(std::size_t number) { return whole(static_cast<std::int64_t>(number)); }

/// Tomorrow as "MM-dd-yyyy", the date form of the order history.
std::string tomorrowForOrderHistory() {
    // Adds 24 hours to the current time and formats the result in local time. The output has ten
    // characters plus the terminator, which fits the 16-byte buffer.
    const std::time_t tomorrow = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + std::chrono::hours(24));
    std::tm local{};
    localtime_r(&tomorrow, &local);
    char text[16];
    std::strftime(text, sizeof text, "%m-%d-%Y", &local);
    return text;
}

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

ShopSession::ShopSession(ShopPlan plan) : plan_(std::move(plan)) {}

void ShopSession::addSteps(StepRunner& runner) {
    // Each stored step captures this together with a pointer to a member function, so this
    // ShopSession must stay alive for as long as the runner may call the steps. The runner is
    // captured only while addSteps runs.
    const auto step = [&](std::string title, Effect effect, std::vector<std::string> (ShopSession::*run)()) {
        runner.add(std::move(title), effect, [this, run] { return (this->*run)(); });
    };
    step("Merchant configuration", Effect::ReadOnly, &ShopSession::configuration);
    step("Banners", Effect::ReadOnly, &ShopSession::banners);
    step("Category menu", Effect::ReadOnly, &ShopSession::categoryMenu);
    // The title includes the plan's search text as it is when the steps are registered.
    step("Search for \"" + plan_.searchText + "\"", Effect::ReadOnly, &ShopSession::search);
    step("A bundle's detail", Effect::ReadOnly, &ShopSession::bundleDetail);
    step("Login", Effect::ReadOnly, &ShopSession::login);
    step("Add to cart and upload the cart", Effect::ChangesMerchantData, &ShopSession::addToCartAndUpload);
    step("Delivery address", Effect::ChangesMerchantData, &ShopSession::address);
    step("Shipping mode", Effect::ChangesMerchantData, &ShopSession::shippingMode);
    step("Delivery slot", Effect::ChangesMerchantData, &ShopSession::deliverySlot);
    step("Voucher", Effect::ChangesMerchantData, &ShopSession::voucher);
    step("Place the order", Effect::ChangesMerchantData, &ShopSession::placeOrder);
    step("Order history", Effect::ReadOnly, &ShopSession::orderHistory);
    step("Loyalty points", Effect::ReadOnly, &ShopSession::loyaltyPoints);
    step("Shopping list", Effect::ReadOnly, &ShopSession::shoppingList);
    step("Upload a photo of a receipt", Effect::ChangesMerchantData, &ShopSession::photoUpload);
    step("Logout", Effect::ReadOnly, &ShopSession::logout);
}

std::vector<std::string> ShopSession::configuration() {
    const auto properties = call<std::vector<Ref<ConfigureBO>>>(
        [](auto success, auto failure) { Config().getConfigiurationDetails(std::move(success), std::move(failure)); });
    std::vector<std::string> lines;
    for (const auto& property : properties) {
        if (property->propertyname == "about_us") lines.push_back("About the shop: " + property->propertyvalue);
    }
    // Puts the merchant's setting count from the server next to the count the device store holds
    // after the download.
    lines.push_back(count(properties.size()) + " settings of the merchant, " +
                    count(CoreDataAccessLayer::sharedInstance().getAllConfigurationsCount()) + " kept on this device");
    lines.push_back("Mobile numbers: " + whole(VantorellUserDefaults::getMobileNoLength()) + " digits, starting with " +
                    VantorellUserDefaults::getMobileNoStart());
    return lines;
}

std::vector<std::string> ShopSession::banners() {
    const auto banners = call<std::vector<Ref<BannersBO>>>(
        [](auto success, auto failure) { Banner().getAllBanners(std::move(success), std::move(failure)); });
    std::vector<std::string> lines;
    for (const auto& banner : banners) lines.push_back("[" + banner->Description + "]");
    if (lines.empty()) lines.push_back("(no banners today)");
    return lines;
}

std::vector<std::string> ShopSession::categoryMenu() {
    // The returned text is discarded. The call only waits for the menu download and fails the step
    // if the download fails.
    call<std::string>([](auto success, auto failure) {
        Navigations().getallCategoryMenu("", std::move(success), std::move(failure));
    });
    // The menu is read from the device store, where the download put it.
    std::string menu;
    for (const auto& entry : CoreDataAccessLayer::sharedInstance().getFirstLevelList()) {
        // Each entry is "name:id"; the customer sees the name.
        menu += (menu.empty() ? "" : " | ") + entry.substr(0, entry.rfind(':'));
    }
    return {"Menu: " + (menu.empty() ? std::string("(empty)") : menu)};
}

std::vector<std::string> ShopSession::search() {
    // found_ is replaced only when the search succeeds, because expect throws before the
    // assignment.
    found_ = call<Ref<ProductsBO>>([this](auto success, auto failure) {
        Search().searchProductsWithText(plan_.searchText, "", "0", "", "10", false, "", "", "", "", "", false, "",
                                        std::move(success), std::move(failure));
    });
    std::vector<std::string> lines = {whole(found_->productCount) + " products found"};
    for (const auto& product : found_->arrProductlist) {
        // Newlines are stripped from titles so that each product stays on one line.
        lines.push_back(platform::replaceAll(product->producttitle, "\n", "") + " (" + product->brand + ")  S$" +
                        product->webprice);
    }
    return lines;
}

std::vector<std::string> ShopSession::bundleDetail() {
    bundle_ = call<Ref<ProductDetailBO>>([this](auto success, auto failure) {
        Product().getProductDetail(plan_.bundleProductId, std::move(success), std::move(failure));
    });
    // This check runs after bundle_ has been assigned, so bundle_ keeps the product even when this
    // step fails.
    if (bundle_->BundleGroups.empty()) throw StepFailed("the product is no bundle");
    std::vector<std::string> lines = {bundle_->producttitle + "  S$" + bundle_->webprice + " (instead of S$" +
                                      bundle_->mrp + ")"};
    for (const auto& group : bundle_->BundleGroups) {
        std::string items;
        for (const auto& item : group->arrItems) {
            // Items are joined with commas, and the default item of each group is marked as
            // chosen.
            items += (items.empty() ? "" : ", ") + item->title + (item->isdefault ? " (chosen)" : "");
        }
        lines.push_back(group->title + ": " + items);
    }
    return lines;
}

std::vector<std::string> ShopSession::login() {
    // Fails before any call when the plan names no user.
    if (plan_.userName.empty()) throw StepFailed("no customer to log in");
    const auto answer = call<Customer::MessageOrReply>([this](auto success, auto failure) {
        Customer().loginWithEmailId(plan_.userName, plan_.password, std::move(success), std::move(failure));
    });
    // Only a text answer counts as a successful login. A reply answer fails the step with the
    // no-account message.
    if (!std::holds_alternative<std::string>(answer)) throw StepFailed(Customer::kNoAccountMessage);
    // The profile is kept in the settings; the loyalty points are read for its mobile number.
    const auto profile = call<Ref<UserProfileBO>>(
        [](auto success, auto failure) { Customer().getUserProfile(std::move(success), std::move(failure)); });
    return {"Welcome, " + profile->FirstName + " " + profile->LastName + " (" + profile->UserName + ")"};
}

void ShopSession::fillDeviceCart() {
    auto& store = CoreDataAccessLayer::sharedInstance();
    // Emptying the device cart first means that running this step again does not stack lines from
    // an earlier run.
    store.deleteAllCartItems();
    const auto& products = needs(found_, "Search").arrProductlist;
    if (products.empty()) throw StepFailed("the search found nothing to buy");
    // Takes at most the first two search results. The first gets quantity 2 (2 - 0) and the second
    // quantity 1 (2 - 1).
    for (std::size_t index = 0; index < products.size() && index < 2; ++index) {
        // Copies the product, so found_ stays as the search left it. The key joins product id and
        // variant, for example "77_v" for product 77 with variant "v".
        auto line = *products[index];
        line.parentId = line.productid;
        line.productType = "P";
        line.cartCount = static_cast<std::int64_t>(2 - index);
        line.localReferenceKey = line.productid + "_" + line.variantProductId;
        store.insertProductIntoCartTable(line);
    }

    // The bundle with its chosen items: one line for the bundle and one for each item, all
    // under the bundle's key (its id and the items' variants in text order).
    const auto& bundle = needs(bundle_, "A bundle's detail");
    std::vector<Ref<BundleProductItemBO>> chosen;
    for (const auto& group : bundle.BundleGroups) {
        for (const auto& item : group->arrItems) {
            if (item->isdefault) chosen.push_back(item);
        }
    }
    // Sorting is by text, not by number. Chosen variants 3101 and 3001 under a bundle id of 900
    // give the key "900_3001_3101" whatever order the groups listed them in.
    std::sort(chosen.begin(), chosen.end(),
              [](const auto& left, const auto& right) { return left->variantproductid < right->variantproductid; });
    std::string key = plan_.bundleProductId;
    for (const auto& item : chosen) key += "_" + item->variantproductid;
    ProductListBO line;
    line.productid = plan_.bundleProductId;
    line.parentId = key;
    line.productType = "B";
    line.producttitle = bundle.producttitle;
    line.webprice = bundle.webprice;
    line.mrp = bundle.mrp;
    line.cartCount = 1;
    line.localReferenceKey = key;
    // The bundle line is stored with type "B" and each chosen item with type "P". All of them
    // share the key as parentId and localReferenceKey, and that key ties the items to their
    // bundle.
    store.insertBundleIntoCartTable(line);
    for (const auto& item : chosen) {
        ProductListBO child;
        child.productid = item->productid;
        child.parentId = key;
        child.variantProductId = item->variantproductid;
        child.productType = "P";
        child.producttitle = item->title;
        child.cartCount = 1;
        child.localReferenceKey = key;
        store.insertBundleIntoCartTable(child);
    }
}

std::vector<std::string> ShopSession::addToCartAndUpload() {
    // The device cart is filled before the upload call. A failure while filling, such as missing
    // search or bundle results, stops the step before anything is sent.
    fillDeviceCart();
    const auto cart = call<Ref<CartBO>>([](auto success, auto failure) {
        Cart().addCartProductsToServer({}, false, false, "SGD", "", std::move(success), std::move(failure));
    });
    std::vector<std::string> lines;
    for (const auto& line : cart->arrCartItem) {
        lines.push_back(line->Quantity + " x " + line->productTitle + "  S$" + line->WebPrice);
    }
    // Products the server refused are listed after the accepted lines rather than failing the
    // step.
    for (const auto& refused : cart->arrFailedProducts) lines.push_back("not taken: " + refused->productTitle);
    lines.push_back("Products S$" + cart->ProductCost + ", delivery S$" + cart->ShippingCost + ", total S$" +
                    cart->OrderTotal);
    std::size_t known = 0;
    const auto deviceLines = CoreDataAccessLayer::sharedInstance().getAllCartItems();
    for (const auto& line : deviceLines) {
        if (!line->CartReferenceKey.empty() && line->CartReferenceKey != "00000000-0000-0000-0000-000000000000") ++known;
    }
    lines.push_back("Device cart: " + count(deviceLines.size()) + " lines, " + count(known) + " with the server's key");
    return lines;
}

std::vector<std::string> ShopSession::address() {
    const auto addresses = call<std::vector<Ref<ShipingAddressBO>>>(
        [](auto success, auto failure) { Customer().getAllShippingAddress(std::move(success), std::move(failure)); });
    // An empty address list fails the step before the cart is touched. Otherwise the first saved
    // address is used.
    if (addresses.empty()) throw StepFailed("the customer has no address");
    const auto cart = call<Ref<CartBO>>([&](auto success, auto failure) {
        Cart().updateCartAddressWithObject(addresses.front(), std::move(success), std::move(failure));
    });
    return {count(addresses.size()) + " saved address(es); delivering to",
            "  " + cart->Ship_FirstName + " " + cart->Ship_LastName + ", " + cart->Ship_Address1 + " " +
                cart->Ship_Address2 + ", " + cart->Ship_PostCode};
}

std::vector<std::string> ShopSession::shippingMode() {
    const auto mode = call<Ref<ShippingOptionBO>>(
        [](auto success, auto failure) { Cart().getShippingMode(std::move(success), std::move(failure)); });
    const auto options = call<std::vector<Ref<PaymentOptionsBO>>>([&](auto success, auto failure) {
        // The payment options depend on the mode id just fetched. The first option is kept in
        // payment_ for the order step.
        Cart().setShippingOptionsWithModeId(mode->ShippingModeId, std::move(success), std::move(failure));
    });
    if (options.empty()) throw StepFailed("no way to pay for this shipping mode");
    payment_ = options.front();
    return {"Shipping: " + mode->ShippingMode, "Pay by " + payment_->Paymentoption + " (" + payment_->GatewayTitle + ")"};
}

std::vector<std::string> ShopSession::deliverySlot() {
    const auto days = call<std::vector<Ref<DaySlotBO>>>(
        [](auto success, auto failure) { Cart().getAvaliableShipingSlots(std::move(success), std::move(failure)); });
    Ref<TimeSlotsBO> chosen;
    for (const auto& day : days) {
        for (const auto& slot : day->arrTimeSlots) {
            // The !chosen test keeps the first enabled slot in day order, then slot order. Later
            // slots are still visited but change nothing.
            if (!chosen && !slot->IsDisabled) chosen = slot;
        }
    }
    if (!chosen) throw StepFailed("no delivery slot is free");
    const auto message = call<std::string>([&](auto success, auto failure) {
        Cart().setDeliverySlot(chosen->DeliverySlotID, chosen->DeliveryDate, std::move(success), std::move(failure));
    });
    return {count(days.size()) + " days offered; chosen " + chosen->DeliveryDate + ", " + chosen->FormatedSlotRange,
            message};
}

std::vector<std::string> ShopSession::voucher() {
    const auto vouchers = call<std::vector<Ref<CouponsBO>>>(
        [](auto success, auto failure) { Voucher().getAllVouchers(true, std::move(success), std::move(failure)); });
    // Only the first voucher offered is applied.
    if (vouchers.empty()) throw StepFailed("no voucher on offer");
    const auto& chosen = vouchers.front();
    const auto totals = call<std::vector<std::string>>([&](auto success, auto failure) {
        Cart().callApplyVocharService(chosen->VoucherCode, std::move(success), std::move(failure));
    });
    std::string shown;
    // The amounts are joined with " / " in the order the service returned them.
    for (const auto& amount : totals) shown += (shown.empty() ? "" : " / ") + amount;
    return {"Voucher " + chosen->VoucherCode + ": " + chosen->CampaignTitle,
            "Products / delivery / discount / total: " + shown};
}

std::vector<std::string> ShopSession::placeOrder() {
    // Fails before any call if the shipping step has not stored a payment option.
    const auto& payment = needs(payment_, "Shipping mode");
    const auto orderId = call<std::string>([&](auto success, auto failure) {
        Order().placeorder(payment.Paymentoption, payment.PaymentType, payment.GatewayId, std::move(success),
                           std::move(failure));
    });
    // The server emptied its cart; the device cart follows.
    CoreDataAccessLayer::sharedInstance().deleteAllCartItems();
    return {"Thank you! Order " + orderId + " is placed."};
}

std::vector<std::string> ShopSession::orderHistory() {
    const auto orders = call<std::vector<Ref<OrderBO>>>([](auto success, auto failure) {
        // Tomorrow's date, in the form the order history uses, is passed as the last date
        // argument.
        Order().getOrderHistoryWithStatus("", 0, 0, tomorrowForOrderHistory(), std::move(success), std::move(failure));
    });
    std::vector<std::string> lines = {count(orders.size()) + " order(s)"};
    for (const auto& order : orders) {
        lines.push_back("Order " + order->OrderId + " of " + order->OrderDate + ": " + order->Status + ", S$" +
                        order->TotalAmount);
    }
    return lines;
}

std::vector<std::string> ShopSession::loyaltyPoints() {
    const auto points = call<Ref<VeltoSecureBO>>(
        [](auto success, auto failure) { CRM().getSecurePoints(std::move(success), std::move(failure)); });
    // Each shown figure is read from its own field of the secure points reply and formatted as a
    // whole number.
    return {
        "Points to spend: " + whole(points->fltReturned) + ", earned in all: " + whole(points->loyalty_points),
        "Redeemed " + whole(points->fltRedeemed) + ", expired " + whole(points->fltExpired) + ", adjusted " +
            whole(points->fltAdjusted),
    };
}

std::vector<std::string> ShopSession::shoppingList() {
    const auto list = call<Ref<ProductsBO>>([](auto success, auto failure) {
        ShoppingList().getShoppingListFromFrontAPI("", true, "", std::move(success), std::move(failure));
    });
    std::vector<std::string> lines = {whole(list->productCount) + " products on the list"};
    for (const auto& product : list->arrProductlist) lines.push_back(product->producttitle + "  S$" + product->webprice);
    return lines;
}

std::vector<std::string> ShopSession::photoUpload() {
    const auto signedUrl = call<std::string>(
        [](auto success, auto failure) { Merchant().generateImageUploadURL(std::move(success), std::move(failure)); });
    // The length is given explicitly, so bytes of value zero inside the picture are kept instead
    // of ending the string.
    const std::string receipt(reinterpret_cast<const char*>(kReceiptPng), sizeof kReceiptPng);
    const auto address = call<std::string>([&](auto success, auto failure) {
        // The upload uses the signed address from the previous call and answers with the address
        // where the picture was stored.
        Merchant().uploadImageWithData(receipt, signedUrl, "receipt.png", std::move(success), std::move(failure));
    });
    return {"Receipt photo (" + count(receipt.size()) + " bytes) stored at", "  " + address};
}

std::vector<std::string> ShopSession::logout() {
    call<std::string>([](auto success, auto failure) {
        // callLogout reports failure with a MessageOrReply. textOf turns it into the string that
        // LibraryCall's failure callback expects.
        Customer().callLogout(std::move(success),
                              [failure = std::move(failure)](Customer::MessageOrReply answer) { failure(textOf(answer)); });
    });
    // The server has ended the session; ending it on the device is the host's part.
    VantorellUserDefaults::clearLoginSession();
    return {"Goodbye. Logged in on this device: " + std::string(VantorellUserDefaults::getLoginStatus() ? "yes" : "no")};
}

}  // namespace vantorell::examples
