#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vantorell/Platform/Store/FetchRequest.hpp"
#include "vantorell/Platform/Store/StoreRow.hpp"

namespace vantorell {

/// One configuration property of the merchant.
/// A value snapshot of a row: changing it changes nothing in the store.
class Configuration {
public:
    static constexpr const char* entityName = "Configuration";

    /// Every row of the entity, in insertion order, when executed unchanged.
    static platform::FetchRequest fetchRequest();
    /// The row's values; nullopt for a row of another entity.
    static std::optional<Configuration> fromRow(const platform::StoreRow& row);
    /// A row of the entity with these values and this rowid.
    platform::StoreRow toRow() const;

    bool operator==(const Configuration&) const = default;

    /// The row's id in the store; 0 for a value that belongs to no stored row.
    std::int64_t rowId = 0;

    /// Never written by the library.
    std::optional<std::string> pk;
    /// The property's name, the lookup key; not unique.
    std::optional<std::string> propertyName;
    std::optional<std::string> propertyValue;
};

}  // namespace vantorell
