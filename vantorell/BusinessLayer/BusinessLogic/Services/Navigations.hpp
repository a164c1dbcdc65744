#pragma once

#include <string>
#include <variant>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CategoryBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The merchant's category menu, kept in the device store for the host to read.
class Navigations : public BaseBL {
public:
    /// Downloads the category menu and replaces the stored one with it (an empty menu empties
    /// it). successMessage receives the text "Sucess" once the store holds the new menu;
    /// failureMessage receives the server's "Message", or SERVER_ERROR when there is none or the
    /// store could not keep the new menu; on every failure the stored menu stays as it was.
    /// Exactly one is called, once, on a library thread; nothing waits for the main queue.
    void getallCategoryMenu(const std::string& refcode, Callback<std::string> successMessage,
                            Callback<std::string> failureMessage);

    /// Maps a menu reply to its entries, one record per entry of "Navigations" with its levels
    /// one lower than the reply numbers them ("Level2Name" is level1).
    static std::variant<std::vector<Ref<CategoryBO>>, std::string> mapCategoryMenuReply(const Json& reply);
};

}  // namespace vantorell
