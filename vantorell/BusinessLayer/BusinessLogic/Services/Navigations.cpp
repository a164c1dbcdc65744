#include "vantorell/BusinessLayer/BusinessLogic/Services/Navigations.hpp"

namespace vantorell {

void Navigations::getallCategoryMenu(const std::string& /*refcode*/, Callback<std::string> /*successMessage*/,
                                     Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

}  // namespace vantorell
