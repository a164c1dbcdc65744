#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vantorell/Platform/Store/FetchRequest.hpp"
#include "vantorell/Platform/Store/StoreRow.hpp"

namespace vantorell {

/// One entry of the merchant's category menu, flattened to one row per entry.
/// A value snapshot of a row: changing it changes nothing in the store.
class CategoryMenu {
public:
    static constexpr const char* entityName = "CategoryMenu";

    /// Every row of the entity, in insertion order, when executed unchanged.
    static platform::FetchRequest fetchRequest();
    /// The row's values; nullopt for a row of another entity.
    static std::optional<CategoryMenu> fromRow(const platform::StoreRow& row);
    /// A row of the entity with these values and this rowid.
    platform::StoreRow toRow() const;

    bool operator==(const CategoryMenu&) const = default;

    /// The row's id in the store; 0 for a value that belongs to no stored row.
    std::int64_t rowId = 0;

    /// The entry's display sequence.
    std::optional<std::int64_t> dataSequence;
    /// First-level name.
    std::optional<std::string> level1;
    /// First-level category id.
    std::optional<std::string> level1_Id;
    std::optional<std::string> level2;
    std::optional<std::string> level2_Id;
    std::optional<std::string> level3;
    std::optional<std::string> level3_Id;
    /// The level type given by the service.
    std::optional<std::string> leveltype;
};

}  // namespace vantorell
