#pragma once

#include <string>
#include <variant>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CouponsBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The vouchers on offer: every voucher of the merchant, or those of the signed-in user.
class Voucher : public BaseBL {
public:
    /// Lists the vouchers; with `isAllVouchers` false, the signed-in user's (without a stored
    /// user id the call fails without sending). successMessage receives the vouchers that carry
    /// a positive rule id, in reply order; failureMessage the server's "Message", or SERVER_ERROR.
    /// Exactly one of them is called, once, on a library thread.
    void getAllVouchers(bool isAllVouchers, Callback<std::vector<Ref<CouponsBO>>> successMessage,
                        Callback<std::string> failureMessage);

    /// The request body naming the user (the nil GUID for every voucher).
    static std::string voucherRequestBody(const std::string& userId);

    using VouchersOutcome = std::variant<std::vector<Ref<CouponsBO>>, std::string>;
    static VouchersOutcome mapVouchersReply(const Json& reply);
};

}  // namespace vantorell
