#pragma once

// Device-cart rows for tests of the services that keep the device cart in step with the server.
// Header-only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/DataAccessLayer/Entities/CartTable.hpp"

namespace vantorell::testing {

inline const std::string nilGuid = "00000000-0000-0000-0000-000000000000";

/// One row: `type` "P" for a product or bundle item, "B" for a bundle line.
inline CartTable cartRow(std::string productId, std::string parentId, std::string variant, std::string type,
                         std::string localKey, std::string cartKey, std::int16_t quantity) {
    CartTable row;
    row.productId = std::move(productId);
    row.parentId = std::move(parentId);
    row.varientProductId = std::move(variant);
    row.type = std::move(type);
    row.localReferenceKey = std::move(localKey);
    row.cartReferenceKey = std::move(cartKey);
    row.quantity = quantity;
    row.mrp = "1.00";
    row.webPrice = "1.00";
    return row;
}

/// Adds the rows in order, in one transaction.
inline void insertRows(CoreDataAccessLayer& layer, const std::vector<CartTable>& rows) {
    auto store = layer.managedObjectContext();
    store->transaction([&] {
        for (const auto& row : rows) store->insert(row.toRow());
    });
}

/// Every row of the device cart, in insertion order.
inline std::vector<CartTable> allRows(CoreDataAccessLayer& layer) { return layer.getDataForCartEntity(""); }

/// The product ids of the device cart's lines.
inline std::set<std::string> lineIds(CoreDataAccessLayer& layer) {
    std::set<std::string> ids;
    for (const auto& line : layer.getAllCartItems()) ids.insert(line->ProductId);
    return ids;
}

/// The product ids that a fresh opening of the store in `directory` reads.
inline std::set<std::string> lineIdsOnOpening(const std::filesystem::path& directory) {
    CoreDataAccessLayer layer;
    layer.setApplicationDocumentsDirectory(directory);
    return lineIds(layer);
}

}  // namespace vantorell::testing
