#include "vantorell/BusinessLayer/BusinessLogic/Services/Location.hpp"

namespace vantorell {

void Location::getLocationCodeFromDeveloperAPI(Callback<std::vector<Ref<LocationBO>>> /*successMessage*/,
                                               Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

}  // namespace vantorell
