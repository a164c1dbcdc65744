#pragma once

#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/LocationBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The merchant's address geography (countries, states, cities) and its stores. Every operation
/// calls exactly one of its callbacks, once, on a library thread; failureMessage always receives
/// a text.
class Store : public BaseBL {
public:
    /// successMessage receives the whole reply object.
    void getAllCountries(Callback<Json> successMessage, Callback<std::string> failureMessage);
    /// successMessage receives the reply's state objects as they came.
    void getAllStatesByCountryId(const std::string& countryId, Callback<std::vector<Json>> successMessage,
                                 Callback<std::string> failureMessage);
    /// successMessage receives the reply's city objects as they came.
    void getAllCitiesByStateId(const std::string& stateId, Callback<std::vector<Json>> successMessage,
                               Callback<std::string> failureMessage);

    /// Every store of the merchant, one record each, in reply order.
    void getAllStores(Callback<std::vector<Ref<LocationBO>>> successMessage, Callback<std::string> failureMessage);
    /// The stores that serve a pin code.
    void getStoresWithPincode(const std::string& strPinCode, Callback<std::vector<Ref<LocationBO>>> successMessage,
                              Callback<std::string> failureMessage);
    /// The stores nearest to a position.
    void getNearestLocations(const std::string& latitude, const std::string& logitute,
                             Callback<std::vector<Ref<LocationBO>>> successMessage,
                             Callback<std::string> failureMessage);
};

}  // namespace vantorell
