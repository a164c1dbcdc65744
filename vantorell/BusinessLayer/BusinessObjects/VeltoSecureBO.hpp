#pragma once

#include <cstdint>
#include <string>

namespace vantorell {

/// The customer's loyalty point counters. All are whole numbers, the flt prefix notwithstanding.
class VeltoSecureBO {
public:
    /// Loyalty points of the customer; from the reply's "lifetime_points".
    std::int64_t loyalty_points = 0;
    /// Expired points; from the points summary's "expired".
    std::int64_t fltExpired = 0;
    /// Redeemed points; from the points summary's "redeemed".
    std::int64_t fltRedeemed = 0;
    /// Adjusted points; from the points summary's "adjusted".
    std::int64_t fltAdjusted = 0;
    /// Counter named for returned points; from the reply's "loyalty_points".
    std::int64_t fltReturned = 0;
    /// Selection mark for the host application; the library never sets or reads it.
    bool isSelected = false;
};

}  // namespace vantorell
