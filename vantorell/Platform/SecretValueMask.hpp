#pragma once

// Known secrets masked wherever they stand in a log line, whatever name they stand under: a
// server may echo a token as a member name, as the second element of a list, inside free text
// or inside JSON that is itself a text. Masking by name (Log) cannot see those; masking by value
// can, once the secrets are known.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::platform {

class SecretValueMask {
public:
    /// Masks nothing.
    SecretValueMask();
    /// Masks each non-empty secret as it is, in each percent-encoded form that a URL or a form
    /// gives it (query, query value, path segment, every reserved byte; "+" for a blank; upper-
    /// or lower-case hex), and in each of those JSON-escaped up to four times over (JSON in a
    /// text in a text in a log line), in the escaping styles that JSON writers use: the minimal
    /// one, "\/" for "/", and "\u" escapes for what is not ASCII (and, upper-case, for the
    /// characters that web serializers escape as well). A secret longer than kAllFormsUpTo bytes,
    /// which no credential is, is masked as it is and JSON-escaped once only, so that the cost
    /// of preparing stays in proportion to the secrets' length.
    explicit SecretValueMask(const std::vector<std::string>& secrets);

    /// The line with every place where a form of a secret stands replaced by Log::mask's
    /// stand-in; overlapping places are masked as one. Takes time in proportion to the line's
    /// length, whatever the number of secrets.
    std::string maskIn(std::string_view line) const;

    /// True when there is nothing to mask.
    bool empty() const { return nodes_.size() == 1; }

    static constexpr std::size_t kAllFormsUpTo = 1024;

    /// The texts that stand for `secret` in a line (the forms above), each once.
    static std::vector<std::string> formsOf(std::string_view secret);

private:
    // A trie of every form with failure links (Aho-Corasick): one pass over a line finds every
    // place where any form ends.
    // Children as a list of siblings: most nodes have one, and a node costs no allocation of its own.
    struct Node {
        int firstChild = 0;
        int nextSibling = 0;
        int failure = 0;
        unsigned char byte = 0;
        std::size_t longestForm = 0;  // the longest form that ends here, this node's own or a suffix's
    };

    void add(std::string_view form);
    void linkFailures();
    int child(int node, unsigned char byte) const;
    int step(int node, unsigned char byte) const;

    std::vector<Node> nodes_;
    std::array<int, 256> fromRoot_{};  // the root's step for every byte, so that most bytes cost one read
};

}  // namespace vantorell::platform
