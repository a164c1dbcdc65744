/*
 * Describes the fixed set of tables the store uses and turns them into SQL. libraryEntities lists
 * five entities, each with typed attributes and optionally attributes to index.
 * EntitySchema::standard wraps them once, with version 1, in one shared instance.
 * creationStatements emits a CREATE TABLE IF NOT EXISTS per entity, followed by a CREATE INDEX IF
 * NOT EXISTS per indexed attribute, so running them again on an existing database adds nothing
 * twice. Every generated name goes through quoteIdentifier, and lookups by entity or attribute
 * name are linear scans that return the first match.
 */
#include "vantorell/Platform/Store/EntitySchema.hpp"

#include <utility>

namespace vantorell::platform {

namespace {

// Short aliases keep the attribute lists below readable.
constexpr auto Text = AttributeType::Text;
constexpr auto Number = AttributeType::Number;
constexpr auto Int16 = AttributeType::Int16;
constexpr auto Boolean = AttributeType::Boolean;

// Entities given no third argument get no indexes. Here CartTable indexes localReferenceKey and
// parentId, and Configuration indexes propertyName.
std::vector<EntityDescription> libraryEntities() {
    return {
        EntityDescription("CartTable", {{"cartReferenceKey", Text},
                                        {"inventory", Number},
                                        {"localReferenceKey", Text},
                                        {"mrp", Text},
                                        {"parentCatTitle", Text},
                                        {"parentId", Text},
                                        {"productId", Text},
                                        {"productTitle", Text},
                                        {"quantity", Int16},
                                        {"smallImage", Text},
                                        {"type", Text},
                                        {"varientProductId", Text},
                                        {"webPrice", Text},
                                        {"varientProperty", Text},
                                        {"varientValue", Text},
                                        {"cappedRefKey", Text},
                                        {"priceCapped", Text},
                                        {"totalCap", Int16},
                                        {"catalogpromotionDiscount", Int16},
                                        {"bundleCartReferenceKey", Text},
                                        {"isPrimaryProduct", Boolean},
                                        {"itemPromotionDiscountAmount", Int16},
                                        {"isPromotionProduct", Boolean},
                                        {"isDefaultBundleItem", Boolean}},
                          {"localReferenceKey", "parentId"}),
        EntityDescription("CategoryMenu", {{"dataSequence", Number},
                                           {"level1", Text},
                                           {"level1_Id", Text},
                                           {"level2", Text},
                                           {"level2_Id", Text},
                                           {"level3", Text},
                                           {"level3_Id", Text},
                                           {"leveltype", Text}}),
        EntityDescription("Configuration", {{"pk", Text}, {"propertyName", Text}, {"propertyValue", Text}},
                          {"propertyName"}),
        EntityDescription("FavouriteTable", {{"brand", Text},
                                             {"cartCount", Number},
                                             {"cat1", Text},
                                             {"cat2", Text},
                                             {"cat3", Text},
                                             {"catalogSequence", Text},
                                             {"hsId", Number},
                                             {"inventory", Number},
                                             {"isExpress", Number},
                                             {"isFavourite", Number},
                                             {"mrp", Text},
                                             {"productID", Number},
                                             {"productTitle", Text},
                                             {"smallImage", Text},
                                             {"storeId", Text},
                                             {"variantProperty", Text},
                                             {"variantValue", Text},
                                             {"webPrice", Text}}),
        EntityDescription("NotificationTable", {{"imageurl", Text},
                                                {"isNewNotification", Number},
                                                {"message", Text},
                                                {"productId", Text},
                                                {"type", Text}}),
    };
}

// Text and Number columns allow NULL with no default, while Int16 and Boolean columns are NOT NULL
// DEFAULT 0 with a CHECK on their range. For example, quantity becomes "quantity" INTEGER NOT NULL
// DEFAULT 0 CHECK ("quantity" BETWEEN -32768 AND 32767).
std::string columnDefinition(const AttributeDescription& attribute) {
    const std::string column = quoteIdentifier(attribute.name);
    switch (attribute.type) {
    case AttributeType::Text:
        return column + " TEXT";
    case AttributeType::Number:
        return column + " NUMERIC";
    case AttributeType::Int16:
        return column + " INTEGER NOT NULL DEFAULT 0 CHECK (" + column + " BETWEEN -32768 AND 32767)";
    case AttributeType::Boolean:
        return column + " INTEGER NOT NULL DEFAULT 0 CHECK (" + column + " IN (0, 1))";
    }
    // Reached only for a type value outside the listed cases; the column is then declared without
    // a type.
    return column;
}

}  // namespace

// The names in indexed are not checked against attributes here.
EntityDescription::EntityDescription(std::string name, std::vector<AttributeDescription> attributes,
                                     std::vector<std::string> indexed)
    : name_(std::move(name)), attributes_(std::move(attributes)), indexed_(std::move(indexed)) {}

// The position follows declaration order, which is also the column order of the table
// creationStatements builds.
std::optional<std::size_t> EntityDescription::indexOf(std::string_view attribute) const {
    for (std::size_t index = 0; index < attributes_.size(); ++index) {
        if (attributes_[index].name == attribute) {
            return index;
        }
    }
    return std::nullopt;
}

const EntitySchema& EntitySchema::standard() {
    // Never destroyed: replies that arrive while the process exits still map and store rows.
    static const auto* schema = new EntitySchema(libraryEntities(), 1);
    // A function-local static is initialised once even when first calls race, so every caller gets
    // the same instance.
    return *schema;
}

EntitySchema::EntitySchema(std::vector<EntityDescription> entities, int version)
    : entities_(std::move(entities)), version_(version) {}

// The pointer refers into entities_ and stays valid as long as this schema lives; it is nullptr
// when no entity has that name.
const EntityDescription* EntitySchema::entity(std::string_view name) const {
    for (const auto& entity : entities_) {
        if (entity.name() == name) {
            return &entity;
        }
    }
    return nullptr;
}

std::vector<std::string> EntitySchema::creationStatements() const {
    std::vector<std::string> statements;
    for (const auto& entity : entities_) {
        // For Configuration this builds CREATE TABLE IF NOT EXISTS "Configuration" ("pk" TEXT,
        // "propertyName" TEXT, "propertyValue" TEXT).
        std::string statement = "CREATE TABLE IF NOT EXISTS " + quoteIdentifier(entity.name()) + " (";
        // The separator is empty before the first column, so no leading comma appears.
        const char* separator = "";
        for (const auto& attribute : entity.attributes()) {
            statement += separator + columnDefinition(attribute);
            separator = ", ";
        }
        statements.push_back(statement + ")");
        // Indexes follow their table's statement. Their names join entity and attribute with an
        // underscore, e.g. CartTable_parentId, so the same attribute in two tables gets distinct
        // index names.
        for (const auto& attribute : entity.indexed()) {
            statements.push_back("CREATE INDEX IF NOT EXISTS " + quoteIdentifier(entity.name() + "_" + attribute) +
                                 " ON " + quoteIdentifier(entity.name()) + " (" + quoteIdentifier(attribute) + ")");
        }
    }
    return statements;
}

// Wraps the name in double quotes and doubles each quote inside it, so a"b becomes "a""b". Any
// name then stays one identifier and is never read as a keyword.
std::string quoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (char character : name) {
        quoted += character;
        if (character == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

}  // namespace vantorell::platform
