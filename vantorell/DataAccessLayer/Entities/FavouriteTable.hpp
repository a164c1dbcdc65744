#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vantorell/Platform/Store/FetchRequest.hpp"
#include "vantorell/Platform/Store/StoreRow.hpp"

namespace vantorell {

/// A favourite product; declared for the host, the library never touches it.
/// A value snapshot of a row: changing it changes nothing in the store.
class FavouriteTable {
public:
    static constexpr const char* entityName = "FavouriteTable";

    /// Every row of the entity, in insertion order, when executed unchanged.
    static platform::FetchRequest fetchRequest();
    /// The row's values; nullopt for a row of another entity.
    static std::optional<FavouriteTable> fromRow(const platform::StoreRow& row);
    /// A row of the entity with these values and this rowid.
    platform::StoreRow toRow() const;

    bool operator==(const FavouriteTable&) const = default;

    /// The row's id in the store; 0 for a value that belongs to no stored row.
    std::int64_t rowId = 0;

    std::optional<std::string> brand;
    std::optional<std::int64_t> cartCount;
    std::optional<std::string> cat1;
    std::optional<std::string> cat2;
    std::optional<std::string> cat3;
    std::optional<std::string> catalogSequence;
    std::optional<std::int64_t> hsId;
    std::optional<std::int64_t> inventory;
    std::optional<std::int64_t> isExpress;
    std::optional<std::int64_t> isFavourite;
    std::optional<std::string> mrp;
    std::optional<std::int64_t> productID;
    std::optional<std::string> productTitle;
    std::optional<std::string> smallImage;
    std::optional<std::string> storeId;
    std::optional<std::string> variantProperty;
    std::optional<std::string> variantValue;
    std::optional<std::string> webPrice;
};

}  // namespace vantorell
