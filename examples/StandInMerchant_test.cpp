#include "examples/StandInMerchant.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/ServiceOutcome.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Product.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "testing/SettingsTestSeam.hpp"

namespace vantorell::examples {
namespace {

// The stand-in as a host meets it: through the host configuration it writes.
TEST(StandInMerchantTest, AnswersTheDetailOfEveryProductOfItsCatalogue) {
    StandInMerchant merchant;
    testing::TemporaryDirectory resources;
    merchant.writeHostConfiguration(resources.path());
    FrameworkSession::sharedQZSession().reloadForTesting(resources.path() / FrameworkSession::kFileName);
    vantorell::testing::SettingsTestSeam::reload(platform::Settings::shared(), resources.path() / "Settings.plist");

    std::vector<std::pair<long, std::string>> products;
    for (const auto& product : merchant.catalogue().products) products.emplace_back(product.id, product.title);
    // The bundle is checked as well as the listed products, by its own id and title.
    products.emplace_back(merchant.catalogue().bundle.id, merchant.catalogue().bundle.title);
    for (const auto& [id, title] : products) {
        SCOPED_TRACE(id);
        testing::ServiceOutcome<Ref<ProductDetailBO>> outcome;
        Product().getProductDetail(std::to_string(id), outcome.success.callback(), outcome.failure.callback());
        ASSERT_EQ(outcome.callsOnceSettled(), 1);
        // When success did not come, the failure's message is shown with the assertion.
        ASSERT_EQ(outcome.success.calls(), 1) << outcome.failure.last().value_or("");
        EXPECT_EQ(outcome.success.last().value()->producttitle, title);
    }

    testing::ServiceOutcome<Ref<ProductDetailBO>> unknown;
    // 4242 is used as an id the catalogue lacks; the only answer must be the failure callback with
    // this message.
    Product().getProductDetail("4242", unknown.success.callback(), unknown.failure.callback());
    ASSERT_EQ(unknown.callsOnceSettled(), 1);
    EXPECT_EQ(unknown.failure.last(), "No such product.");
}

}  // namespace
}  // namespace vantorell::examples
