#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/DeviceCartRows.hpp"
#include "testing/FormFields.hpp"
#include "testing/LogCapture.hpp"
#include "testing/RecordingTransport.hpp"
#include "testing/ServiceOutcome.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "testing/TemporaryDirectory.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CartItemBO.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Cart.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CartReplyMapping.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Platform/Store/StoreError.hpp"

namespace vantorell {
namespace {

constexpr int lineCount = 40;
constexpr int rounds = 20;

/// An upload reply that gives every line the reply's own key, quantity and price, and refuses
/// the reply's own extra line.
Json uploadReply(const std::string& tag, int quantity) {
    Json lines = Json::array();
    for (int index = 0; index < lineCount; ++index) {
        lines.push_back({{"ProductId", index}, {"VariantProductId", 0}, {"Quantity", quantity},
                         {"MRP", quantity}, {"WebPrice", quantity}, {"CartReferenceKey", tag + std::to_string(index)}});
    }
    return {{"messageCode", "1004"},
            {"Message", ""},
            {"Carts", {{"CartItems", lines}}},
            {"FailedItems", Json::array({{{"ProductId", tag}, {"VariantProductId", "0"}}})}};
}

// Two replies reconciled at once: the cart ends as one of them left it, line for line.
TEST(CartConcurrencyTest, TwoRepliesReconcilingAtOnceNeverMix) {
    platform::Log::setSink([](platform::LogLevel, const std::string&) {});
    testing::TemporaryDirectory directory;
    CoreDataAccessLayer layer;
    layer.setApplicationDocumentsDirectory(directory.path());

    const std::vector<Ref<CartBO>> replies = {
        std::get<Ref<CartBO>>(CartReplyMapping::mapCartReply(uploadReply("A", 2), CartReplyMapping::cartUpload)),
        std::get<Ref<CartBO>>(CartReplyMapping::mapCartReply(uploadReply("B", 3), CartReplyMapping::cartUpload)),
    };
    for (int round = 0; round < rounds; ++round) {
        std::vector<CartTable> rows;
        for (int index = 0; index < lineCount; ++index) {
            const std::string id = std::to_string(index);
            rows.push_back(testing::cartRow(id, id, "0", "P", "", testing::nilGuid, 1));
        }
        rows.push_back(testing::cartRow("A", "A", "0", "P", "", testing::nilGuid, 1));
        rows.push_back(testing::cartRow("B", "B", "0", "P", "", testing::nilGuid, 1));
        layer.deleteAllCartItems();
        testing::insertRows(layer, rows);

        std::vector<std::thread> threads;
        for (const auto& reply : replies) {
            threads.emplace_back([&layer, reply] { layer.reconcileCartWithServer(reply->arrCartItem, reply->arrFailedProducts); });
        }
        for (auto& thread : threads) thread.join();

        const auto cart = testing::allRows(layer);
        ASSERT_EQ(cart.size(), static_cast<std::size_t>(lineCount)) << "round " << round;
        const std::string winner = cart.front().cartReferenceKey.value_or("").substr(0, 1);
        for (const auto& line : cart) {
            EXPECT_EQ(line.cartReferenceKey, winner + line.productId.value_or("")) << "round " << round;
            EXPECT_EQ(line.quantity, winner == "A" ? 2 : 3) << "round " << round;
        }
    }
    platform::Log::setSink({});
}

/// A bundle line and its items, all carrying the bundle's key.
std::vector<CartTable> bundleRows(const std::string& bundleId, int items, std::string& key) {
    key = bundleId;
    for (int item = 1; item <= items; ++item) key += "_" + bundleId + std::to_string(item);
    std::vector<CartTable> rows = {testing::cartRow(bundleId, bundleId, "0", "B", key, testing::nilGuid, 1)};
    for (int item = 1; item <= items; ++item) {
        const std::string id = bundleId + std::to_string(item);
        rows.push_back(testing::cartRow(id, bundleId, id, "P", key, testing::nilGuid, 1));
    }
    return rows;
}

// Two removals answered at once: each hands the host the cart with the other bundle either
// whole or gone, never half removed.
TEST(CartConcurrencyTest, TwoRemovalsAtOnceNeverShowAHalfRemovedBundle) {
    platform::Log::setSink([](platform::LogLevel, const std::string&) {});
    testing::TemporaryDirectory directory;
    CoreDataAccessLayer layer;
    layer.setApplicationDocumentsDirectory(directory.path());
    constexpr int items = 30;

    for (int round = 0; round < rounds; ++round) {
        std::vector<std::string> keys(2);
        auto rows = bundleRows("7", items, keys[0]);
        const auto other = bundleRows("8", items, keys[1]);
        rows.insert(rows.end(), other.begin(), other.end());
        layer.deleteAllCartItems();
        testing::insertRows(layer, rows);

        std::vector<std::vector<Ref<CartItemBO>>> leftSeen(2);
        std::vector<std::thread> threads;
        for (std::size_t index = 0; index < 2; ++index) {
            threads.emplace_back([&layer, &keys, &leftSeen, index] {
                CartItemBO line;
                line.localCartReferenceKey = keys[index];
                leftSeen[index] = layer.removeLineRemovedOnServer(line, /*serverLines=*/1, {});
            });
        }
        for (auto& thread : threads) thread.join();

        EXPECT_TRUE(testing::allRows(layer).empty()) << "round " << round;
        for (std::size_t index = 0; index < 2; ++index) {
            const std::size_t left = leftSeen[index].size();
            EXPECT_TRUE(left == 0 || left == items + 1) << "round " << round << ": " << left << " lines left";
        }
    }
    platform::Log::setSink({});
}

/// The service environment of the upload: a developer API behind a recording transport, a
/// session, and the shared device store in a directory of its own.
class CartUploadRaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Log::setSink([](platform::LogLevel, const std::string&) {});
        platform::HttpTransport::setDefault(transport_);
        platform::Settings::shared().setObject("AccessToken", "access-tok");
    }
    void TearDown() override {
        store_.setAfterCartReadForTesting({});
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
        platform::Log::setSink({});
    }

    /// What an upload sent: each line's product id with the product ids of its items.
    std::vector<std::string> uploadedLines() const {
        std::string inputData;
        for (const auto& request : transport_->requests()) {
            if (request.url.find("/carts/AddCartItems/") != std::string::npos) {
                inputData = testing::formFields(request.body.value_or("")).at("InputData");
            }
        }
        const Json document = Json::parse(inputData);
        std::vector<std::string> lines;
        for (const auto& item : document.at("cart").at("Item")) {
            std::string line = item.at("ProductID").get<std::string>() + ":";
            for (const auto& child : item.at("ChildItem")) line += " " + child.at("ProductID").get<std::string>();
            lines.push_back(line);
        }
        return lines;
    }

    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", "http://127.0.0.1:8080/DeveloperAPI"},
        {"MERCHANT_ID", "M1"},
        {"PUBLIC_KEY", "pk"},
        {"SECRET_KEY", "sk"},
    }};
    testing::SharedStoreIn sharedStore_{environment_.directory()};
    CoreDataAccessLayer& store_ = sharedStore_.store();
    std::shared_ptr<testing::RecordingTransport> transport_ = std::make_shared<testing::RecordingTransport>();
};

// An upload while a reply removes a bundle: the reply is handled after the upload's first read
// of the device cart, then after its second, and so on until it comes after the last. Each time
// the bundle goes out with all its items or not at all, never as a bundle without items.
TEST_F(CartUploadRaceTest, ABundleRemovedDuringAnUploadIsSentWholeOrNotAtAll) {
    const std::string key = "7_71_72";
    auto bundle = std::make_shared<CartItemBO>();
    bundle->ProductId = "7";
    bundle->CartReferenceKey = "KB";
    bundle->cartCount = 1;
    bundle->localCartReferenceKey = key;
    transport_->respondWith([](const platform::TransportRequest& request) {
        // After the removal the server cart keeps the product line.
        const bool removal = request.url.find("/carts/Remove/") != std::string::npos;
        return testing::RecordingTransport::reply(
            removal ? R"({"messageCode":"1004","Message":"ok","Carts":{"CartItems":[{"ProductId":11}]}})"
                    : R"({"messageCode":"1004","Message":"ok","Carts":{"CartItems":[]}})");
    });

    for (int removalAfterRead = 1;; ++removalAfterRead) {
        SCOPED_TRACE("the removal is handled after read " + std::to_string(removalAfterRead));
        store_.deleteAllCartItems();
        testing::insertRows(store_, {
                                        testing::cartRow("11", "11", "0", "P", "", testing::nilGuid, 1),
                                        testing::cartRow("7", key, "0", "B", key, testing::nilGuid, 1),
                                        testing::cartRow("71", key, "71", "P", key, testing::nilGuid, 1),
                                        testing::cartRow("72", key, "72", "P", key, testing::nilGuid, 1),
                                    });
        std::atomic<int> reads{0};
        store_.setAfterCartReadForTesting([&] {
            if (++reads != removalAfterRead) return;
            testing::ServiceOutcome<Ref<CartBO>> removal;
            Cart().removeItemFromCartWith(bundle, removal.success.callback(), removal.failure.callback());
            transport_->waitIdle();  // the reply has been handled: the bundle is gone
            EXPECT_EQ(removal.success.calls(), 1);
        });
        testing::ServiceOutcome<Ref<CartBO>> upload;
        Cart().addCartProductsToServer({}, true, false, "", "", upload.success.callback(), upload.failure.callback());
        store_.setAfterCartReadForTesting({});
        transport_->waitIdle();
        EXPECT_EQ(upload.calls(), 1);

        const auto sent = uploadedLines();
        const std::vector<std::string> whole = {"11:", "7: 71 72"};
        const std::vector<std::string> removed = {"11:"};
        EXPECT_TRUE(sent == whole || sent == removed) << ::testing::PrintToString(sent);
        if (reads <= removalAfterRead) break;  // the removal came after the upload's last read
    }
}

// A store that fails between the upload's reads of the device cart: nothing is sent, neither the
// lines read before the failure nor an empty cart, and the host hears of the failure.
TEST_F(CartUploadRaceTest, AStoreFailureDuringTheUploadsReadSendsNothing) {
    store_.deleteAllCartItems();
    testing::insertRows(store_, {
                                    testing::cartRow("11", "11", "0", "P", "", testing::nilGuid, 1),
                                    testing::cartRow("7", "7_71", "0", "B", "7_71", testing::nilGuid, 1),
                                    testing::cartRow("71", "7_71", "71", "P", "7_71", testing::nilGuid, 1),
                                });
    testing::LogCapture log(platform::LogLevel::Warning);
    store_.setBetweenCartUploadReadsForTesting([] { throw platform::StoreError("disk I/O error"); });
    testing::ServiceOutcome<Ref<CartBO>> upload;
    Cart().addCartProductsToServer({}, true, false, "", "", upload.success.callback(), upload.failure.callback());
    store_.setBetweenCartUploadReadsForTesting({});

    EXPECT_EQ(upload.callsOnceSettled(), 1);
    ASSERT_EQ(upload.failure.calls(), 1);
    EXPECT_EQ(upload.failure.last(), BaseBL::SERVER_ERROR);
    EXPECT_TRUE(transport_->requests().empty());
    EXPECT_EQ(log.linesWith("addCartProductsToServer fails without sending: the device cart could not be read").size(), 1u);
}

}  // namespace
}  // namespace vantorell
