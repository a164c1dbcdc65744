/*
 * Sends the cart service's requests to the developer API and turns the replies into values for the
 * host. Each public method builds an HttpRequest with developerRequest, sets its form parameters
 * or a JSON document, and hands it to doGetSOAPResponse with a completion that calls one of the
 * two callbacks. Bodies are laid out with DocumentText, which writes every value as an escaped
 * JSON string literal. If any value is not UTF-8, the document comes back as nullopt and the
 * method fails through failWithoutSending before anything is sent. Cart replies go through
 * cartReplyCompletion: login date refreshed, reply mapped with a CartReplyMapping reading, device
 * cart changed through data_layer, then success. The static map*Reply, *Document and
 * deliveryDateText functions hold the parsing and layout.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Cart.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CartReplyMapping.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/MappedReplyCompletion.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Clock.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

namespace {

/// The server key of a line that the server does not know yet.
/// Never destroyed: a reply that arrives while the host exits may still read it.
const std::string& nilCartReferenceKey = *new std::string("00000000-0000-0000-0000-000000000000");

/// A JSON document laid out piece by piece: fixed pieces as they are, values as JSON string
/// literals, so that no value can end its string early. A value that is not UTF-8 spoils it.
class DocumentText {
public:
    // Appends the text unchecked, so it must only ever be fixed JSON syntax or a member name,
    // never data.
    DocumentText& piece(std::string_view text) {
        text_ += text;
        return *this;
    }
    // Once one value fails, valid_ stays false. Later pieces and values are still appended but
    // finish() discards them all.
    DocumentText& value(std::string_view text) {
        if (auto literal = BaseBL::jsonText(text)) {
            text_ += *literal;
        } else {
            valid_ = false;
        }
        return *this;
    }
    // Callable only on an rvalue (std::move(document).finish()), because the built text is moved
    // out rather than copied.
    std::optional<std::string> finish() && {
        if (!valid_) return std::nullopt;
        return std::move(text_);
    }

private:
    std::string text_;
    bool valid_ = true;
};

/// What the cart line operations say of a null product.
constexpr std::string_view kNullProduct = "the product is null";

/// What is wrong with a delivery slot's date. A date is no secret, and the text the host passed
/// is what tells it which field it took; escapes keep a control character or a byte that is not
/// UTF-8 from spoiling the line.
std::string notADeliveryDate(std::string_view slotDate) {
    std::string what = "the date ";
    // Dumps with error_handler_t::replace and ensure_ascii off, so bytes that are not UTF-8 are
    // replaced instead of throwing while building the error text.
    what += Json(std::string(slotDate)).dump(-1, ' ', false, Json::error_handler_t::replace);
    what += " is not a day written dd/MM/yyyy (a slot's DeliveryDate)";
    return what;
}

/// A line the server already knows is sent as an update with its key; any other as an addition.
void appendStatus(DocumentText& document, const CartItemBO& line) {
    // A line keyed with the nil key counts as unknown. A line that removeSelectedCartItems stamped
    // with that key is therefore still sent as an addition "A".
    const bool known = !line.CartReferenceKey.empty() && line.CartReferenceKey != nilCartReferenceKey;
    document.piece(known ? ",\"Status\":\"U\",\"CartReferenceKey\":" : ",\"Status\":\"A\",\"CartReferenceKey\":")
        .value(known ? line.CartReferenceKey : nilCartReferenceKey);
}

// Quantity goes out as a JSON string of the count, not a number, and the store id as LocationID.
// The object is left open after the status so callers can add ChildItem and close it.
void appendLineStart(DocumentText& document, const CartItemBO& line, const std::string& storeId) {
    document.piece("{\"ProductID\":")
        .value(line.ProductId)
        .piece(",\"VariantProductID\":")
        .value(line.variantProductId)
        .piece(",\"Quantity\":")
        .value(platform::formatInteger(line.cartCount))
        .piece(",\"LocationID\":")
        .value(storeId);
    appendStatus(document, line);
}

void appendPickup(DocumentText& document, const Cart::PickupContact& pickup) {
    const std::string firstName = BaseBL::convertSpecialCharactersFromStringForAddress(pickup.firstName);
    const std::string lastName = BaseBL::convertSpecialCharactersFromStringForAddress(pickup.lastName);
    // The pickup flag is sent as the text "True", not a JSON boolean.
    const std::string pickupStore = "True";
    // The same names, e-mail and mobile go out twice, under Pickup* and AlternatePickup*. The
    // names first pass through the address character conversion.
    const std::array<std::pair<const char*, const std::string*>, 12> members = {{
        {"ShipCity", &pickup.cityId},
        {"ShipCountry", &pickup.countryCode},
        {"ShipState", &pickup.stateName},
        {"IsPickupStore", &pickupStore},
        {"PickupFirstName", &firstName},
        {"PickupEmail", &pickup.email},
        {"PickupLastName", &lastName},
        {"PickupMobile", &pickup.mobile},
        {"AlternatePickupFirstName", &firstName},
        {"AlternatePickupEmail", &pickup.email},
        {"AlternatePickupLastName", &lastName},
        {"AlternatePickupMobile", &pickup.mobile},
    }};
    for (const auto& [name, value] : members) {
        // Each member ends in a comma, so the "Item" member that cartUploadDocument writes next
        // follows without a separator of its own.
        document.piece("\"").piece(name).piece("\":").value(*value).piece(",");
    }
}

/// The upload takes plain lines (a plain line's parentId is its productid) and bundles; a line
/// whose parentId is empty is neither, so it stays on the device unsent. The host only learns
/// of it here, as the server's cart then lacks the product.
void warnOfLinesLeftOut(CoreDataAccessLayer& store) {
    // Counts lines with an empty parentId and a non-empty ProductId that are not bundles ("B"). It
    // only logs; the upload itself is not changed.
    const auto lines = store.getAllCartItems();
    const auto leftOut = std::count_if(lines.begin(), lines.end(), [](const Ref<CartItemBO>& line) {
        return line->parentId.empty() && !line->ProductId.empty() && line->productType != "B";
    });
    if (leftOut == 0) return;
    platform::Log::warning("addCartProductsToServer leaves out " + std::to_string(leftOut) +
                           " device-cart line(s) with an empty parentId (a plain line's parentId is its productid)");
}

/// What the upload sends, or nullopt when the device cart could not be read: a cart read in part
/// (or not at all) must never go out as if it were the customer's whole cart.
std::optional<Cart::CartUpload> readCartUpload(CoreDataAccessLayer& store, bool isIndiaServer, bool isPickUp,
                                               const std::string& currencyCode, const std::string& stateName) {
    Cart::CartUpload upload;
    // No stored store id or pickup contact: the server answers for the empty text.
    upload.storeId = VantorellUserDefaults::getStoreId().value_or("");
    if (isPickUp) {
        // Aggregate order of PickupContact: city id, country code, state name, first name, e-mail,
        // last name, mobile.
        upload.pickup = Cart::PickupContact{
            VantorellUserDefaults::getcityId(),      VantorellUserDefaults::getCountryCode(),
            stateName,                               VantorellUserDefaults::getuserFirstName().value_or(""),
            VantorellUserDefaults::getUserEMail(),   VantorellUserDefaults::getuserLastName(),
            VantorellUserDefaults::getUserMobile(),
        };
    }
    // Left unset for the India server, so cartUploadDocument writes no CurrencyCode member.
    if (!isIndiaServer) upload.currencyCode = currencyCode;
    // One read of the device cart: a bundle removed by a reply at the same moment must not go
    // out without its items.
    auto lines = store.getCartUploadLines();
    // A failed read stops the upload here; the caller then fails without sending.
    if (!lines) return std::nullopt;
    upload.productLines = std::move(lines->productLines);
    // The warning reads the cart again on its own, after the upload lines were taken; it affects
    // only the log.
    warnOfLinesLeftOut(store);
    // Each bundle becomes a pair of the bundle line and its items, moved out of the read result.
    for (auto& [bundle, items] : lines->bundles) upload.bundleLines.push_back({std::move(bundle), std::move(items)});
    return upload;
}

// The URL is DEVELOPER_API followed by the path as given. Callers pass user values through
// pathSegment themselves and set params after this returns.
std::shared_ptr<HttpRequest> developerRequest(ParsingConstant tag, const std::string& method, const std::string& path) {
    const auto& session = FrameworkSession::sharedQZSession();
    auto request = std::make_shared<HttpRequest>();
    request->tag = rawValue(tag);
    request->MethodNamee = method;
    request->_serviceURL = session.DEVELOPER_API() + path;
    return request;
}

// Set to now whenever a reply arrives, even one that then maps to a failure.
void refreshLoginDate() { VantorellUserDefaults::setLoginDate(platform::Clock::now()); }

/// What a cart reply changes in the device cart before the host hears of it.
using DeviceCartEffect = std::function<void(const CartBO&)>;

/// The server's lines written into the device cart and its refused lines removed, as one change.
DeviceCartEffect takeServerCart(CoreDataAccessLayer* store) {
    // The server's lines and the refused lines are applied in one reconcileCartWithServer call.
    return [store](const CartBO& cart) { store->reconcileCartWithServer(cart.arrCartItem, cart.arrFailedProducts); };
}

/// Only the refused lines removed; the server's lines stay out of the device cart.
DeviceCartEffect dropRefusedLines(CoreDataAccessLayer* store) {
    return [store](const CartBO& cart) { store->removeFailedCartItemsInLocalDBFromServer(cart.arrFailedProducts); };
}

/// The completion of a request that the server answers with its cart: the login date, the
/// reply read as `reading` says, the device-cart effect, then exactly one callback.
HttpRequest::Completion cartReplyCompletion(const CartReplyMapping::Reading& reading, DeviceCartEffect effect,
                                            Callback<Ref<CartBO>> successMessage,
                                            Callback<std::string> failureMessage) {
    // reading is captured by reference, so the object passed must outlive the reply. Each caller
    // passes a CartReplyMapping member by name.
    return [&reading, effect = std::move(effect), successMessage = std::move(successMessage),
            failureMessage = std::move(failureMessage)](bool ok, const std::optional<Json>& reply) {
        // A transport failure or a reply that is not JSON gives SERVER_ERROR without refreshing
        // the login date or touching the device cart.
        if (!ok || !reply) return failureMessage(BaseBL::SERVER_ERROR);
        refreshLoginDate();
        auto outcome = CartReplyMapping::mapCartReply(*reply, reading);
        // A reply that maps to a failure has refreshed the login date but leaves the device cart
        // as it was.
        if (const auto* failure = std::get_if<std::string>(&outcome)) return failureMessage(*failure);
        auto& cart = std::get<Ref<CartBO>>(outcome);
        // Before the host hears of it, so that the device cart it then reads is up to date.
        effect(*cart);
        successMessage(std::move(cart));
    };
}

/// Stores the OTP token (or code) a reply gives for the requests that send it; false, with the
/// stored one left as it is and a logged Warning, when the settings would refuse it (a reply must
/// not make the settings file, rewritten whole at every change, as large as it likes) or when it
/// holds a control character, which no header that sends it could carry.
bool keepOTPToken(const std::string& token) {
    // The storability check comes first, so a token that is both too large and holds a control
    // character logs the storage refusal.
    if (const auto refusal = VantorellUserDefaults::whyTextNotStorableFromReply(token)) {
        platform::Log::warning("The OTP token was not kept: it cannot be stored, " + *refusal);
        return false;
    }
    if (platform::holdsControlCharacter(token)) {
        platform::Log::warning("The OTP token was not kept: it holds a control character");
        return false;
    }
    VantorellUserDefaults::setOTPToken(token);
    return true;
}

/// The completion of the voucher requests: the cart's totals, nothing stored.
HttpRequest::Completion voucherCompletion(Callback<std::vector<std::string>> successMessage,
                                          Callback<std::string> failureMessage) {
    // The voucher replies leave the login date as it is (LoginDate::kept), unlike the slot and
    // shipping requests, which refresh it.
    return mappedReplyCompletion(&Cart::mapVoucherReply, LoginDate::kept, std::move(successMessage),
                                 std::move(failureMessage));
}

}  // namespace

// ---- OTP ------------------------------------------------------------------------------------

void Cart::sendRequestForOTP(const std::string& mobileNum, const std::string& /*countryCode*/,
                             Callback<std::string> successMessage, Callback<std::string> failureMessage) {
    const std::string merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    // Nullopt when the merchant id or the mobile number is not UTF-8; nothing is sent then.
    const auto document = otpRequestDocument(merchantId, mobileNum);
    if (!document) {
        return failWithoutSending("sendRequestForOTP", "the mobile number or MERCHANT_ID is not UTF-8 text",
                                  std::move(failureMessage));
    }

    auto request = developerRequest(ParsingConstant::sendOTP, "POST", "/carts/SendOTP/" + merchantId);
    request->params = {
        {"InputFormat", std::string("application/xml")},
        {"MerchantId", merchantId},
        // Form-encoded member by member by the document itself.
        {"InputData", *document},
    };
    request->doGetSOAPResponse([successMessage = std::move(successMessage), failureMessage = std::move(failureMessage)](
                                   bool ok, const std::optional<Json>& reply) {
        // A reply arriving does not refresh the login date here, unlike the cart requests.
        if (!ok || !reply) return failureMessage(SERVER_ERROR);
        auto outcome = mapOTPReply(*reply);
        if (const auto* failure = std::get_if<std::string>(&outcome)) return failureMessage(*failure);
        auto& granted = std::get<OtpGranted>(outcome);
        // Not success: the host would hold a token that the requests which send it do not send.
        if (granted.isToken && !keepOTPToken(granted.value)) return failureMessage(SERVER_ERROR);
        successMessage(std::move(granted.value));
    });
}

// The document is JSON; finish() gives nullopt if any of the three values is not UTF-8.
std::optional<std::string> Cart::otpRequestDocument(std::string_view merchantId, std::string_view mobileNum) {
    DocumentText document;
    // The number stands twice: as the user name it is looked up among the accounts and keeps a
    // credential's bytes; as the mobile number it is data.
    document.piece("{\"customer\":{\"merchantId\":")
        .value(formValue(merchantId))
        .piece(",\"UserName\":")
        .value(credentialValue(mobileNum))
        .piece(",\"MobileNo\":")
        .value(formValue(mobileNum))
        .piece("}}");
    return std::move(document).finish();
}

Cart::OtpOutcome Cart::mapOTPReply(const Json& reply) {
    // messageCode must be text; a numeric code falls straight to SERVER_ERROR.
    const auto code = platform::textAt(reply, "messageCode");
    if (!code) return SERVER_ERROR;
    const auto value = platform::parseInteger<std::int64_t>(*code);
    // For 1004, OTPToken is taken before OTPCode. A 1004 with neither, any other code, or a code
    // that does not parse falls through to messageOrServerError.
    if (value == 1004) {
        if (auto token = platform::textAt(reply, "OTPToken")) return OtpGranted{std::move(*token), true};
        if (auto otpCode = platform::textAt(reply, "OTPCode")) return OtpGranted{std::move(*otpCode), true};
    } else if (value == 1027) {
        if (auto message = platform::textAt(reply, "Message")) return OtpGranted{std::move(*message), false};
    }
    return messageOrServerError(reply);
}

// ---- Delivery slots ----------------------------------------------------------------------------

void Cart::setDeliverySlot(const std::string& slotID, const std::string& SlotDate, Callback<std::string> successMessage,
                           Callback<std::string> failureMessage) {
    // The date is checked before anything else. An unreadable date fails without sending, and the
    // error quotes the text that was passed.
    const auto deliveryDate = deliveryDateText(SlotDate);
    if (!deliveryDate) {
        return failWithoutSending("setDeliverySlot", notADeliveryDate(SlotDate), std::move(failureMessage));
    }

    const std::string merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    auto request = developerRequest(ParsingConstant::setDelevitySlot, "POST", "/carts/SetDeliverySlot/" + merchantId);
    request->params = {
        {"InputFormat", std::string("application/json")},
        {"MerchantId", merchantId},
        {"deliverydate", *deliveryDate},
        {"deliveryslotid", formValue(slotID)},
    };
    request->doGetSOAPResponse([successMessage = std::move(successMessage), failureMessage = std::move(failureMessage)](
                                   bool ok, const std::optional<Json>& reply) {
        if (!ok || !reply) return failureMessage(SERVER_ERROR);
        // Refreshed for any reply that arrives, accepted or not.
        refreshLoginDate();
        auto choice = mapSetDeliverySlotReply(*reply);
        // The server's message goes to success on code 1004 and to failure otherwise.
        if (choice.accepted) return successMessage(std::move(choice.message));
        failureMessage(std::move(choice.message));
    });
}

std::optional<std::string> Cart::deliveryDateText(std::string_view slotDate) {
    const auto parts = platform::split(slotDate, "/");
    // Exactly three parts separated by "/" are needed.
    if (parts.size() != 3) return std::nullopt;
    const auto allDigits = [](const std::string& text, std::size_t minimum, std::size_t maximum) {
        if (text.size() < minimum || text.size() > maximum) return false;
        for (const char c : text) {
            if (c < '0' || c > '9') return false;
        }
        return true;
    };
    // Day and month take one or two ASCII digits and the year exactly four. The parses below
    // therefore always succeed, which is why they are dereferenced unchecked.
    if (!allDigits(parts[0], 1, 2) || !allDigits(parts[1], 1, 2) || !allDigits(parts[2], 4, 4)) return std::nullopt;
    const int day = *platform::parseInteger<std::int32_t>(parts[0]);
    const int month = *platform::parseInteger<std::int32_t>(parts[1]);
    const int year = *platform::parseInteger<std::int32_t>(parts[2]);
    // Gregorian rule: every fourth year, except centuries not divisible by 400.
    const bool leapYear = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr std::array<int, 12> monthLengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Catches year 0000, month 0 or 13 and above, and day 0.
    if (year < 1 || month < 1 || month > 12 || day < 1) return std::nullopt;
    // For month 2 in a leap year: 28 + 1 = 29, so day 29 passes and day 30 does not. For month 4
    // the limit is 30, so day 31 is refused.
    const int lastDay = monthLengths[static_cast<std::size_t>(month - 1)] + (month == 2 && leapYear ? 1 : 0);
    if (day > lastDay) return std::nullopt;
    const auto twoDigits = [](int number) {
        std::string text(number < 10 ? "0" : "");
        return text += platform::formatInteger(number);
    };
    // The output is month-day-year, zero-padded. Day 5 of month 7 gives "07-05-" followed by the
    // year's four digits as typed.
    return twoDigits(month) + "-" + twoDigits(day) + "-" + parts[2];
}

Cart::SlotChoice Cart::mapSetDeliverySlotReply(const Json& reply) {
    const auto code = platform::textAt(reply, "messageCode");
    auto message = platform::textAt(reply, "Message");
    // A missing or non-text code or message gives not accepted with SERVER_ERROR.
    if (!code || !message) return {false, SERVER_ERROR};
    // The server's message goes to the host as it is, even when empty.
    return {platform::parseInteger<std::int64_t>(*code) == 1004, std::move(*message)};
}

void Cart::getAvaliableShipingSlots(Callback<std::vector<Ref<DaySlotBO>>> successMessage,
                                    Callback<std::string> failureMessage) {
    const std::string merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    auto request = developerRequest(ParsingConstant::GetDeliverySlot, "GET", "/carts/DeliverySlots/" + merchantId);
    // The slot list reply refreshes the login date before mapping.
    request->doGetSOAPResponse(mappedReplyCompletion(&mapDeliverySlotsReply, LoginDate::refreshed,
                                                     std::move(successMessage), std::move(failureMessage)));
}

namespace {

Ref<TimeSlotsBO> mapTimeSlot(const Json& slot) {
    auto record = std::make_shared<TimeSlotsBO>();
    // Each helper sets its field only when the key holds the kind it reads; otherwise the record's
    // default stays.
    const auto text = [&](std::string_view key, std::string& field) {
        if (auto value = platform::textAt(slot, key)) field = std::move(*value);
    };
    const auto whole = [&](std::string_view key, std::string& field) {
        if (auto value = platform::wholeTextAt(slot, key)) field = std::move(*value);
    };
    const auto flag = [&](std::string_view key, bool& field) {
        if (auto value = platform::boolAt(slot, key)) field = *value;
    };
    text("FormatedSlotRange", record->FormatedSlotRange);
    text("FormatedDate", record->FormatedDate);
    flag("IsDisabled", record->IsDisabled);
    text("DeliveryDate", record->DeliveryDate);
    text("DeliverySlotDate", record->DeliverySlotDate);
    // The id and the three counts are read with wholeTextAt, the names and times with textAt.
    whole("DeliverySlotID", record->DeliverySlotID);
    text("MerchantID", record->MerchantID);
    text("StartTime", record->StartTime);
    text("EndTime", record->EndTime);
    whole("LeadTime", record->LeadTime);
    whole("Intervel", record->Intervel);
    whole("MaxOrders", record->MaxOrders);
    flag("Status", record->Status);
    return record;
}

}  // namespace

Cart::DaySlotsOutcome Cart::mapDeliverySlotsReply(const Json& reply) {
    // An envelope failure wins before DaySlots is looked at.
    if (auto failure = CartReplyMapping::envelopeFailure(reply)) return std::move(*failure);
    const auto* days = platform::listOfObjectsAt(reply, "DaySlots");
    // DaySlots must be a list of objects; anything else goes to messageOrServerError.
    if (!days) return messageOrServerError(reply);
    std::vector<Ref<DaySlotBO>> records;
    for (const auto& day : *days) {
        auto record = std::make_shared<DaySlotBO>();
        // A day without a text "Day" is kept, with its slots, and an empty name.
        record->Day = platform::textAt(day, "Day").value_or("");
        // A day whose Slots is missing or not a list of objects is kept with no slots.
        if (const auto* slots = platform::listOfObjectsAt(day, "Slots")) {
            for (const auto& slot : *slots) record->arrTimeSlots.push_back(mapTimeSlot(slot));
        }
        records.push_back(std::move(record));
    }
    return records;
}

// ---- Vouchers --------------------------------------------------------------------------------

void Cart::removeVocherService(const std::string& voucherText, Callback<std::vector<std::string>> successMessage,
                               Callback<std::string> failureMessage) {
    const std::string merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    // pathSegment keeps the voucher text inside its own segment of the path.
    auto request = developerRequest(ParsingConstant::removeVochar, "GET",
                                    "/carts/RemoveVoucher/" + merchantId + "/" + pathSegment(voucherText));
    request->doGetSOAPResponse(voucherCompletion(std::move(successMessage), std::move(failureMessage)));
}

Cart::VoucherTotalsOutcome Cart::mapVoucherReply(const Json& reply) {
    if (auto failure = CartReplyMapping::envelopeFailure(reply)) return std::move(*failure);
    const auto* cart = platform::objectAt(reply, "Carts");
    if (!cart) return messageOrServerError(reply);
    std::vector<std::string> totals;
    // The totals come in this fixed order, each prefixed "S$". A missing or unreadable amount is
    // skipped, so later totals move up. Without ShippingCost there are three entries and
    // VoucherDiscount sits at index 1.
    for (const char* key : {"ProductCost", "ShippingCost", "VoucherDiscount", "OrderTotal"}) {
        if (const auto* value = platform::member(*cart, key)) {
            if (auto amount = CartReplyMapping::amountText(*value)) totals.push_back("S$" + *amount);
        }
    }
    return totals;
}

// ---- Cart upload -----------------------------------------------------------------------------

void Cart::addCartProductsToServer(const std::vector<Ref<CartItemBO>>& /*arrProduct*/, bool isIndiaServer,
                                   bool isPickUp, const std::string& currencyCode, const std::string& stateName,
                                   Callback<Ref<CartBO>> successMessage, Callback<std::string> failureMessage) {
    // The lines come from the device cart through data_layer, not from arrProduct.
    const auto upload = readCartUpload(*data_layer, isIndiaServer, isPickUp, currencyCode, stateName);
    if (!upload) {
        return failWithoutSending("addCartProductsToServer", "the device cart could not be read",
                                  std::move(failureMessage));
    }
    // Nullopt when any line, the store id, the currency code or the pickup contact is not UTF-8.
    const auto document = cartUploadDocument(*upload);
    if (!document) {
        return failWithoutSending("addCartProductsToServer",
                                  "a value of the upload (a device-cart line, the store id, the currency code or the "
                                  "pickup contact) is not UTF-8 text",
                                  std::move(failureMessage));
    }

    const std::string merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    auto request = developerRequest(ParsingConstant::addToCart, "POST", "/carts/AddCartItems/" + merchantId);
    request->params = {
        {"InputFormat", std::string("application/json")},
        {"MerchantId", merchantId},
        {"InputData", formValue(*document)},
    };
    // The server's lines replace the device's through takeServerCart before the host is called.
    request->doGetSOAPResponse(cartReplyCompletion(CartReplyMapping::cartUpload, takeServerCart(data_layer),
                                                   std::move(successMessage), std::move(failureMessage)));
}

// The layout is {"cart":{[pickup members]"Item":[plain lines, then
// bundles][,"CurrencyCode":...]}}. A plain line carries an empty ChildItem list.
std::optional<std::string> Cart::cartUploadDocument(const CartUpload& upload) {
    DocumentText document;
    document.piece("{\"cart\":{");
    if (upload.pickup) appendPickup(document, *upload.pickup);
    document.piece("\"Item\":[");
    bool first = true;
    // Puts a comma before every entry but the first, across both loops, so plain lines and bundles
    // form one list.
    const auto separate = [&] {
        if (!first) document.piece(",");
        first = false;
    };
    for (const auto& line : upload.productLines) {
        separate();
        appendLineStart(document, *line, upload.storeId);
        document.piece(",\"ChildItem\":[]}");
    }
    for (const auto& [bundle, items] : upload.bundleLines) {
        separate();
        appendLineStart(document, *bundle, upload.storeId);
        document.piece(",\"ChildItem\":[");
        // Each item goes in the bundle's quantity: the server counts bundles, not items.
        const std::string quantity = platform::formatInteger(bundle->cartCount);
        for (std::size_t index = 0; index < items.size(); ++index) {
            if (index > 0) document.piece(",");
            document.piece("{\"ProductID\":")
                .value(items[index]->ProductId)
                .piece(",\"VariantProductID\":")
                .value(items[index]->variantProductId)
                .piece(",\"Quantity\":")
                .value(quantity)
                .piece(",\"Portion\":\"W\",\"GroupID\":\"0\"}");
        }
        document.piece("]}");
    }
    document.piece("]");
    if (upload.currencyCode) document.piece(",\"CurrencyCode\":").value(*upload.currencyCode);
    document.piece("}}");
    return std::move(document).finish();
}

// ---- Cart line operations ----------------------------------------------------------------------

void Cart::updateItemFromCartWith(Ref<CartItemBO> product, Callback<Ref<CartBO>> successMessage,
                                  Callback<std::string> failureMessage) {
    // A null product fails before any request is built.
    if (!product) return failWithoutSending("updateItemFromCartWith", kNullProduct, std::move(failureMessage));
    const std::string merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    // The path is /carts/Update/{merchant}/{key}/{count}.
    auto request = developerRequest(ParsingConstant::updateCart, "GET",
                                    "/carts/Update/" + merchantId + "/" + pathSegment(product->CartReferenceKey) + "/" +
                                        platform::formatInteger(product->cartCount));
    request->doGetSOAPResponse(cartReplyCompletion(CartReplyMapping::lineChange, takeServerCart(data_layer),
                                                   std::move(successMessage), std::move(failureMessage)));
}

void Cart::removeItemFromCartWith(Ref<CartItemBO> product, Callback<Ref<CartBO>> successMessage,
                                  Callback<std::string> failureMessage) {
    if (!product) return failWithoutSending("removeItemFromCartWith", kNullProduct, std::move(failureMessage));
    const std::string merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    auto request = developerRequest(ParsingConstant::cartOperation, "GET",
                                    "/carts/Remove/" + merchantId + "/" + pathSegment(product->CartReferenceKey) + "/" +
                                        platform::formatInteger(product->cartCount));
    // The product is captured so it stays alive until the reply and can be matched in the device
    // cart.
    request->doGetSOAPResponse([store = data_layer, product = std::move(product),
                                successMessage = std::move(successMessage), failureMessage = std::move(failureMessage)](
                                   bool ok, const std::optional<Json>& reply) {
        if (!ok || !reply) return failureMessage(SERVER_ERROR);
        refreshLoginDate();
        auto outcome = CartReplyMapping::mapCartReply(*reply, CartReplyMapping::lineChange);
        if (const auto* failure = std::get_if<std::string>(&outcome)) return failureMessage(*failure);
        auto& cart = std::get<Ref<CartBO>>(outcome);
        // The reply's lines are not the device's: the host gets the lines the device cart keeps.
        cart->arrCartItem.clear();
        if (const auto serverLines = CartReplyMapping::serverLineCount(*reply)) {
            // The device cart removes the product in light of the server's line count and refused
            // products, and returns the lines it keeps.
            cart->arrCartItem = store->removeLineRemovedOnServer(*product, *serverLines, cart->arrFailedProducts);
        }
        successMessage(std::move(cart));
    });
}

void Cart::removeSelectedCartItems(const std::vector<Ref<CartItemBO>>& arrProduct, const std::string& currencyCode,
                                   bool isIndiaServer, Callback<Ref<CartBO>> successMessage,
                                   Callback<std::string> failureMessage) {
    // One null entry rejects the whole list before anything is built.
    if (std::find(arrProduct.begin(), arrProduct.end(), nullptr) != arrProduct.end()) {
        return failWithoutSending("removeSelectedCartItems", "a line of the list is null", std::move(failureMessage));
    }
    // The India server gets no currency code; a missing store id is sent as empty text.
    const auto document = removeSelectedDocument(arrProduct, VantorellUserDefaults::getStoreId().value_or(""),
                                                 isIndiaServer ? std::nullopt : std::optional<std::string>(currencyCode));
    if (!document) {
        return failWithoutSending("removeSelectedCartItems",
                                  "a value of the request (a line's ids or key, the store id or the currency code) is "
                                  "not UTF-8 text",
                                  std::move(failureMessage));
    }

    const std::string merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    auto request = developerRequest(ParsingConstant::addToCart, "POST", "/carts/AddCartItems/" + merchantId);
    request->params = {
        {"InputFormat", std::string("application/json")},
        {"MerchantId", merchantId},
        {"InputData", formValue(*document)},
    };
    // The caller's lines learn that the server knows them by the nil GUID until it keys them, and
    // only from a request that goes out. Written before the hand-over, which always sends, so that
    // the write is done before any reply handler can run.
    for (const auto& line : arrProduct) {
        // Only empty keys are replaced; a line that already has a key keeps it.
        if (line->CartReferenceKey.empty()) line->CartReferenceKey = nilCartReferenceKey;
    }
    // sharedCart reading: the device cart keeps its lines and loses only the refused ones.
    request->doGetSOAPResponse(cartReplyCompletion(CartReplyMapping::sharedCart, dropRefusedLines(data_layer),
                                                   std::move(successMessage), std::move(failureMessage)));
}

// Each line goes out with status "D" and LocationCode (not the upload's LocationID). An empty key
// is sent as the nil key without changing the line itself.
std::optional<std::string> Cart::removeSelectedDocument(const std::vector<Ref<CartItemBO>>& lines,
                                                        const std::string& storeId,
                                                        const std::optional<std::string>& currencyCode) {
    DocumentText document;
    document.piece("{\"cart\":{\"Item\":[");
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const CartItemBO& line = *lines[index];
        if (index > 0) document.piece(",");
        document.piece("{\"ProductID\":")
            .value(line.ProductId)
            .piece(",\"VariantProductID\":")
            .value(line.variantProductId)
            .piece(",\"Quantity\":")
            .value(platform::formatInteger(line.cartCount))
            .piece(",\"LocationCode\":")
            .value(storeId)
            .piece(",\"Status\":\"D\",\"CartReferenceKey\":")
            .value(line.CartReferenceKey.empty() ? nilCartReferenceKey : line.CartReferenceKey)
            .piece("}");
    }
    document.piece("]");
    if (currencyCode) document.piece(",\"CurrencyCode\":").value(*currencyCode);
    document.piece("}}");
    return std::move(document).finish();
}

void Cart::updateCartAddressWithObject(Ref<ShipingAddressBO> bo, Callback<Ref<CartBO>> successMessage,
                                       Callback<std::string> failureMessage) {
    // A null address fails before any request is built.
    if (!bo) return failWithoutSending("updateCartAddressWithObject", "the address is null", std::move(failureMessage));
    // "BillEmail" has always carried the stored mobile number, and servers read it so.
    const auto document = cartAddressDocument(*bo, VantorellUserDefaults::getUserMobile());
    if (!document) {
        return failWithoutSending("updateCartAddressWithObject",
                                  "a value of the address or the stored mobile number is not UTF-8 text",
                                  std::move(failureMessage));
    }

    const std::string merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    auto request = developerRequest(ParsingConstant::updateAdderss, "POST", "/carts/UpdateAddress/" + merchantId);
    request->params = {
        {"InputFormat", std::string("application/json")},
        {"MerchantId", merchantId},
        {"InputData", formValue(*document)},
    };
    request->doGetSOAPResponse(cartReplyCompletion(CartReplyMapping::sharedCart, dropRefusedLines(data_layer),
                                                   std::move(successMessage), std::move(failureMessage)));
}

std::optional<std::string> Cart::cartAddressDocument(const ShipingAddressBO& bo, const std::string& billEmail) {
    // Names and address lines pass through the address character conversion; the other members go
    // out as stored.
    const std::string firstName = convertSpecialCharactersFromStringForAddress(bo.firstname);
    const std::string lastName = convertSpecialCharactersFromStringForAddress(bo.lastname);
    const std::string address1 = convertSpecialCharactersFromStringForAddress(bo.address1);
    const std::string address2 = convertSpecialCharactersFromStringForAddress(bo.address2);
    // OtherCity is always sent empty.
    const std::string otherCity;
    DocumentText document;
    document.piece("{\"Cart\":{");
    // The billing and the shipping block are the one address; only the telephones and the
    // e-mail are their own.
    const auto appendBlock = [&](std::string_view prefix, const std::string& telephoneCode,
                                 const std::string& telephone, const std::string& mobileCode,
                                 const std::string& email) {
        // Country and CountryCode both carry countrycode, and City carries cityId.
        const std::array<std::pair<const char*, const std::string*>, 15> members = {{
            {"FirstName", &firstName},
            {"LastName", &lastName},
            {"Address1", &address1},
            {"Address2", &address2},
            {"Country", &bo.countrycode},
            {"CountryCode", &bo.countrycode},
            {"State", &bo.state},
            {"City", &bo.cityId},
            {"OtherCity", &otherCity},
            {"TelephoneCode", &telephoneCode},
            {"Telephone", &telephone},
            {"MobileCode", &mobileCode},
            {"Mobile", &bo.phoneno},
            {"Zip", &bo.pin},
            {"Email", &email},
        }};
        for (const auto& [name, value] : members) {
            // Each member ends in a comma, so the closing IsShippingAddressDifferent member
            // follows directly.
            document.piece("\"").piece(prefix).piece(name).piece("\": ").value(*value).piece(",");
        }
    };
    // The Bill block takes the e-mail the caller passes (the stored mobile number); the Ship block
    // takes bo.shipEmail.
    appendBlock("Bill", bo.billTelephoneCode, bo.billTelephone, bo.billMobileCode, billEmail);
    appendBlock("Ship", bo.shipTelephoneCode, bo.shipTelephone, bo.shipMobileCode, bo.shipEmail);
    // Sent as the text "true" or "false", not a JSON boolean.
    document.piece("\"IsShippingAddressDifferent\": ").value(bo.isShippingAddressDifferent ? "true" : "false");
    document.piece("}}");
    return std::move(document).finish();
}

void Cart::setShippingOptionsWithModeId(const std::string& strModeId,
                                        Callback<std::vector<Ref<PaymentOptionsBO>>> successMessage,
                                        Callback<std::string> failureMessage) {
    const std::string merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    auto request = developerRequest(ParsingConstant::SetShipingMode, "GET",
                                    "/carts/ShippingMode/" + merchantId + "/" + pathSegment(strModeId) + "/Change/TRUE");
    request->doGetSOAPResponse(mappedReplyCompletion(&mapShippingModeChangeReply, LoginDate::refreshed,
                                                     std::move(successMessage), std::move(failureMessage)));
}

Cart::PaymentOptionsOutcome Cart::mapShippingModeChangeReply(const Json& reply) {
    const auto code = platform::textAt(reply, "messageCode");
    const auto message = platform::textAt(reply, "Message");
    // Both code and message must be text, or the result is SERVER_ERROR.
    if (!code || !message) return SERVER_ERROR;
    const auto value = platform::parseInteger<std::int64_t>(*code);
    // The server's words for "no cart" reach the host as they are, even when empty.
    if (value == 1016) return *message;
    // For every other code, an empty message becomes SERVER_ERROR.
    const std::string failure = message->empty() ? SERVER_ERROR : *message;
    // Only code 1004 goes on to read the payment options.
    if (value != 1004) return failure;
    const Json* cart = platform::objectAt(reply, "Carts");
    const Json* channels = cart ? platform::listOfObjectsAt(*cart, "PaymentOptionsChannel") : nullptr;
    // A missing Carts object or PaymentOptionsChannel list gives the failure text.
    if (!channels) return failure;
    std::vector<Ref<PaymentOptionsBO>> options;
    for (const auto& channel : *channels) {
        auto option = std::make_shared<PaymentOptionsBO>();
        option->GatewayId = platform::textAt(channel, "GatewayId").value_or("");
        option->PaymentType = platform::wholeTextAt(channel, "PaymentType").value_or("");
        option->Paymentoption = platform::textAt(channel, "Paymentoption").value_or("");
        option->GatewayTitle = platform::textAt(channel, "GatewayTitle").value_or("");
        // The one gateway that the checkout offers.
        if (option->GatewayTitle == "OCBC") options.push_back(std::move(option));
    }
    // A success can hold no options when no channel passes the title check.
    return options;
}

void Cart::callApplyVocharService(const std::string& voucherText, Callback<std::vector<std::string>> successMessage,
                                  Callback<std::string> failureMessage) {
    const std::string merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    auto request = developerRequest(ParsingConstant::applyVochar, "GET",
                                    "/carts/ApplyVoucher/" + merchantId + "/" + pathSegment(voucherText));
    // Takes the same completion as removing a voucher: the cart's totals, with the login date
    // kept.
    request->doGetSOAPResponse(voucherCompletion(std::move(successMessage), std::move(failureMessage)));
}

void Cart::removeAllCartItemsFromOnlyServer(Callback<std::string> successMessage,
                                            Callback<std::string> failureMessage) {
    const std::string merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    auto request = developerRequest(ParsingConstant::cartRemoveInServer, "GET", "/carts/RemoveAll/" + merchantId);
    request->doGetSOAPResponse([successMessage = std::move(successMessage), failureMessage = std::move(failureMessage)](
                                   bool ok, const std::optional<Json>& reply) {
        if (!ok || !reply) return failureMessage(SERVER_ERROR);
        // Only the envelope is checked. The device cart and the login date stay as they are, and
        // success always carries the text "success".
        if (auto failure = CartReplyMapping::envelopeFailure(*reply)) return failureMessage(*failure);
        successMessage("success");
    });
}

void Cart::doCartOperation(const std::string& operation, const CartTable& product, Callback<Ref<CartBO>> successMessage,
                           Callback<std::string> failureMessage) {
    const std::string merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    // The operation name is one path segment, and a missing reference key becomes an empty one.
    auto request = developerRequest(ParsingConstant::cartOperation, "GET",
                                    "/carts/" + pathSegment(operation) + "/" + merchantId + "/" +
                                        pathSegment(product.cartReferenceKey.value_or("")) + "/" +
                                        platform::formatInteger(product.quantity));
    // The device cart drops only the refused lines.
    request->doGetSOAPResponse(cartReplyCompletion(CartReplyMapping::sharedCart, dropRefusedLines(data_layer),
                                                   std::move(successMessage), std::move(failureMessage)));
}

void Cart::getCartItems(Callback<Ref<CartBO>> successMessage, Callback<std::string> failureMessage) {
    const std::string merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    auto request = developerRequest(ParsingConstant::getCart, "GET", "/carts/Cart/" + merchantId);
    // Fetching the cart likewise drops only the refused lines from the device cart.
    request->doGetSOAPResponse(cartReplyCompletion(CartReplyMapping::sharedCart, dropRefusedLines(data_layer),
                                                   std::move(successMessage), std::move(failureMessage)));
}

void Cart::getShippingMode(Callback<Ref<ShippingOptionBO>> successMessage, Callback<std::string> failureMessage) {
    const std::string merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    auto request = developerRequest(ParsingConstant::GetAllShippingMode, "GET", "/carts/ShippingMode/" + merchantId);
    request->doGetSOAPResponse(mappedReplyCompletion(&mapShippingModeReply, LoginDate::refreshed,
                                                     std::move(successMessage), std::move(failureMessage)));
}

Cart::ShippingOptionOutcome Cart::mapShippingModeReply(const Json& reply) {
    const auto code = platform::textAt(reply, "messageCode");
    const auto message = platform::textAt(reply, "Message");
    if (!code || !message) return SERVER_ERROR;
    const auto value = platform::parseInteger<std::int64_t>(*code);
    // Code 1016 gives a fixed text as the failure, whatever the server's message says.
    if (value == 1016) return std::string("Please add items to cart.");
    const std::string failure = message->empty() ? SERVER_ERROR : *message;
    // Code 1020 gives the server's message, or SERVER_ERROR when it is empty.
    if (value == 1020) return failure;
    // Any other code reads the options: the server marks no success here.
    const Json* cart = platform::objectAt(reply, "Carts");
    if (!cart) return failure;
    const Json* options = platform::listOfObjectsAt(*cart, "ShippingOptions");
    // A missing or empty ShippingOptions list is a failure with a fixed text, not an empty
    // success.
    if (!options || options->empty()) return std::string("No Shipping Options.");
    // Only the first shipping option is read; the others are ignored.
    const Json& first = options->front();
    auto option = std::make_shared<ShippingOptionBO>();
    option->ShippingMode = platform::textAt(first, "ShippingMode").value_or("");
    option->ShippingModeId = platform::textAt(first, "ShippingModeId").value_or("");
    option->SupplierId = platform::textAt(first, "SupplierId").value_or("");
    // A missing or non-boolean isselected reads as false.
    option->isselected = platform::boolAt(first, "isselected").value_or(false);
    return option;
}

}  // namespace vantorell
