#include "vantorell/BusinessLayer/BusinessLogic/Services/Store.hpp"

namespace vantorell {

void Store::getAllCountries(Callback<Json> /*successMessage*/, Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Store::getAllStatesByCountryId(const std::string& /*countryId*/, Callback<std::vector<Json>> /*successMessage*/,
                                    Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Store::getAllCitiesByStateId(const std::string& /*stateId*/, Callback<std::vector<Json>> /*successMessage*/,
                                  Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Store::getAllStores(Callback<std::vector<Ref<LocationBO>>> /*successMessage*/,
                         Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Store::getStoresWithPincode(const std::string& /*strPinCode*/,
                                 Callback<std::vector<Ref<LocationBO>>> /*successMessage*/,
                                 Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Store::getNearestLocations(const std::string& /*latitude*/, const std::string& /*logitute*/,
                                Callback<std::vector<Ref<LocationBO>>> /*successMessage*/,
                                Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

}  // namespace vantorell
