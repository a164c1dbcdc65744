#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessObjects/OrderBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/OrderDetailBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// Turns the order and order-line objects of the order service's replies into records.
///
/// The order resources describe the same order with different member kinds, so each reader
/// keeps its own rules instead of sharing one. Every reader is pure and never fails: a member
/// that is missing, null or of another kind leaves its field at its start value, and the rest
/// of the object is still read. Amounts become two-decimal money text from the double value.
class OrderMapping {
public:
    /// One order object of the order-history resource, read for the last order: ids as
    /// whole-number text, amounts from numbers ("TotalAmount" also from text), "IsGift" as short
    /// float text, the lines under "OrderLineId", the payment option of the last "PaymentDetails"
    /// entry that names one.
    static Ref<OrderBO> lastOrder(const Json& order);

    /// One order object of the order-history resource, read for the history: as for the last
    /// order, but without lines and with "IsGift" as two-decimal text.
    static Ref<OrderBO> historyOrder(const Json& order);

    /// One order object of the order resource, read for its header: ids as whole-number text,
    /// amounts only from text, "IsGift" only as text, the requested delivery date and slot, the
    /// payment option of the first "PaymentDetails" entry.
    static Ref<OrderBO> orderInfo(const Json& order);

    /// One line object of an order: ids, counts and flags as whole-number text, amounts from
    /// numbers ("MRP" also from text), "ShippingCost" only as text, the bundle members as text.
    static Ref<OrderDetailBO> orderLine(const Json& line);

    /// One line object of the order-details resource: as orderLine, without the bundle members,
    /// the location code and the list price.
    static Ref<OrderDetailBO> orderLineDetail(const Json& line);

    /// The lines of a list of line objects, one record each, in the list's order.
    static std::vector<Ref<OrderDetailBO>> orderLines(const Json& lines);
};

}  // namespace vantorell
