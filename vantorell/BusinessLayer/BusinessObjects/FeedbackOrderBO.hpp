#pragma once

#include <string>


namespace vantorell {

/// An order that awaits the customer's feedback.
class FeedbackOrderBO {
public:
    /// Order number (reply key "OrderId", given as text or as a number written in decimal digits).
    std::string OrderId;
    /// Status of the order; not filled by the library.
    std::string OrderStatus;
    /// Date of the order; not filled by the library.
    std::string OrderDate;
    /// Customer's user identifier; not filled by the library.
    std::string UserId;
    /// Location code of the order; not filled by the library.
    std::string LocationCode;
    /// Location identifier of the order; not filled by the library.
    std::string LocationId;
    /// Number of items, held as text; not filled by the library.
    std::string ItemsCount;
    /// Selection flag; not filled by the library.
    bool isSelected = false;
};

}  // namespace vantorell
