#pragma once

#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/LocationBO.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The merchant's locations from the developer API.
class Location : public BaseBL {
public:
    /// One record per location (name, address, code, id), in reply order. Exactly one callback
    /// is called, once, on a library thread.
    void getLocationCodeFromDeveloperAPI(Callback<std::vector<Ref<LocationBO>>> successMessage,
                                         Callback<std::string> failureMessage);
};

}  // namespace vantorell
