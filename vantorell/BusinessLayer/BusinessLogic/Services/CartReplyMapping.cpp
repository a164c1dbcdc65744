/*
 * Maps a parsed cart reply into a CartBO and its CartItemBO lines, with a Reading choosing where
 * descriptions go, whether lines get a bundle key, which list holds refused lines and whether
 * refused ids may be text. mapCartReply runs envelopeFailure first and stops on its failure text.
 * It then maps "CartItems" and the refused lines through mapLine and copies the cart fields. Each
 * reader leaves its field unchanged when the key is missing or of the wrong JSON kind, so a later
 * read can overwrite an earlier one.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/CartReplyMapping.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell {

namespace {

using platform::member;

// Writes only for JSON text; a number, null or missing key leaves the field as it was.
void readText(const Json& object, std::string_view key, std::string& field) {
    if (auto text = platform::textAt(object, key)) field = std::move(*text);
}

// Writes only for JSON numbers, as whole-number text cut toward zero (2.9 gives "2", -3.7 gives
// "-3"); text such as "55" writes nothing.
void readWholeText(const Json& object, std::string_view key, std::string& field) {
    if (auto text = platform::wholeTextAt(object, key)) field = std::move(*text);
}

// Only a finite number or a Boolean writes, as two-decimal text.
void readAmount(const Json& object, std::string_view key, std::string& field) {
    if (const auto* value = member(object, key)) {
        if (auto text = CartReplyMapping::amountText(*value)) field = std::move(*text);
    }
}

// Copies only a list whose every element is an object; [{"a":1},2] leaves the field as it was.
void readObjectList(const Json& object, std::string_view key, Json& field) {
    if (const auto* list = platform::listOfObjectsAt(object, key)) field = *list;
}

// A null list gives no records; otherwise one record per line, in the server's order, all with the
// same failed flag.
std::vector<Ref<CartItemBO>> mapLines(const Json* lines, const CartReplyMapping::Reading& reading, bool failed) {
    std::vector<Ref<CartItemBO>> records;
    if (!lines) return records;
    records.reserve(lines->size());
    for (const auto& line : *lines) records.push_back(CartReplyMapping::mapLine(line, reading, failed));
    return records;
}

// The nullptr after the switch covers a value outside the two named ones; mapLines turns it into
// an empty list.
const Json* failedLinesOf(const Json& reply, const Json& cart, const CartReplyMapping::Reading& reading) {
    switch (reading.failedLines) {
        case CartReplyMapping::FailedLines::TopLevelFailedItems: return platform::listOfObjectsAt(reply, "FailedItems");
        case CartReplyMapping::FailedLines::CartsFailedProducts: return platform::listOfObjectsAt(cart, "FailedProducts");
    }
    return nullptr;
}

// Keys not read here, such as "Country", "ErrorCollection" or a plain "Bill_StateCode", never
// reach the record.
void readCartFields(const Json& cart, CartBO& record) {
    readText(cart, "Bill_Email", record.Bill_Email);
    readText(cart, "MerchantId", record.MerchantId);
    readText(cart, "Ship_PostCode", record.Ship_PostCode);
    readText(cart, "Ship_FirstName", record.Ship_FirstName);
    readText(cart, "Ship_Address1", record.Ship_Address1);
    readText(cart, "Bill_FirstName", record.Bill_FirstName);
    readAmount(cart, "VoucherDiscount", record.VoucherDiscount);
    readText(cart, "Ship_Mobile", record.Ship_Telephone);
    readAmount(cart, "OrderTotal", record.OrderTotal);
    readText(cart, "Ship_Address2", record.Ship_Address2);
    readText(cart, "Bill_Telephone", record.Bill_Telephone);
    readAmount(cart, "TaxAmount", record.TaxAmount);
    readText(cart, "Ship_City", record.Ship_CityName);
    // The server writes the billing state code with a leading underscore.
    readText(cart, "_Bill_StateCode", record.Bill_StateCode);
    readText(cart, "Bill_Address1", record.Bill_Address1);
    readObjectList(cart, "Suppliers", record.arrSuppliers);
    readAmount(cart, "ProductCost", record.ProductCost);
    readText(cart, "Ship_CountryCode", record.Ship_CountryCode);
    readText(cart, "GiftMsg", record.GiftMsg);
    readAmount(cart, "ShippingCost", record.ShippingCost);
    readText(cart, "Bill_CountryCode", record.Bill_CountryCode);
    readText(cart, "UserSelectedCurrency", record.UserSelectedCurrency);
    readText(cart, "Bill_LastName", record.Bill_LastName);
    readText(cart, "Bill_Address2", record.Bill_Address2);
    readText(cart, "Ship_Email", record.Ship_Email);
    readObjectList(cart, "ShippingOptions", record.arrShipingOptions);
    // Read after "Ship_Mobile": a reply with both keeps the telephone number.
    readText(cart, "Ship_Telephone", record.Ship_Telephone);
    readText(cart, "Ship_LastName", record.Ship_LastName);
    readObjectList(cart, "PaymentOptionsChannel", record.arrPaymentOptions);
    readText(cart, "Ship_StateCode", record.Ship_StateCode);
    readText(cart, "VoucherCode", record.VoucherCode);
    readAmount(cart, "PromotionDiscount", record.PromotionDiscount);
}

}  // namespace

// Differs from lineChange only in also taking refused ids as text.
const CartReplyMapping::Reading CartReplyMapping::cartUpload = {
    Description::productTitle,
    /*bundleKeyOnLines=*/true,
    FailedLines::TopLevelFailedItems,
    /*failedIdsMayBeText=*/true,
};

const CartReplyMapping::Reading CartReplyMapping::lineChange = {
    Description::productTitle,
    /*bundleKeyOnLines=*/true,
    FailedLines::TopLevelFailedItems,
    /*failedIdsMayBeText=*/false,
};

// Unlike the other two, a line's description goes to descriptionn, lines get no bundle key, and
// refused lines come from "FailedProducts" inside "Carts".
const CartReplyMapping::Reading CartReplyMapping::sharedCart = {
    Description::descriptionn,
    /*bundleKeyOnLines=*/false,
    FailedLines::CartsFailedProducts,
    /*failedIdsMayBeText=*/false,
};

// Both keys must be text before the code is compared, so a numeric 1004 still fails. parseInteger
// decides the match: "+1004" and "01004" pass, while " 1004" and "1004.0" fail. After a passing
// code an empty Message is accepted; after a failing one it becomes SERVER_ERROR.
std::optional<std::string> CartReplyMapping::envelopeFailure(const Json& reply) {
    const auto code = platform::textAt(reply, "messageCode");
    const auto message = platform::textAt(reply, "Message");
    if (!code || !message) return BaseBL::SERVER_ERROR;
    if (platform::parseInteger<std::int64_t>(*code) == 1004) return std::nullopt;
    return message->empty() ? BaseBL::SERVER_ERROR : *message;
}

// With no "Carts" object it returns before reading refused lines, so even a top-level
// "FailedItems" list is dropped.
CartReplyMapping::Outcome CartReplyMapping::mapCartReply(const Json& reply, const Reading& reading) {
    if (auto failure = envelopeFailure(reply)) return std::move(*failure);
    auto record = std::make_shared<CartBO>();
    // "Carts" of another kind than an object counts as missing: an empty cart, nothing changed.
    const Json* cart = platform::objectAt(reply, "Carts");
    if (!cart) return record;
    record->arrCartItem = mapLines(platform::listOfObjectsAt(*cart, "CartItems"), reading, /*failed=*/false);
    record->arrFailedProducts = mapLines(failedLinesOf(reply, *cart, reading), reading, /*failed=*/true);
    readCartFields(*cart, *record);
    return record;
}

// Skips the envelope check. A line whose "BundleCartItems" is a list of objects adds that list's
// size, even 0; any other line adds 1. Example: [{"ProductId":1},{"BundleCartItems":[{},{}]}]
// gives 1 + 2 = 3.
std::optional<std::size_t> CartReplyMapping::serverLineCount(const Json& reply) {
    const Json* cart = platform::objectAt(reply, "Carts");
    if (!cart) return std::nullopt;
    std::size_t count = 0;
    if (const auto* lines = platform::listOfObjectsAt(*cart, "CartItems")) {
        for (const auto& line : *lines) {
            const auto* children = platform::listOfObjectsAt(line, "BundleCartItems");
            count += children ? children->size() : 1;
        }
    }
    return count;
}

// A refused line always puts "description" in productTitle and always gets a bundle key. When text
// ids are allowed, the text read follows the number read; a value is one kind or the other, so at
// most one of them writes. ProductId must be read before the bundle key, which starts with it.
Ref<CartItemBO> CartReplyMapping::mapLine(const Json& line, const Reading& reading, bool failed) {
    auto record = std::make_shared<CartItemBO>();
    const bool descriptionIsTitle = failed || reading.lineDescription == Description::productTitle;
    readText(line, "description", descriptionIsTitle ? record->productTitle : record->descriptionn);
    readText(line, "SupplierId", record->SupplierId);
    const bool idsMayBeText = failed && reading.failedIdsMayBeText;
    readWholeText(line, "VariantProductId", record->variantProductId);
    if (idsMayBeText) readText(line, "VariantProductId", record->variantProductId);
    readAmount(line, "MRP", record->MRP);
    readWholeText(line, "ProductId", record->ProductId);
    if (idsMayBeText) readText(line, "ProductId", record->ProductId);
    readAmount(line, "CatalogpromotionDiscount", record->catalogpromotionDiscount);
    readWholeText(line, "Quantity", record->Quantity);
    readAmount(line, "WebPrice", record->WebPrice);
    readText(line, "CartReferenceKey", record->CartReferenceKey);
    if (failed || reading.bundleKeyOnLines) {
        // Without children the line is matched in the device cart by product and variant.
        if (const auto* children = platform::listOfObjectsAt(line, "BundleCartItems")) {
            record->localCartReferenceKey = bundleLineKey(record->ProductId, *children);
        }
    }
    return record;
}

// Children without a numeric variant add nothing, duplicates stay ("501_5_5" from 5 and 5.9), and
// with none the key is the product id alone.
std::string CartReplyMapping::bundleLineKey(const std::string& productId, const Json& children) {
    std::vector<std::string> variants;
    for (const auto& child : children) {
        if (auto variant = platform::wholeTextAt(child, "VariantProductId")) variants.push_back(std::move(*variant));
    }
    // Text order, not numeric: the key must not depend on the order the server lists them in,
    // and the device cart stores it this way ("105" before "77").
    std::sort(variants.begin(), variants.end());
    std::string key = productId;
    for (const auto& variant : variants) key += "_" + variant;
    return key;
}

// NaN and infinity give nullopt before formatting; formatMoney rounds, so 19.999 gives "20.00".
std::optional<std::string> CartReplyMapping::amountText(const Json& value) {
    const auto amount = platform::asNumber(value);
    if (!amount || !std::isfinite(*amount)) return std::nullopt;
    return platform::formatMoney(*amount);
}

}  // namespace vantorell
