#pragma once

#include <string>
#include <variant>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/DaySlotBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The delivery days and time slots that the selected store offers for a delivery mode, from the
/// front API.
class DeliverySlot : public BaseBL {
public:
    /// successMessage receives one day per entry of the reply, in reply order, each with its
    /// slots (their id and time text); failureMessage the server's "Message", or SERVER_ERROR.
    /// Exactly one of them is called, once, on a library thread.
    void getDeliverySlotsFromFrontAPI(const std::string& deliveryMode, const std::string& outputformat,
                                      Callback<std::vector<Ref<DaySlotBO>>> successMessage,
                                      Callback<std::string> failureMessage);

    using DaySlotsOutcome = std::variant<std::vector<Ref<DaySlotBO>>, std::string>;
    static DaySlotsOutcome mapDeliverySlotsReply(const Json& reply);
};

}  // namespace vantorell
