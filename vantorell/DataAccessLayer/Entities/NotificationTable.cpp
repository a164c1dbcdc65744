/*
 * Converts a received notification between the NotificationTable value and a store row; all five
 * attributes are optionals, so absent ones round-trip as absent.
 */
#include "vantorell/DataAccessLayer/Entities/NotificationTable.hpp"

#include "vantorell/DataAccessLayer/Entities/EntityValue.hpp"
#include "vantorell/Platform/Store/EntitySchema.hpp"

namespace vantorell {

platform::FetchRequest NotificationTable::fetchRequest() { return {entityName, {}}; }

std::optional<NotificationTable> NotificationTable::fromRow(const platform::StoreRow& row) {
    if (row.entity().name() != entityName) {
        return std::nullopt;
    }
    NotificationTable value;
    value.rowId = row.rowId();
    value.imageurl = entity_value::text(row, "imageurl");
    // isNewNotification is an optional int64, not a flag: any stored number, 1 or otherwise, reads
    // back as is.
    value.isNewNotification = entity_value::number(row, "isNewNotification");
    value.message = entity_value::text(row, "message");
    value.productId = entity_value::text(row, "productId");
    value.type = entity_value::text(row, "type");
    return value;
}

platform::StoreRow NotificationTable::toRow() const {
    // Requires the standard schema to declare this entity, as the lookup's result is dereferenced.
    platform::StoreRow row(*platform::EntitySchema::standard().entity(entityName));
    row.setRowId(rowId);
    row.set("imageurl", entity_value::toStore(imageurl));
    row.set("isNewNotification", entity_value::toStore(isNewNotification));
    row.set("message", entity_value::toStore(message));
    row.set("productId", entity_value::toStore(productId));
    row.set("type", entity_value::toStore(type));
    return row;
}

}  // namespace vantorell
