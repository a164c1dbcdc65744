#pragma once

#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/BannersBO.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The merchant's promotional banners from the front API.
class Banner : public BaseBL {
public:
    /// All banners of the merchant. successMessage receives one record per banner, in reply
    /// order; failureMessage receives a text. Exactly one is called, once, on a library thread.
    void getAllBanners(Callback<std::vector<Ref<BannersBO>>> successMessage, Callback<std::string> failureMessage);
};

}  // namespace vantorell
