#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorell/Platform/Store/EntitySchema.hpp"
#include "vantorell/Platform/Store/StoreValue.hpp"

namespace vantorell::platform {

/// A snapshot of one row of an entity: its rowid and its attribute values. Changing a snapshot
/// changes nothing in the store until it is written back with ObjectStore::update.
class StoreRow {
public:
    /// A row of the entity with every attribute absent and no rowid yet (0).
    explicit StoreRow(const EntityDescription& entity);

    const EntityDescription& entity() const { return *entity_; }
    std::int64_t rowId() const { return rowId_; }
    void setRowId(std::int64_t rowId) { rowId_ = rowId; }

    /// Values in the entity's attribute order.
    const std::vector<StoreValue>& values() const { return values_; }

    /// Absent for an attribute the entity does not have.
    const StoreValue& value(std::string_view attribute) const;
    /// Throws StoreError for an attribute the entity does not have.
    void set(std::string_view attribute, StoreValue value);
    /// By position in the entity's attribute order.
    void setAt(std::size_t index, StoreValue value) { values_.at(index) = std::move(value); }

    /// The text, or nullopt when absent or not text.
    std::optional<std::string> text(std::string_view attribute) const;
    /// The number as an integer (a decimal is truncated), or nullopt when absent or not a number.
    std::optional<std::int64_t> integer(std::string_view attribute) const;
    /// The number as a decimal, or nullopt when absent or not a number.
    std::optional<double> number(std::string_view attribute) const;

private:
    const EntityDescription* entity_;
    std::int64_t rowId_ = 0;
    std::vector<StoreValue> values_;
};

}  // namespace vantorell::platform
