#include "examples/StandInCart.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include "vantorell/Platform/Text.hpp"

namespace vantorell::examples {
namespace {

const std::string kStandardDelivery = "11";
const std::string kStorePickup = "12";
// Charged only for standard delivery on a non-empty cart whose product cost is below
// kFreeDeliveryFrom. Products worth 30.00 pay 4.90, and products worth exactly 50.00 pay nothing.
constexpr double kDeliveryCharge = 4.90;
constexpr double kFreeDeliveryFrom = 50.00;

Json success(Json reply = Json::object()) {
    reply["messageCode"] = "1004";
    reply["Message"] = "Success";
    return reply;
}

Json refusal(const std::string& code, const std::string& message) {
    return {{"messageCode", code}, {"Message", message}};
}

// The server reads ids and quantities that come as text or as numbers.
long number(const Json& object, const char* key) {
    // A missing key, a value of another type or text that is not an integer all read as 0. So "12"
    // gives 12, and "x" gives 0.
    const auto* value = platform::member(object, key);
    if (!value) return 0;
    if (auto whole = platform::asWhole(*value)) return static_cast<long>(*whole);
    if (auto text = platform::asText(*value)) return static_cast<long>(platform::parseInteger<std::int64_t>(*text).value_or(0));
    return 0;
}

// A day counted from today, as "dd/MM/yyyy".
std::string dayText(int daysFromToday) {
    // Whole days are added to the current instant and the result is shown in local time, so 1 is
    // tomorrow's date.
    const auto day = std::chrono::system_clock::now() + std::chrono::hours(24 * daysFromToday);
    const std::time_t time = std::chrono::system_clock::to_time_t(day);
    std::tm local{};
    localtime_r(&time, &local);
    char text[16];
    std::strftime(text, sizeof text, "%d/%m/%Y", &local);
    return text;
}

}  // namespace

StandInCart::StandInCart(const SampleCatalogue& catalogue) : catalogue_(catalogue) {}

Json StandInCart::upload(const Json& document) {
    const auto* cart = platform::objectAt(document, "cart");
    const auto* items = cart ? platform::listOfObjectsAt(*cart, "Item") : nullptr;
    // An unreadable document leaves the earlier lines and failed items as they were.
    if (!items) return refusal("1001", "The cart could not be read.");

    std::vector<Line> lines;
    // Failed items are reset on each upload, so a reply lists only the items refused by that
    // upload.
    refused_ = Json::array();
    for (const auto& item : *items) {
        Line line{number(item, "ProductID"), number(item, "VariantProductID"), number(item, "Quantity"), {}, {}};
        if (const auto* children = platform::listOfObjectsAt(item, "ChildItem")) {
            for (const auto& child : *children) line.childVariants.push_back(number(child, "VariantProductID"));
        }
        // An unknown product or a non-positive quantity is reported under FailedItems and dropped.
        // Because of this, every kept line has a price and a catalogue entry.
        if (!unitPrice(line.productId) || line.quantity <= 0) {
            refused_.push_back({{"ProductId", line.productId}, {"VariantProductId", line.variantId},
                                {"description", "This product is not sold here."}});
            continue;
        }
        const auto known = platform::textAt(item, "CartReferenceKey").value_or("");
        const bool update = platform::textAt(item, "Status") == "U";
        // Status "U" keeps the key the client sent, or an empty key if it sent none. Any other
        // status gets a fresh key.
        line.key = update ? known : newKey();
        lines.push_back(std::move(line));
    }
    // The new lines replace the old ones only after the whole list is read. Lines left out of the
    // upload are removed from the cart.
    lines_ = std::move(lines);
    return cartReply();
}

Json StandInCart::cartReply() const {
    Json reply = success({{"Carts", cartObject()}});
    reply["FailedItems"] = refused_;
    return reply;
}

void StandInCart::setAddress(Json address) { address_ = std::move(address); }

Json StandInCart::shippingModesReply() const {
    if (lines_.empty()) return refusal("1016", "There is no cart.");
    Json cart = cartObject();
    // Standard delivery shows as selected unless store pickup was chosen, so it is the default
    // before any choice is made.
    cart["ShippingOptions"] = Json::array({
        {{"ShippingMode", "Standard delivery"}, {"ShippingModeId", kStandardDelivery}, {"SupplierId", "1"},
         {"isselected", shippingMode_ != kStorePickup}},
        {{"ShippingMode", "Store pickup"}, {"ShippingModeId", kStorePickup}, {"SupplierId", "1"},
         {"isselected", shippingMode_ == kStorePickup}},
    });
    return success({{"Carts", cart}});
}

Json StandInCart::chooseShippingMode(const std::string& modeId) {
    if (lines_.empty()) return refusal("1016", "There is no cart.");
    // Only the two known ids are accepted. A refused id leaves the earlier mode in place.
    if (modeId != kStandardDelivery && modeId != kStorePickup) return refusal("1001", "No such shipping mode.");
    shippingMode_ = modeId;
    Json cart = cartObject();
    cart["PaymentOptionsChannel"] = Json::array({
        {{"GatewayId", "7"}, {"PaymentType", 2}, {"Paymentoption", "CreditCard"}, {"GatewayTitle", "OCBC"}},
        {{"GatewayId", "9"}, {"PaymentType", 5}, {"Paymentoption", "Wallet"}, {"GatewayTitle", "PayLah"}},
    });
    return success({{"Carts", cart}});
}

Json StandInCart::deliverySlotsReply() const {
    Json slots = Json::array();
    const char* ranges[][2] = {{"09:00", "12:00"}, {"14:00", "17:00"}};
    // Ids run on across both days: tomorrow gets 401 and 402, the day after gets 403 and 404. No
    // cart is needed to list them.
    long id = 401;
    for (const auto& day : {dayText(1), dayText(2)}) {
        Json times = Json::array();
        for (const auto& range : ranges) {
            times.push_back({{"DeliverySlotID", id++},
                             {"DeliveryDate", day},
                             {"FormatedDate", day},
                             {"StartTime", range[0]},
                             {"EndTime", range[1]},
                             {"FormatedSlotRange", std::string(range[0]) + " - " + range[1]},
                             {"IsDisabled", false},
                             {"Status", true}});
        }
        slots.push_back({{"Day", day}, {"Slots", times}});
    }
    return success({{"DaySlots", slots}});
}

Json StandInCart::chooseDeliverySlot(const std::string& slotId, const std::string& date) {
    if (lines_.empty()) return refusal("1016", "There is no cart.");
    if (slotId.empty() || date.empty()) return refusal("1001", "Choose a delivery slot.");
    // The slot is not checked against the listed ones. placeOrder only looks at whether this text
    // is empty.
    deliverySlot_ = date + " slot " + slotId;
    return {{"messageCode", "1004"}, {"Message", "Delivery slot saved."}};
}

Json StandInCart::applyVoucher(const std::string& code) {
    if (lines_.empty()) return refusal("1016", "There is no cart.");
    // The code must match exactly. An unknown code leaves any voucher already applied in place.
    for (const auto& voucher : catalogue_.vouchers) {
        if (voucher.code == code) {
            voucher_ = voucher;
            return success({{"Carts", cartObject()}});
        }
    }
    return refusal("1001", "This voucher is not valid.");
}

Json StandInCart::placeOrder() {
    if (lines_.empty()) return refusal("1016", "There is no cart.");
    if (address_.empty() || deliverySlot_.empty()) {
        return refusal("1016", "Give an address and a delivery slot first.");
    }
    const long orderId = nextOrderId_++;
    // Totals are taken before the cart is cleared, because clearing it would bring them down to
    // zero.
    const auto sum = totals();
    orders_.push_back({{"OrderId", orderId},
                       {"OrderDate", dayText(0)},
                       {"Status", "Confirmed"},
                       {"TotalAmount", sum.order()},
                       {"VoucherCode", voucher_ ? voucher_->code : ""},
                       {"VoucherDiscount", sum.voucher},
                       {"ShipCity", platform::textAt(address_, "ShipCity").value_or("")},
                       {"ItemCount", static_cast<long>(lines_.size())}});
    // The address and shipping mode survive, so a following order needs only new lines and a new
    // slot.
    lines_.clear();
    refused_ = Json::array();
    voucher_.reset();
    deliverySlot_.clear();
    return success({{"OrderCreationResponse", {{"OrderID", orderId}}}});
}

Json StandInCart::orderHistoryReply() const {
    Json orders = Json::array();
    // Orders are listed newest first.
    for (auto order = orders_.rbegin(); order != orders_.rend(); ++order) orders.push_back(*order);
    return success({{"Orders", orders}});
}

Json StandInCart::cartObject() const {
    Json lines = Json::array();
    for (const auto& line : lines_) lines.push_back(lineObject(line));
    const auto sum = totals();
    Json cart = {
        {"MerchantId", "1001"},
        {"CartItems", lines},
        {"ProductCost", sum.products},
        {"ShippingCost", sum.shipping},
        {"VoucherDiscount", sum.voucher},
        {"OrderTotal", sum.order()},
        {"VoucherCode", voucher_ ? voucher_->code : ""},
    };
    // The address fields are merged into the top level of the cart. On a name clash they overwrite
    // the cart's own fields.
    for (const auto& [name, value] : address_.items()) cart[name] = value;
    return cart;
}

Json StandInCart::lineObject(const Line& line) const {
    const bool bundle = line.productId == catalogue_.bundle.id;
    const double price = unitPrice(line.productId).value_or(0);
    Json object = {
        {"ProductId", line.productId},
        {"VariantProductId", line.variantId},
        {"description", title(line.productId)},
        {"Quantity", line.quantity},
        {"MRP", bundle ? catalogue_.bundle.mrp : catalogue_.product(line.productId)->mrp},
        {"WebPrice", price},
        {"CartReferenceKey", line.key},
    };
    if (bundle) {
        Json children = Json::array();
        // Only bundle lines list their child variants. Child variants sent with other products are
        // kept but never shown.
        for (const long variant : line.childVariants) children.push_back({{"VariantProductId", variant}});
        object["BundleCartItems"] = children;
    }
    return object;
}

StandInCart::Totals StandInCart::totals() const {
    Totals sum;
    for (const auto& line : lines_) sum.products += unitPrice(line.productId).value_or(0) * static_cast<double>(line.quantity);
    const bool delivered = shippingMode_ != kStorePickup;
    // The voucher amount is recorded separately and is not subtracted from the product or shipping
    // costs here.
    sum.shipping = delivered && sum.products < kFreeDeliveryFrom && !lines_.empty() ? kDeliveryCharge : 0;
    sum.voucher = voucher_ ? voucher_->amount : 0;
    return sum;
}

std::optional<double> StandInCart::unitPrice(long productId) const {
    // The bundle's id is checked before the product list, so the bundle's own price always wins.
    if (productId == catalogue_.bundle.id) return catalogue_.bundle.price;
    const auto* product = catalogue_.product(productId);
    if (!product) return std::nullopt;
    return product->price;
}

std::string StandInCart::title(long productId) const {
    if (productId == catalogue_.bundle.id) return catalogue_.bundle.title;
    const auto* product = catalogue_.product(productId);
    return product ? product->title : std::string();
}

std::string StandInCart::newKey() {
    char key[40];
    // The counter fills the last twelve digits with zero padding, so counter 3 ends the key in
    // "000000000003" and each key stays distinct.
    std::snprintf(key, sizeof key, "6f1c2a40-0000-4000-8000-%012ld", nextKey_++);
    return key;
}

}  // namespace vantorell::examples
