#pragma once

#include <string>
#include <vector>

#include "examples/StepRunner.hpp"

namespace vantorell::examples {

/// The customer who shops in the session: who logs in, and the mobile number the loyalty CRM
/// knows them by. Against a real merchant these come from the environment.
struct Shopper {
    std::string userName;
    std::string password;
    std::string extensionCode;
    std::string mobile;
};

/// A whole shop session as a host application runs it, one step per screen the customer goes
/// through, each calling the library as the host would and showing what the customer sees.
class ShopSession {
public:
    explicit ShopSession(Shopper shopper);

    /// Adds the session's steps to the runner, in the order the customer takes them.
    void addSteps(StepRunner& runner);

private:
    std::vector<std::string> configuration();
    std::vector<std::string> loyaltyPoints();
    std::vector<std::string> photoUpload();

    Shopper shopper_;
};

}  // namespace vantorell::examples
