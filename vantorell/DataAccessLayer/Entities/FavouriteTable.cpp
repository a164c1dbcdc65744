/*
 * Converts a favourite product between the FavouriteTable value and a store row of its entity.
 * Every attribute is an optional, text or int64, read by entity_value::text or number and written
 * by the matching toStore overload, so an absent attribute stays absent and a stored number comes
 * back unchanged rather than clamped. fromRow and toRow must name the same attribute strings for a
 * value to round-trip.
 */
#include "vantorell/DataAccessLayer/Entities/FavouriteTable.hpp"

#include "vantorell/DataAccessLayer/Entities/EntityValue.hpp"
#include "vantorell/Platform/Store/EntitySchema.hpp"

namespace vantorell {

platform::FetchRequest FavouriteTable::fetchRequest() { return {entityName, {}}; }

std::optional<FavouriteTable> FavouriteTable::fromRow(const platform::StoreRow& row) {
    // A row of another entity yields nullopt, so any fetched row can be passed in and the result
    // tested.
    if (row.entity().name() != entityName) {
        return std::nullopt;
    }
    FavouriteTable value;
    value.rowId = row.rowId();
    value.brand = entity_value::text(row, "brand");
    value.cartCount = entity_value::number(row, "cartCount");
    value.cat1 = entity_value::text(row, "cat1");
    value.cat2 = entity_value::text(row, "cat2");
    value.cat3 = entity_value::text(row, "cat3");
    value.catalogSequence = entity_value::text(row, "catalogSequence");
    value.hsId = entity_value::number(row, "hsId");
    value.inventory = entity_value::number(row, "inventory");
    // isExpress and isFavourite are read as plain numbers, not through boolean, so a stored 2
    // reads as 2 and nullopt stays distinct from 0.
    value.isExpress = entity_value::number(row, "isExpress");
    value.isFavourite = entity_value::number(row, "isFavourite");
    value.mrp = entity_value::text(row, "mrp");
    value.productID = entity_value::number(row, "productID");
    value.productTitle = entity_value::text(row, "productTitle");
    value.smallImage = entity_value::text(row, "smallImage");
    value.storeId = entity_value::text(row, "storeId");
    value.variantProperty = entity_value::text(row, "variantProperty");
    value.variantValue = entity_value::text(row, "variantValue");
    value.webPrice = entity_value::text(row, "webPrice");
    return value;
}

platform::StoreRow FavouriteTable::toRow() const {
    // The standard schema must declare this entity, since the lookup's result is dereferenced.
    platform::StoreRow row(*platform::EntitySchema::standard().entity(entityName));
    // The snapshot's rowid, 0 when never stored, goes into the row as is.
    row.setRowId(rowId);
    row.set("brand", entity_value::toStore(brand));
    row.set("cartCount", entity_value::toStore(cartCount));
    row.set("cat1", entity_value::toStore(cat1));
    row.set("cat2", entity_value::toStore(cat2));
    row.set("cat3", entity_value::toStore(cat3));
    row.set("catalogSequence", entity_value::toStore(catalogSequence));
    row.set("hsId", entity_value::toStore(hsId));
    row.set("inventory", entity_value::toStore(inventory));
    row.set("isExpress", entity_value::toStore(isExpress));
    row.set("isFavourite", entity_value::toStore(isFavourite));
    row.set("mrp", entity_value::toStore(mrp));
    row.set("productID", entity_value::toStore(productID));
    row.set("productTitle", entity_value::toStore(productTitle));
    row.set("smallImage", entity_value::toStore(smallImage));
    row.set("storeId", entity_value::toStore(storeId));
    row.set("variantProperty", entity_value::toStore(variantProperty));
    row.set("variantValue", entity_value::toStore(variantValue));
    row.set("webPrice", entity_value::toStore(webPrice));
    return row;
}

}  // namespace vantorell
