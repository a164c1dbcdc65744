/*
 * Builds OrderBO and OrderDetailBO records from reply JSON by running tables of rows. Each row
 * pairs a member name with a text reader and a string field, and fillTextFields applies a table in
 * order, writing a field only when the member exists and its reader yields text. The tables record
 * how each resource sends the same member: the history order, the order header, the common line
 * and the bundle line. The readers pick tables and add the parts a table cannot express: nested
 * lines, the delivery slot and the payment option. Each call builds a fresh record, and nothing is
 * kept between calls.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/OrderMapping.hpp"

#include <memory>
#include <string_view>

#include "vantorell/BusinessLayer/BusinessLogic/ReplyReading.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell {

namespace {

using TextRead = std::optional<std::string> (*)(const Json&);

/// One member of a reply object and the text field it fills. Members that are read twice (a
/// number, then a text) appear twice, in that order, so that whichever kind arrives fills the field.
template <class Record>
struct TextRow {
    // Member name looked up directly in the object being filled; nested objects are handled by
    // calling fillTextFields on the nested object itself.
    std::string_view key;
    // Returns text when the value has a kind this reader accepts, and nullopt otherwise, so a row
    // can be tried and quietly fail.
    TextRead read;
    // Pointer to the std::string member that receives the text; every field a table fills must be
    // a std::string of Record.
    std::string Record::*field;
};

// Rows run in table order, so when two rows share a key and both readers succeed, the later row's
// text stands. A row whose reader fails keeps whatever an earlier row wrote.
template <class Record, std::size_t N>
void fillTextFields(Record& record, const Json& object, const TextRow<Record> (&rows)[N]) {
    for (const auto& row : rows) {
        const Json* value = platform::member(object, row.key);
        // A missing member leaves the field at its start value; in the history test an order
        // without "TotalAmount" keeps it empty.
        if (!value) continue;
        // The text is moved into the field only on success, so a value of the wrong kind never
        // clears an earlier row's result.
        if (auto text = row.read(*value)) record.*row.field = std::move(*text);
    }
}

// Gives short float text for the gift marker read with the last order; a value asFloat rejects
// yields nothing and the field stays as it was.
std::optional<std::string> shortFloatText(const Json& value) {
    const auto number = platform::asFloat(value);
    if (!number) return std::nullopt;
    return platform::formatShortFloat(*number);
}

// Widens to double before formatting as money text; in the integration test a JSON true for
// "IsGift" comes out as "1.00" this way.
std::optional<std::string> twoDecimalFloatText(const Json& value) {
    const auto number = platform::asFloat(value);
    if (!number) return std::nullopt;
    return platform::formatMoney(static_cast<double>(*number));
}

/// The payment option of the last "PaymentDetails" entry that names one.
void takeLastPaymentOption(OrderBO& record, const Json& order) {
    // A missing member, or one that is not a list of objects, leaves PaymentOption untouched.
    const Json* payments = platform::listOfObjectsAt(order, "PaymentDetails");
    if (!payments) return;
    for (const auto& payment : *payments) {
        // Every entry that names an option overwrites the previous one, so the last naming entry
        // wins; for [{"PaymentOption":"COD"},{}] the result is "COD".
        if (auto option = platform::textAt(payment, "PaymentOption")) record.PaymentOption = std::move(*option);
    }
}

// Short names that keep the tables readable: kWhole turns 5001 into "5001", kMoney turns 200 into
// "200.00" and 24.75 into "24.75", as the tests show.
constexpr TextRead kText = platform::asText;
constexpr TextRead kWhole = platform::asWholeText;
constexpr TextRead kMoney = moneyText;
constexpr TextRead kMoneyFromText = moneyTextFromText;

/// The order-history resource's order object, as the last order and the history read it alike.
const TextRow<OrderBO> kHistoryOrderRows[] = {
    {"BillPhone", kText, &OrderBO::BillPhone},
    {"TotalAmount", kMoney, &OrderBO::TotalAmount},
    {"TotalAmount", kMoneyFromText, &OrderBO::TotalAmount},
    {"MerchantId", kText, &OrderBO::MerchantId},
    {"ShipAddress2", kText, &OrderBO::ShipAddress2},
    {"ShipAddress1", kText, &OrderBO::ShipAddress1},
    {"BillAddress1", kText, &OrderBO::BillAddress1},
    {"BillMobile", kText, &OrderBO::BillMobile},
    {"shipdate", kText, &OrderBO::shipdate},
    {"Status", kText, &OrderBO::Status},
    {"DeliveryOption", kText, &OrderBO::DeliveryOption},
    {"BillCountry", kText, &OrderBO::BillCountry},
    {"ShipFirstname", kText, &OrderBO::ShipFirstname},
    {"BillEmail", kText, &OrderBO::BillEmail},
    {"ShipPhone", kText, &OrderBO::ShipPhone},
    {"cpuserid", kText, &OrderBO::cpuserid},
    {"OrderId", kWhole, &OrderBO::OrderId},
    {"ShippingDiscount", kMoney, &OrderBO::ShippingDiscount},
    {"BillZIP", kText, &OrderBO::BillZIP},
    {"ShipCity", kText, &OrderBO::ShipCity},
    {"ShipCountry", kText, &OrderBO::ShipCountry},
    {"ShipMobile", kText, &OrderBO::ShipMobile},
    {"ShipZip", kText, &OrderBO::ShipZip},
    {"SupplierID", kText, &OrderBO::SupplierID},
    {"ConversionFactor", kText, &OrderBO::ConversionFactor},
    {"VoucherCode", kText, &OrderBO::VoucherCode},
    {"ShipOtherCity", kText, &OrderBO::ShipOtherCity},
    {"OrderDate", kText, &OrderBO::OrderDate},
    {"AmountPayable", kMoney, &OrderBO::AmountPayable},
    {"VoucherDiscount", kMoney, &OrderBO::VoucherDiscount},
    {"ShipLastname", kText, &OrderBO::ShipLastname},
    {"BillCity", kText, &OrderBO::BillCity},
    {"ShipState", kText, &OrderBO::ShipState},
    {"BillFirstname", kText, &OrderBO::BillFirstname},
    {"sku", kText, &OrderBO::sku},
    {"LeadTime", kText, &OrderBO::LeadTime},
    {"BillAddress2", kText, &OrderBO::BillAddress2},
    {"BillLastname", kText, &OrderBO::BillLastname},
    {"UserId", kText, &OrderBO::UserId},
    {"BillingState", kText, &OrderBO::BillingState},
    {"ShipEmail", kText, &OrderBO::ShipEmail},
    {"TAXTotal", kMoney, &OrderBO::TAXTotal},
    {"Rewards", kText, &OrderBO::Rewards},
    // On an order this member is normally the list of lines, read below; text is kept as well.
    {"OrderLineId", kText, &OrderBO::OrderLineId},
    {"PromotionDiscount", kMoney, &OrderBO::PromotionDiscount},
};

// The last order and the history write the gift marker differently.
const TextRow<OrderBO> kShortFloatGiftRow[] = {{"IsGift", shortFloatText, &OrderBO::IsGift}};
// The gift marker sits in one-row tables of its own, so each reader can add its own format after
// the shared history table.
const TextRow<OrderBO> kTwoDecimalGiftRow[] = {{"IsGift", twoDecimalFloatText, &OrderBO::IsGift}};

/// The order resource's order object, read for its header.
const TextRow<OrderBO> kOrderInfoRows[] = {
    {"OrderId", kWhole, &OrderBO::OrderId},
    {"BillAddress1", kText, &OrderBO::BillAddress1},
    {"BillAddress2", kText, &OrderBO::BillAddress2},
    {"BillCity", kText, &OrderBO::BillCity},
    {"BillCountry", kText, &OrderBO::BillCountry},
    {"BillEmail", kText, &OrderBO::BillEmail},
    {"BillFirstname", kText, &OrderBO::BillFirstname},
    {"BillLastname", kText, &OrderBO::BillLastname},
    {"BillMobile", kText, &OrderBO::BillMobile},
    {"BillPhone", kText, &OrderBO::BillPhone},
    {"BillZIP", kText, &OrderBO::BillZIP},
    {"BillingState", kText, &OrderBO::BillingState},
    {"ConversionFactor", kText, &OrderBO::ConversionFactor},
    {"DeliveryOption", kText, &OrderBO::DeliveryOption},
    {"IsGift", kText, &OrderBO::IsGift},
    {"LeadTime", kText, &OrderBO::LeadTime},
    {"MerchantId", kText, &OrderBO::MerchantId},
    {"OrderLineId", kText, &OrderBO::OrderLineId},
    {"PromotionDiscount", kMoneyFromText, &OrderBO::PromotionDiscount},
    {"Rewards", kText, &OrderBO::Rewards},
    {"ShipAddress1", kText, &OrderBO::ShipAddress1},
    {"ShipAddress2", kText, &OrderBO::ShipAddress2},
    {"ShipCity", kText, &OrderBO::ShipCity},
    {"ShipCountry", kText, &OrderBO::ShipCountry},
    {"ShipEmail", kText, &OrderBO::ShipEmail},
    {"ShipFirstname", kText, &OrderBO::ShipFirstname},
    {"ShipLastname", kText, &OrderBO::ShipLastname},
    {"ShipMobile", kText, &OrderBO::ShipMobile},
    {"ShipOtherCity", kText, &OrderBO::ShipOtherCity},
    {"ShipPhone", kText, &OrderBO::ShipPhone},
    {"ShipState", kText, &OrderBO::ShipState},
    {"ShipZip", kText, &OrderBO::ShipZip},
    {"ShippingDiscount", kMoneyFromText, &OrderBO::ShippingDiscount},
    {"Status", kText, &OrderBO::Status},
    {"TAXTotal", kMoneyFromText, &OrderBO::TAXTotal},
    {"TotalAmount", kMoneyFromText, &OrderBO::TotalAmount},
    {"AmountPayable", kMoneyFromText, &OrderBO::AmountPayable},
    {"UserId", kText, &OrderBO::UserId},
    {"VoucherCode", kText, &OrderBO::VoucherCode},
    {"VoucherDiscount", kMoneyFromText, &OrderBO::VoucherDiscount},
    {"OrderDate", kText, &OrderBO::OrderDate},
    {"cpuserid", kText, &OrderBO::cpuserid},
    {"shipdate", kText, &OrderBO::shipdate},
    {"sku", kText, &OrderBO::sku},
    {"DemandedDeliveryDate", kText, &OrderBO::demandedDate},
};

// Applied to the nested "deliveryslots" object, not the order itself; for
// {"StartTime":"09:00","EndTime":"11:00"} the end time becomes "11:00".
const TextRow<OrderBO> kDeliverySlotRows[] = {
    {"StartTime", kText, &OrderBO::deliverySlotStartTime},
    {"EndTime", kText, &OrderBO::deliverySlotEndTime},
};

/// What every order line carries, wherever it is read.
const TextRow<OrderDetailBO> kOrderLineRows[] = {
    {"IsParentProduct", kWhole, &OrderDetailBO::IsParentProduct},
    {"VariantProductId", kWhole, &OrderDetailBO::variantProductId},
    {"ReturnQty", kWhole, &OrderDetailBO::ReturnQty},
    {"ReturnReason", kText, &OrderDetailBO::ReturnReason},
    {"ShippingStatus", kText, &OrderDetailBO::ShippingStatus},
    {"VendorId", kText, &OrderDetailBO::VendorId},
    {"VariantMasterProductId", kWhole, &OrderDetailBO::variantMasterProductId},
    {"TotalTaxAmount", kMoney, &OrderDetailBO::TotalTaxAmount},
    {"OrderId", kWhole, &OrderDetailBO::OrderId},
    {"DeliveryMode", kText, &OrderDetailBO::DeliveryMode},
    {"ShippingCost", kText, &OrderDetailBO::ShippingCost},
    {"SKU", kText, &OrderDetailBO::SKU},
    {"ProductId", kWhole, &OrderDetailBO::ProductId},
    {"ProductTitle", kText, &OrderDetailBO::ProductTitle},
    {"Description", kText, &OrderDetailBO::Description},
    {"ShippingVoucherDiscount", kMoney, &OrderDetailBO::ShippingVoucherDiscount},
    {"OrderLineId", kWhole, &OrderDetailBO::OrderLineId},
    {"Quantity", kWhole, &OrderDetailBO::Quantity},
    {"TotalPromotionDiscount", kMoney, &OrderDetailBO::TotalPromotionDiscount},
    {"VariantSku", kText, &OrderDetailBO::variantSku},
    {"TotalVoucherDiscount", kMoney, &OrderDetailBO::TotalVoucherDiscount},
    {"IsBackOrder", kWhole, &OrderDetailBO::IsBackOrder},
    {"ImageUrl", kText, &OrderDetailBO::ImageUrl},
    {"ProductPrice", kMoney, &OrderDetailBO::ProductPrice},
};

/// What the lines of an order read with its bundle items carry beyond that.
const TextRow<OrderDetailBO> kBundleLineRows[] = {
    {"BundleProductId", kText, &OrderDetailBO::BundleProductId},
    {"Portion", kText, &OrderDetailBO::Portion},
    {"LocationCode", kText, &OrderDetailBO::LocationCode},
    {"MRP", kMoney, &OrderDetailBO::MRP},
    {"MRP", kMoneyFromText, &OrderDetailBO::MRP},
    {"ParentReDetailsId", kText, &OrderDetailBO::ParentReDetailsId},
};

}  // namespace

// The table runs first and the gift row after it, so "IsGift" is read only by the short float
// reader. The lines and the payment option follow.
Ref<OrderBO> OrderMapping::lastOrder(const Json& order) {
    auto record = std::make_shared<OrderBO>();
    fillTextFields(*record, order, kHistoryOrderRows);
    fillTextFields(*record, order, kShortFloatGiftRow);
    // "OrderLineId" is read only when it is a list of objects; a text value was already stored by
    // the table's own "OrderLineId" row, and the line list stays empty.
    if (const Json* lines = platform::listOfObjectsAt(order, "OrderLineId")) record->arrOrderLineProducts = orderLines(*lines);
    takeLastPaymentOption(*record, order);
    return record;
}

// Uses the same table as lastOrder but never reads the lines, so arrOrderLineProducts stays empty
// even when the reply carries them.
Ref<OrderBO> OrderMapping::historyOrder(const Json& order) {
    auto record = std::make_shared<OrderBO>();
    fillTextFields(*record, order, kHistoryOrderRows);
    fillTextFields(*record, order, kTwoDecimalGiftRow);
    takeLastPaymentOption(*record, order);
    return record;
}

// Money here is read only from text: a header "TotalAmount" of "249.50" is kept, while a numeric
// one leaves the field empty.
Ref<OrderBO> OrderMapping::orderInfo(const Json& order) {
    auto record = std::make_shared<OrderBO>();
    fillTextFields(*record, order, kOrderInfoRows);
    // Only an object under "deliveryslots" is read; any other kind, or no member, leaves both slot
    // fields empty.
    if (const Json* slot = platform::objectAt(order, "deliveryslots")) fillTextFields(*record, *slot, kDeliverySlotRows);
    // Only the first entry counts here, whether or not it names an option.
    const Json* payments = platform::listOfObjectsAt(order, "PaymentDetails");
    // The empty check guards front(). If the first entry names no option, PaymentOption stays
    // empty even when later entries name one.
    if (payments && !payments->empty()) {
        if (auto option = platform::textAt(payments->front(), "PaymentOption")) record->PaymentOption = std::move(*option);
    }
    return record;
}

// Adds the bundle rows on top of the common line rows, so a member in both tables would be written
// twice, with the bundle row last.
Ref<OrderDetailBO> OrderMapping::orderLine(const Json& line) {
    auto record = orderLineDetail(line);
    fillTextFields(*record, line, kBundleLineRows);
    return record;
}

// Holds the common rows only; lines of the order-details resource use this reader, without the
// bundle members, the location code or "MRP".
Ref<OrderDetailBO> OrderMapping::orderLineDetail(const Json& line) {
    auto record = std::make_shared<OrderDetailBO>();
    fillTextFields(*record, line, kOrderLineRows);
    return record;
}

// Anything but an array yields an empty vector. Elements are mapped in order with no filtering, so
// an element that is not an object gives a record with every field at its start value.
std::vector<Ref<OrderDetailBO>> OrderMapping::orderLines(const Json& lines) {
    std::vector<Ref<OrderDetailBO>> records;
    if (!lines.is_array()) return records;
    // Reserving the array's size means one allocation, since each element gives exactly one
    // record.
    records.reserve(lines.size());
    for (const auto& line : lines) records.push_back(orderLine(line));
    return records;
}

}  // namespace vantorell
