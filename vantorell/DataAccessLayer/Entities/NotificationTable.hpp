#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vantorell/Platform/Store/FetchRequest.hpp"
#include "vantorell/Platform/Store/StoreRow.hpp"

namespace vantorell {

/// A received notification; declared for the host, the library never touches it.
/// A value snapshot of a row: changing it changes nothing in the store.
class NotificationTable {
public:
    static constexpr const char* entityName = "NotificationTable";

    /// Every row of the entity, in insertion order, when executed unchanged.
    static platform::FetchRequest fetchRequest();
    /// The row's values; nullopt for a row of another entity.
    static std::optional<NotificationTable> fromRow(const platform::StoreRow& row);
    /// A row of the entity with these values and this rowid.
    platform::StoreRow toRow() const;

    bool operator==(const NotificationTable&) const = default;

    /// The row's id in the store; 0 for a value that belongs to no stored row.
    std::int64_t rowId = 0;

    std::optional<std::string> imageurl;
    std::optional<std::int64_t> isNewNotification;
    std::optional<std::string> message;
    std::optional<std::string> productId;
    std::optional<std::string> type;
};

}  // namespace vantorell
