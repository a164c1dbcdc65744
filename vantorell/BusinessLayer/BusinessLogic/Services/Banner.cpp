#include "vantorell/BusinessLayer/BusinessLogic/Services/Banner.hpp"

namespace vantorell {

void Banner::getAllBanners(Callback<std::vector<Ref<BannersBO>>> /*successMessage*/,
                           Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

}  // namespace vantorell
