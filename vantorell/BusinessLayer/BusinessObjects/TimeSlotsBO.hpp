#pragma once

#include <string>

namespace vantorell {

/// One delivery time slot of a day. Dates and times are the server's text, never parsed.
class TimeSlotsBO {
public:
    /// The slot's time range formatted for display (reply key "FormatedSlotRange").
    std::string FormatedSlotRange;
    /// The slot's date formatted for display (reply key "FormatedDate").
    std::string FormatedDate;
    /// Delivery date (reply key "DeliveryDate"), "dd/MM/yyyy": the date that
    /// `Cart::setDeliverySlot` takes, with `DeliverySlotID`.
    std::string DeliveryDate;
    /// Date of the slot (reply key "DeliverySlotDate"; front API "SlotTime", the slot's time
    /// text). Not the date that `Cart::setDeliverySlot` takes: that is `DeliveryDate`.
    std::string DeliverySlotDate;
    /// Identifier of the slot (reply key "DeliverySlotID", given as a number and written in decimal
    /// digits; front API "DeliverySlotId", given as text).
    std::string DeliverySlotID;
    /// Merchant identifier (reply key "MerchantID").
    std::string MerchantID;
    /// Start time of the slot (reply key "StartTime").
    std::string StartTime;
    /// End time of the slot (reply key "EndTime").
    std::string EndTime;
    /// Lead time, in decimal digits (reply key "LeadTime", given as a number).
    std::string LeadTime;
    /// Interval of the slot, in decimal digits (reply key "Intervel", given as a number).
    std::string Intervel;
    /// Largest number of orders for the slot, in decimal digits (reply key "MaxOrders", given as a
    /// number).
    std::string MaxOrders;
    /// Status of the slot (reply key "Status", given as a Boolean).
    bool Status = false;
    /// The slot is disabled (reply key "IsDisabled", given as a Boolean).
    bool IsDisabled = false;
    /// Selection flag; not filled by the library.
    bool isSelected = false;
};

}  // namespace vantorell
