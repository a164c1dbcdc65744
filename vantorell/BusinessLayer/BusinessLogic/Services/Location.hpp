#pragma once

#include <string>
#include <variant>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/LocationBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The merchant's locations from the developer API.
class Location : public BaseBL {
public:
    /// One record per location (name, address, code, id), in reply order. failureMessage
    /// receives the server's "Message" or SERVER_ERROR; when no usable reply came, the delegate
    /// hears of it first (parsingDidFail with SERVER_ERROR and the tag GetLocationCode).
    /// Exactly one callback is called, once, on a library thread.
    void getLocationCodeFromDeveloperAPI(Callback<std::vector<Ref<LocationBO>>> successMessage,
                                         Callback<std::string> failureMessage);

    /// Maps a locations reply: "messageCode" the text of 1004 and "Locations" a list of objects.
    static std::variant<std::vector<Ref<LocationBO>>, std::string> mapLocationsReply(const Json& reply);
};

}  // namespace vantorell
