#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::platform {

/// The kinds of attribute an entity can have, and how each reads when a row holds no value.
enum class AttributeType {
    Text,     ///< optional text: reads absent
    Number,   ///< optional number (integer or decimal): reads absent
    Int16,    ///< signed 16-bit integer: reads 0
    Boolean,  ///< truth value: reads false
};

struct AttributeDescription {
    std::string name;
    AttributeType type;
};

/// One entity: its table is named after it and its columns after its attributes.
class EntityDescription {
public:
    /// indexed: attributes that lookups search by, given an index in the store file.
    EntityDescription(std::string name, std::vector<AttributeDescription> attributes,
                      std::vector<std::string> indexed = {});

    const std::string& name() const { return name_; }
    /// The attributes in declaration order; rows keep their values in this order.
    const std::vector<AttributeDescription>& attributes() const { return attributes_; }
    std::optional<std::size_t> indexOf(std::string_view attribute) const;
    const std::vector<std::string>& indexed() const { return indexed_; }

private:
    std::string name_;
    std::vector<AttributeDescription> attributes_;
    std::vector<std::string> indexed_;
};

/// The object model of the device store: every entity, every attribute and the schema version
/// kept in the store file. Names from outside are checked against it before they reach SQL.
class EntitySchema {
public:
    /// The five entities of the library's store.
    static const EntitySchema& standard();

    explicit EntitySchema(std::vector<EntityDescription> entities, int version);

    const EntityDescription* entity(std::string_view name) const;
    const std::vector<EntityDescription>& entities() const { return entities_; }
    /// Kept in the store file so that a later library can tell which layout it holds.
    int version() const { return version_; }
    /// The statements that create every table and index that is missing.
    std::vector<std::string> creationStatements() const;

private:
    std::vector<EntityDescription> entities_;
    int version_;
};

/// An identifier quoted for SQL. Only names taken from the schema are ever quoted.
std::string quoteIdentifier(std::string_view name);

}  // namespace vantorell::platform
