#pragma once

#include <cstdint>
#include <string>

namespace vantorell {

/// One voucher campaign available to the customer.
class CouponsBO {
public:
    /// Identifier of the voucher campaign (reply key "CampaignId").
    std::string CampaignId;
    /// Title of the campaign (reply key "CampaignTitle").
    std::string CampaignTitle;
    /// Type of the campaign (reply key "CampaignType").
    std::string CampaignType;
    /// Amount of the voucher, written with two decimals (reply key "VoucherAmount").
    std::string VoucherAmount;
    /// Largest discount the voucher gives, written with two decimals (reply key "MaxDiscount").
    std::string MaxDiscount;
    /// Code of the voucher (reply key "VoucherCode").
    std::string VoucherCode;
    /// Identifier of the voucher's rule; only records with a value above 0 reach the host (reply
    /// key "RuleId").
    std::int64_t RuleId = 0;
    /// Selection flag; not filled by the library.
    bool isSelected = false;
};

}  // namespace vantorell
