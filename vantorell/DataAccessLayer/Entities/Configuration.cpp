/*
 * Converts a configuration property between the Configuration value and a store row; its three
 * text attributes are optionals, so each stays absent when absent, and the rowid is carried
 * across.
 */
#include "vantorell/DataAccessLayer/Entities/Configuration.hpp"

#include "vantorell/DataAccessLayer/Entities/EntityValue.hpp"
#include "vantorell/Platform/Store/EntitySchema.hpp"

namespace vantorell {

platform::FetchRequest Configuration::fetchRequest() { return {entityName, {}}; }

std::optional<Configuration> Configuration::fromRow(const platform::StoreRow& row) {
    // Any other entity's row gives nullopt.
    if (row.entity().name() != entityName) {
        return std::nullopt;
    }
    Configuration value;
    value.rowId = row.rowId();
    value.pk = entity_value::text(row, "pk");
    value.propertyName = entity_value::text(row, "propertyName");
    value.propertyValue = entity_value::text(row, "propertyValue");
    return value;
}

platform::StoreRow Configuration::toRow() const {
    // The schema lookup is dereferenced, so the standard schema must declare this entity; pk is
    // written too, as an empty value while unset.
    platform::StoreRow row(*platform::EntitySchema::standard().entity(entityName));
    row.setRowId(rowId);
    row.set("pk", entity_value::toStore(pk));
    row.set("propertyName", entity_value::toStore(propertyName));
    row.set("propertyValue", entity_value::toStore(propertyValue));
    return row;
}

}  // namespace vantorell
