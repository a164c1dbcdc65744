/*
 * Converts a cart line between the CartTable value and a store row of the entity named by
 * entityName. fromRow reads each attribute through an entity_value helper chosen by the field's
 * type, and toRow writes it back through the matching toStore overload, so both methods must use
 * the same attribute strings for a value to survive a round trip. Both carry rowId across.
 */
#include "vantorell/DataAccessLayer/Entities/CartTable.hpp"

#include "vantorell/DataAccessLayer/Entities/EntityValue.hpp"
#include "vantorell/Platform/Store/EntitySchema.hpp"

namespace vantorell {

platform::FetchRequest CartTable::fetchRequest() { return {entityName, {}}; }

std::optional<CartTable> CartTable::fromRow(const platform::StoreRow& row) {
    // A row of any other entity yields nullopt, so a caller can hand over any fetched row and test
    // the result.
    if (row.entity().name() != entityName) {
        return std::nullopt;
    }
    CartTable value;
    value.rowId = row.rowId();
    value.cartReferenceKey = entity_value::text(row, "cartReferenceKey");
    value.inventory = entity_value::number(row, "inventory");
    value.localReferenceKey = entity_value::text(row, "localReferenceKey");
    value.mrp = entity_value::text(row, "mrp");
    value.parentCatTitle = entity_value::text(row, "parentCatTitle");
    value.parentId = entity_value::text(row, "parentId");
    value.productId = entity_value::text(row, "productId");
    value.productTitle = entity_value::text(row, "productTitle");
    // The four 16-bit fields go through int16: absent reads 0, and a stored 32768 reads 32767
    // rather than wrapping to -32768, so an unset attribute and a stored 0 read alike.
    value.quantity = entity_value::int16(row, "quantity");
    value.smallImage = entity_value::text(row, "smallImage");
    value.type = entity_value::text(row, "type");
    value.varientProductId = entity_value::text(row, "varientProductId");
    value.webPrice = entity_value::text(row, "webPrice");
    value.varientProperty = entity_value::text(row, "varientProperty");
    value.varientValue = entity_value::text(row, "varientValue");
    value.cappedRefKey = entity_value::text(row, "cappedRefKey");
    value.priceCapped = entity_value::text(row, "priceCapped");
    value.totalCap = entity_value::int16(row, "totalCap");
    value.catalogpromotionDiscount = entity_value::int16(row, "catalogpromotionDiscount");
    value.bundleCartReferenceKey = entity_value::text(row, "bundleCartReferenceKey");
    // The three flags read true for any nonzero number, so a stored 2 reads true and toRow writes
    // it back as 1.
    value.isPrimaryProduct = entity_value::boolean(row, "isPrimaryProduct");
    value.itemPromotionDiscountAmount = entity_value::int16(row, "itemPromotionDiscountAmount");
    value.isPromotionProduct = entity_value::boolean(row, "isPromotionProduct");
    value.isDefaultBundleItem = entity_value::boolean(row, "isDefaultBundleItem");
    return value;
}

platform::StoreRow CartTable::toRow() const {
    // Requires the standard schema to declare this entity, since the lookup's result is
    // dereferenced.
    platform::StoreRow row(*platform::EntitySchema::standard().entity(entityName));
    row.setRowId(rowId);
    // Each attribute is set even when absent, as an empty StoreValue; the names must match those
    // fromRow reads.
    row.set("cartReferenceKey", entity_value::toStore(cartReferenceKey));
    row.set("inventory", entity_value::toStore(inventory));
    row.set("localReferenceKey", entity_value::toStore(localReferenceKey));
    row.set("mrp", entity_value::toStore(mrp));
    row.set("parentCatTitle", entity_value::toStore(parentCatTitle));
    row.set("parentId", entity_value::toStore(parentId));
    row.set("productId", entity_value::toStore(productId));
    row.set("productTitle", entity_value::toStore(productTitle));
    // The 16-bit fields are widened to int64 and the flags written as 1 or 0, the forms fromRow
    // reads back.
    row.set("quantity", entity_value::toStore(quantity));
    row.set("smallImage", entity_value::toStore(smallImage));
    row.set("type", entity_value::toStore(type));
    row.set("varientProductId", entity_value::toStore(varientProductId));
    row.set("webPrice", entity_value::toStore(webPrice));
    row.set("varientProperty", entity_value::toStore(varientProperty));
    row.set("varientValue", entity_value::toStore(varientValue));
    row.set("cappedRefKey", entity_value::toStore(cappedRefKey));
    row.set("priceCapped", entity_value::toStore(priceCapped));
    row.set("totalCap", entity_value::toStore(totalCap));
    row.set("catalogpromotionDiscount", entity_value::toStore(catalogpromotionDiscount));
    row.set("bundleCartReferenceKey", entity_value::toStore(bundleCartReferenceKey));
    row.set("isPrimaryProduct", entity_value::toStore(isPrimaryProduct));
    row.set("itemPromotionDiscountAmount", entity_value::toStore(itemPromotionDiscountAmount));
    row.set("isPromotionProduct", entity_value::toStore(isPromotionProduct));
    row.set("isDefaultBundleItem", entity_value::toStore(isDefaultBundleItem));
    return row;
}

}  // namespace vantorell
