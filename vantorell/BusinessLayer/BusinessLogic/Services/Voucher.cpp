/*
 * Fetches the merchant's or the signed-in user's vouchers from Voucher/GetAvailableVouchers and
 * turns the reply into CouponsBO objects. getAllVouchers picks the user id and fails without
 * sending when that id is empty. Otherwise it posts the body from voucherRequestBody and hands the
 * reply to mapVouchersReply through mappedReplyCompletion, which passes the mapped list or the
 * failure text to one callback. mapVouchersReply first checks the reply envelope, then needs a
 * "VoucherDetails" list of objects, and keeps each entry that mapVoucher accepts.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Voucher.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/MappedReplyCompletion.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CartReplyMapping.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

namespace {

/// Stands for no particular user: the merchant's vouchers for everyone.
/// Never destroyed: a reply that arrives while the host exits may still read it.
const std::string& anyUser = *new std::string("00000000-0000-0000-0000-000000000000");

/// A voucher entry, or nullopt for one without a positive rule id (which the checkout cannot
/// apply).
std::optional<Ref<CouponsBO>> mapVoucher(const Json& entry) {
    // RuleId counts only as text that parses to a positive integer: per the tests, "7" and "+9"
    // are kept, while "0", "-3", "8x", the number 8 and a missing RuleId drop the entry.
    const auto ruleText = platform::textAt(entry, "RuleId");
    const auto ruleId = ruleText ? platform::parseInteger<std::int64_t>(*ruleText) : std::nullopt;
    if (!ruleId || *ruleId <= 0) return std::nullopt;
    auto coupon = std::make_shared<CouponsBO>();
    // Per the tests, the number 42.9 gives "42", while the text "42" gives an empty id.
    coupon->CampaignId = platform::wholeTextAt(entry, "CampaignId").value_or("");
    coupon->CampaignTitle = platform::textAt(entry, "CampaignTitle").value_or("");
    if (const auto* amount = platform::member(entry, "VoucherAmount")) {
        // Per the tests, the number 5 becomes "5.00", while the text "5" and null give an empty
        // amount; with the member missing, the field keeps its default.
        coupon->VoucherAmount = CartReplyMapping::amountText(*amount).value_or("");
    }
    coupon->CampaignType = platform::textAt(entry, "CampaignType").value_or("");
    coupon->VoucherCode = platform::textAt(entry, "VoucherCode").value_or("");
    if (const auto* amount = platform::member(entry, "MaxDiscount")) {
        coupon->MaxDiscount = CartReplyMapping::amountText(*amount).value_or("");
    }
    coupon->RuleId = *ruleId;
    return coupon;
}

}  // namespace

void Voucher::getAllVouchers(bool isAllVouchers, Callback<std::vector<Ref<CouponsBO>>> successMessage,
                             Callback<std::string> failureMessage) {
    // The all-vouchers call always has a non-empty id, so only the signed-in user's list can hit
    // the check below.
    const std::string userId = isAllVouchers ? anyUser : VantorellUserDefaults::getUserId();
    // A user's vouchers without a user: there is no one to ask for.
    if (userId.empty()) return failWithoutSending("getAllVouchers", kNoUserId, std::move(failureMessage));

    const auto& session = FrameworkSession::sharedQZSession();
    auto request = std::make_shared<HttpRequest>();
    // The tag records which of the two lists was asked for; both go to the same URL.
    request->tag = rawValue(isAllVouchers ? ParsingConstant::getAllVouchers : ParsingConstant::userVouchers);
    request->MethodNamee = "POST";
    request->_serviceURL = session.DEVELOPER_API() + "/Voucher/GetAvailableVouchers/" + session.MERCHANT_ID();
    request->ServiceBody = voucherRequestBody(userId);
    // The mapped reply leaves the stored login date as it is.
    request->doGetSOAPResponse(
        mappedReplyCompletion(&mapVouchersReply, LoginDate::kept, std::move(successMessage), std::move(failureMessage)));
}

std::string Voucher::voucherRequestBody(const std::string& userId) {
    // Only UserId carries a value, passed through formValue so that "&" or "=" inside an id
    // reaches the server intact; the other three fields go out empty.
    return convertDictionaryToString({{"UserId", formValue(userId)}, {"LocationID", ""}, {"ValidFrom", ""}, {"ValidTo", ""}});
}

Voucher::VouchersOutcome Voucher::mapVouchersReply(const Json& reply) {
    // The envelope is judged first, so a failing code or message wins over any vouchers in the
    // reply.
    if (auto failure = CartReplyMapping::envelopeFailure(reply)) return std::move(*failure);
    const auto* entries = platform::listOfObjectsAt(reply, "VoucherDetails");
    // Without a usable list, the reply's message becomes the failure when it has one, and
    // SERVER_ERROR when it has none.
    if (!entries) return messageOrServerError(reply);
    std::vector<Ref<CouponsBO>> coupons;
    for (const auto& entry : *entries) {
        // Rejected entries are left out without failing the call, and the kept ones stay in reply
        // order.
        if (auto coupon = mapVoucher(entry)) coupons.push_back(std::move(*coupon));
    }
    return coupons;
}

}  // namespace vantorell
