/*
 * Converts a category menu entry between the CategoryMenu value and a store row of its entity;
 * every attribute is an optional, so an absent attribute stays absent in both directions.
 */
#include "vantorell/DataAccessLayer/Entities/CategoryMenu.hpp"

#include "vantorell/DataAccessLayer/Entities/EntityValue.hpp"
#include "vantorell/Platform/Store/EntitySchema.hpp"

namespace vantorell {

platform::FetchRequest CategoryMenu::fetchRequest() { return {entityName, {}}; }

std::optional<CategoryMenu> CategoryMenu::fromRow(const platform::StoreRow& row) {
    // A row of any other entity yields nullopt, so callers can pass any fetched row and test the
    // result.
    if (row.entity().name() != entityName) {
        return std::nullopt;
    }
    CategoryMenu value;
    value.rowId = row.rowId();
    // dataSequence stays an optional int64: a stored 0 reads as 0 and a missing one as nullopt,
    // unlike CartTable's 16-bit fields.
    value.dataSequence = entity_value::number(row, "dataSequence");
    value.level1 = entity_value::text(row, "level1");
    value.level1_Id = entity_value::text(row, "level1_Id");
    value.level2 = entity_value::text(row, "level2");
    value.level2_Id = entity_value::text(row, "level2_Id");
    value.level3 = entity_value::text(row, "level3");
    value.level3_Id = entity_value::text(row, "level3_Id");
    value.leveltype = entity_value::text(row, "leveltype");
    return value;
}

platform::StoreRow CategoryMenu::toRow() const {
    // Requires the standard schema to declare this entity, as the lookup's result is dereferenced;
    // each level and its id are written as text.
    platform::StoreRow row(*platform::EntitySchema::standard().entity(entityName));
    row.setRowId(rowId);
    row.set("dataSequence", entity_value::toStore(dataSequence));
    row.set("level1", entity_value::toStore(level1));
    row.set("level1_Id", entity_value::toStore(level1_Id));
    row.set("level2", entity_value::toStore(level2));
    row.set("level2_Id", entity_value::toStore(level2_Id));
    row.set("level3", entity_value::toStore(level3));
    row.set("level3_Id", entity_value::toStore(level3_Id));
    row.set("leveltype", entity_value::toStore(leveltype));
    return row;
}

}  // namespace vantorell
