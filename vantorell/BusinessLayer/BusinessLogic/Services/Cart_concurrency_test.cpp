#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/DeviceCartRows.hpp"
#include "testing/TemporaryDirectory.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CartItemBO.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CartReplyMapping.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Log.hpp"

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

}  // namespace
}  // namespace vantorell
