#pragma once

#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessObjects/TimeSlotsBO.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// One delivery day with its time slots, in reply order.
class DaySlotBO {
public:
    /// The day, as the server writes it (reply key "Day"; front API "SlotDay").
    std::string Day;
    /// The day's time slots in reply order (reply list "Slots"; front API "SlotTime").
    std::vector<Ref<TimeSlotsBO>> arrTimeSlots;
    /// Selection flag; not filled by the library.
    bool isSelected = false;
};

}  // namespace vantorell
