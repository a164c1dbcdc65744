#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace vantorell {

/// Short field codes of a link-metrics reply, kept for hosts that read such replies.
enum class ResponseField {
    TITLE,
    URL,
    MOZ_RANK,
    MOZ_TRUST,
    SPAM_SCORE,
    PAGE_AUTHORITY,
    DOMAIN_AUTHORITY,
    EXT_EQUITY_LINKS,
    TIME_LAST_CRAWLED,
};

namespace detail {
inline constexpr std::array<std::pair<ResponseField, std::string_view>, 9> responseFieldCodes{{
    {ResponseField::TITLE, "ut"},
    {ResponseField::URL, "uu"},
    {ResponseField::MOZ_RANK, "umrp"},
    {ResponseField::MOZ_TRUST, "utrp"},
    {ResponseField::SPAM_SCORE, "fspsc"},
    {ResponseField::PAGE_AUTHORITY, "upa"},
    {ResponseField::DOMAIN_AUTHORITY, "pda"},
    {ResponseField::EXT_EQUITY_LINKS, "ueid"},
    {ResponseField::TIME_LAST_CRAWLED, "ulc"},
}};
}  // namespace detail

constexpr std::string_view rawValue(ResponseField field) {
    for (const auto& [candidate, code] : detail::responseFieldCodes) {
        if (candidate == field) {
            return code;
        }
    }
    return {};
}

/// The field whose code equals the text exactly (codes are case-sensitive).
constexpr std::optional<ResponseField> responseFieldFromRawValue(std::string_view code) {
    for (const auto& [field, candidate] : detail::responseFieldCodes) {
        if (candidate == code) {
            return field;
        }
    }
    return std::nullopt;
}

}  // namespace vantorell
