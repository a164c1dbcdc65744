#pragma once

#include <string>
#include <vector>

#include "examples/StepRunner.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/PaymentOptionsBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductDetailBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductsBO.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell::examples {

/// What the customer does in the session: who logs in, what they search for and which bundle
/// they open. Against the stand-in it comes from its sample shop; against a real merchant from
/// the environment.
struct ShopPlan {
    std::string userName;
    std::string password;
    std::string searchText;
    std::string bundleProductId;
};

/// A whole shop session as a host application runs it, one step per screen the customer goes
/// through, each calling the library as the host would and showing what the customer sees.
/// A step that needs what an earlier step found fails when that step failed.
class ShopSession {
public:
    explicit ShopSession(ShopPlan plan);

    /// Adds the session's steps to the runner, in the order the customer takes them.
    void addSteps(StepRunner& runner);

private:
    std::vector<std::string> configuration();
    std::vector<std::string> banners();
    std::vector<std::string> categoryMenu();
    std::vector<std::string> search();
    std::vector<std::string> bundleDetail();
    std::vector<std::string> login();
    std::vector<std::string> addToCartAndUpload();
    std::vector<std::string> address();
    std::vector<std::string> shippingMode();
    std::vector<std::string> deliverySlot();
    std::vector<std::string> voucher();
    std::vector<std::string> placeOrder();
    std::vector<std::string> orderHistory();
    std::vector<std::string> loyaltyPoints();
    std::vector<std::string> shoppingList();
    std::vector<std::string> photoUpload();
    std::vector<std::string> logout();

    void fillDeviceCart();

    ShopPlan plan_;
    Ref<ProductsBO> found_;
    Ref<ProductDetailBO> bundle_;
    Ref<PaymentOptionsBO> payment_;
};

}  // namespace vantorell::examples
