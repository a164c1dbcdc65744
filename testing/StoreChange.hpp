#pragma once

// The one change of a new device store that the two-process store tests make in each process:
// a cart line of its own, or a configuration list of its own. Header-only.

#include <memory>
#include <string>
#include <vector>

#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"

namespace vantorell::testing {

/// How many rows a configuration list of storeConfiguration holds.
constexpr int kConfigurationRows = 3;

/// Adds a line for the product with this id; true when the line is in the cart afterwards.
inline bool addCartLine(CoreDataAccessLayer& layer, const std::string& productId) {
    ProductListBO product;
    product.productid = productId;
    product.parentId = productId;
    product.cartCount = 1;
    layer.insertProductIntoCartTable(product);
    return layer.getAllCartItemsWithProductId(productId).size() == 1;
}

/// `size` configuration rows "p0", "p1", ... whose values are all `value`.
inline std::vector<Ref<ConfigureBO>> configurationList(int size, const std::string& value) {
    std::vector<Ref<ConfigureBO>> list;
    for (int index = 0; index < size; ++index) {
        auto record = std::make_shared<ConfigureBO>();
        record->propertyname = "p" + std::to_string(index);
        record->propertyvalue = value;
        list.push_back(record);
    }
    return list;
}

/// Replaces the configuration rows with kConfigurationRows rows whose values are all `value`;
/// true when they were committed.
inline bool storeConfiguration(CoreDataAccessLayer& layer, const std::string& value) {
    return layer.insertAllConfigurationsWithArray(configurationList(kConfigurationRows, value));
}

/// Makes the change that `kind` ("cart" or "configuration") names, with `name` as the product
/// id or the value; false for another kind or a change that was not made.
inline bool makeStoreChange(CoreDataAccessLayer& layer, const std::string& kind, const std::string& name) {
    if (kind == "cart") return addCartLine(layer, name);
    if (kind == "configuration") return storeConfiguration(layer, name);
    return false;
}

}  // namespace vantorell::testing
