#pragma once

#include <string>
#include <variant>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/BannersBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The merchant's promotional banners from the front API.
class Banner : public BaseBL {
public:
    /// The failure text of every reply that is not a success.
    static inline const std::string& BANNERS_ERROR = *new std::string("Error in getting banners");

    /// All banners of the merchant. successMessage receives one record per banner, in reply
    /// order; failureMessage receives SERVER_ERROR when no usable reply came (the delegate hears
    /// of that first: parsingDidFail with SERVER_ERROR and the tag getAllBanners), else
    /// BANNERS_ERROR. Exactly one is called, once, on a library thread.
    void getAllBanners(Callback<std::vector<Ref<BannersBO>>> successMessage, Callback<std::string> failureMessage);

    /// Maps a banner reply: "MessageCode" must be the text of 200 and "Message" must say
    /// "success" in any letter case.
    static std::variant<std::vector<Ref<BannersBO>>, std::string> mapBannersReply(const Json& reply);
};

}  // namespace vantorell
