/*
 * Holds one row of an entity as StoreValues in the entity's attribute order, each attribute found
 * by name through the entity's indexOf. Reading a name the entity lacks gives a shared absent
 * value, while writing one throws StoreError. The typed getters convert between integer and
 * decimal where the stored alternative allows and give nullopt for anything else, so text is never
 * read as a number.
 */
#include "vantorell/Platform/Store/StoreRow.hpp"

#include <cmath>

#include "vantorell/Platform/Store/StoreError.hpp"

namespace vantorell::platform {

namespace {

// Never destroyed: rows are still read by replies handled while the process exits.
const StoreValue& absent() {
    static const auto* value = new StoreValue();
    return *value;
}

}  // namespace

// The vector holds one entry per attribute of the entity, each a default StoreValue, which is
// absent.
StoreRow::StoreRow(const EntityDescription& entity) : entity_(&entity), values_(entity.attributes().size()) {}

const StoreValue& StoreRow::value(std::string_view attribute) const {
    const auto index = entity_->indexOf(attribute);
    return index ? values_[*index] : absent();
}

void StoreRow::set(std::string_view attribute, StoreValue value) {
    const auto index = entity_->indexOf(attribute);
    if (!index) {
        throw StoreError("entity " + entity_->name() + " has no attribute " + std::string(attribute));
    }
    values_[*index] = std::move(value);
}

std::optional<std::string> StoreRow::text(std::string_view attribute) const {
    if (const auto* text = std::get_if<std::string>(&value(attribute))) {
        return *text;
    }
    return std::nullopt;
}

std::optional<std::int64_t> StoreRow::integer(std::string_view attribute) const {
    const StoreValue& stored = value(attribute);
    if (const auto* integer = std::get_if<std::int64_t>(&stored)) {
        return *integer;
    }
    if (const auto* decimal = std::get_if<double>(&stored)) {
        // Only a value that fits converts; anything else would be undefined behaviour.
        constexpr double limit = 9223372036854775808.0;  // 2^63
        // Example: 3.9 truncates to 3 and -3.9 to -3; NaN, the infinities and 2^63 itself give
        // nullopt.
        if (std::isfinite(*decimal) && *decimal > -limit && *decimal < limit) {
            return static_cast<std::int64_t>(*decimal);
        }
    }
    return std::nullopt;
}

std::optional<double> StoreRow::number(std::string_view attribute) const {
    const StoreValue& stored = value(attribute);
    if (const auto* integer = std::get_if<std::int64_t>(&stored)) {
        // An integer beyond 2^53 may lose its low digits in this conversion.
        return static_cast<double>(*integer);
    }
    if (const auto* decimal = std::get_if<double>(&stored)) {
        return *decimal;
    }
    return std::nullopt;
}

}  // namespace vantorell::platform
