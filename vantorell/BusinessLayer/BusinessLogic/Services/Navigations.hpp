#pragma once

#include <string>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The merchant's category menu, kept in the device store for the host to read.
class Navigations : public BaseBL {
public:
    /// Downloads the category menu and replaces the stored one with it. successMessage receives
    /// the text "Sucess" once the store holds the new menu; failureMessage receives a text.
    /// Exactly one is called, once, on a library thread.
    void getallCategoryMenu(const std::string& refcode, Callback<std::string> successMessage,
                            Callback<std::string> failureMessage);
};

}  // namespace vantorell
