#pragma once

#include <string>
#include <variant>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/StoresBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/UserProfileBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/VeltoSecureBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The client of the merchant's loyalty CRM: the customer record for a mobile number, the store
/// locator's store list and the stored customer's points summary. The CRM and store-locator
/// credentials come from the host configuration and are attached by the request itself.
///
/// Every operation returns at once and calls exactly one of its two callbacks, once, later, on a
/// library thread (never the caller's). The host may destroy the service right after a call.
class CRM : public BaseBL {
public:
    using CustomerOutcome = std::variant<Ref<UserProfileBO>, std::string>;
    using StoresOutcome = std::variant<std::vector<Ref<StoresBO>>, std::string>;
    using PointsOutcome = std::variant<Ref<VeltoSecureBO>, std::string>;

    /// The failure text of the store list when the reply holds no list of stores.
    static inline const std::string& STORES_ERROR = *new std::string("Error in getting Stores");

    /// The CRM's customer record for the stored extension code (without its "+" signs) followed
    /// by `mobileNo`. successMessage receives a profile, empty when the CRM knows no customer; it
    /// is not stored. failureMessage receives SERVER_ERROR, whatever went wrong.
    void getCustomerDataFromCRMWithMobileNumber(const std::string& mobileNo, Callback<Ref<UserProfileBO>> successMessage,
                                                Callback<std::string> failureMessage);

    /// The store locator's stores, in its order. successMessage receives the list (possibly
    /// empty); failureMessage receives SERVER_ERROR when there is no usable reply, or
    /// STORES_ERROR when the reply is no list of stores.
    void getStoresDataFromCRM(Callback<std::vector<Ref<StoresBO>>> successMessage, Callback<std::string> failureMessage);

    /// The points summary of the customer whose profile is stored. successMessage receives the
    /// counters; failureMessage receives SERVER_ERROR, whatever went wrong, and without sending
    /// when no profile with a mobile number is stored.
    void getSecurePoints(Callback<Ref<VeltoSecureBO>> successMessage, Callback<std::string> failureMessage);

    /// Maps the customer lookup's reply: "response"."status"."success" must be the text "true"
    /// in any letter case; the first customer fills the profile. Reads nothing, writes nothing.
    static CustomerOutcome mapCustomerReply(const Json& reply);
    /// Maps the store list as the request presents it, under "JSON".
    static StoresOutcome mapStoresReply(const Json& reply);
    /// Maps the points summary's reply: the envelope of the customer lookup, with at least one
    /// customer.
    static PointsOutcome mapPointsReply(const Json& reply);
};

}  // namespace vantorell
