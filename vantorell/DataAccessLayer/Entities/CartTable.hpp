#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vantorell/Platform/Store/FetchRequest.hpp"
#include "vantorell/Platform/Store/StoreRow.hpp"

namespace vantorell {

/// One line of the device cart. Attributes 14 and on are declared for the host; the library
/// leaves them unset.
/// A value snapshot of a row: changing it changes nothing in the store.
class CartTable {
public:
    static constexpr const char* entityName = "CartTable";

    /// Every row of the entity, in insertion order, when executed unchanged.
    static platform::FetchRequest fetchRequest();
    /// The row's values; nullopt for a row of another entity.
    static std::optional<CartTable> fromRow(const platform::StoreRow& row);
    /// A row of the entity with these values and this rowid.
    platform::StoreRow toRow() const;

    bool operator==(const CartTable&) const = default;

    /// The row's id in the store; 0 for a value that belongs to no stored row.
    std::int64_t rowId = 0;

    /// The server cart's reference of the line; the nil GUID while the server does not know it.
    std::optional<std::string> cartReferenceKey;
    /// Stock count of the product.
    std::optional<std::int64_t> inventory;
    /// The line's device key, by which lines are found, updated and removed.
    std::optional<std::string> localReferenceKey;
    /// List price as text.
    std::optional<std::string> mrp;
    /// Title of the product's category.
    std::optional<std::string> parentCatTitle;
    /// Product id of the line's parent: the product itself, or the bundle it belongs to.
    std::optional<std::string> parentId;
    std::optional<std::string> productId;
    std::optional<std::string> productTitle;
    /// Units on the line.
    std::int16_t quantity = 0;
    /// URL text of the product's small image.
    std::optional<std::string> smallImage;
    /// "P" for a product line, "B" for a bundle line.
    std::optional<std::string> type;
    /// Id of the chosen variant.
    std::optional<std::string> varientProductId;
    /// Selling price as text.
    std::optional<std::string> webPrice;
    std::optional<std::string> varientProperty;
    std::optional<std::string> varientValue;
    std::optional<std::string> cappedRefKey;
    std::optional<std::string> priceCapped;
    std::int16_t totalCap = 0;
    std::int16_t catalogpromotionDiscount = 0;
    std::optional<std::string> bundleCartReferenceKey;
    bool isPrimaryProduct = false;
    std::int16_t itemPromotionDiscountAmount = 0;
    bool isPromotionProduct = false;
    bool isDefaultBundleItem = false;
};

}  // namespace vantorell
