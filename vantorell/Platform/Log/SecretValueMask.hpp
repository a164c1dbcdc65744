#pragma once

// Known secrets masked wherever they stand in a log line, whatever name they stand under: a
// server may echo a token as a member name, as the second element of a list, inside free text
// or inside JSON that is itself a text. Masking by name (Log) cannot see those; masking by value
// can, once the secrets are known.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorell/Platform/Log/AnchoredFormSearch.hpp"

namespace vantorell::platform {

class SecretValueMask {
public:
    /// Where a form of a secret stands in a line: [first, second).
    using Place = std::pair<std::size_t, std::size_t>;

    /// A known secret, and which of its forms a line may hold.
    struct Secret {
        enum class Forms {
            Sent,     ///< formsOf's: a secret that a request sent
            Stored,   ///< storedFormsOf's: a secret kept on the device, base64 included
            Echoed,   ///< echoFormsOf's: a text that a reply gave
            Base64,   ///< base64FormsOf's: a service's "user:password"
            AsItIs,   ///< the text alone
        };
        std::string text;
        Forms forms = Forms::Sent;
        /// Its forms, where the caller has already made them (to weigh them); else made from the text.
        std::vector<std::string> formsMade = {};
    };

    /// Masks nothing.
    SecretValueMask();
    /// Masks each non-empty secret in each of formsOf's forms.
    explicit SecretValueMask(const std::vector<std::string>& secrets);

    /// Masks each secret in its forms, and whatever `underneath` masks: a small mask of a
    /// request's own secrets over the mask of the stored ones, which is built once and shared.
    static SecretValueMask ofSecrets(std::vector<Secret> secrets,
                                     std::shared_ptr<const SecretValueMask> underneath = nullptr);
    /// Masks exactly the given texts (each a secret of its own), and whatever `underneath` masks.
    static SecretValueMask ofForms(std::vector<std::string> forms,
                                   std::shared_ptr<const SecretValueMask> underneath = nullptr);
    /// The texts that stand for the secret in a line.
    static std::vector<std::string> formsOf(const Secret& secret);

    /// The line with every place where a form of a secret stands replaced by Log::mask's
    /// stand-in; overlapping places are masked as one. Takes time in proportion to the line's
    /// length, whatever the number and the length of the secrets: forms shorter than an anchor
    /// (AnchoredFormSearch) go through the trie, longer ones are looked up by their anchors; a
    /// line made to look like many forms where their anchors stand is searched through a trie of
    /// them all (and one plain search more for each form longer than kAllFormsUpTo).
    std::string maskIn(std::string_view line) const;

    /// The places that maskIn masks, in order, overlapping ones joined.
    std::vector<Place> placesIn(std::string_view line) const;
    /// Places, in any order, as one list in order with overlapping ones joined.
    static std::vector<Place> joined(std::vector<Place> places);
    /// The line with each place (in order, apart) replaced by Log::mask's stand-in.
    static std::string masked(std::string_view line, const std::vector<Place>& places);

    /// The pieces of `text` between the separators that stand outside every place, so that a
    /// secret that holds the separator stays whole in one piece.
    std::vector<std::string_view> split(std::string_view text, char separator) const;
    /// Where the first `c` outside every place stands, or npos.
    std::size_t find(std::string_view text, char c) const;
    /// Where the first `c` in [from, to) stands outside every place (in order, apart), or `to`.
    static std::size_t firstOutside(std::string_view text, char c, std::size_t from, std::size_t to,
                                    const std::vector<Place>& places);

    /// The length of the longest text that this mask (with what it masks underneath) looks for:
    /// how far past a place a secret that begins before it may reach.
    std::size_t longestForm() const;

    /// True when there is nothing to mask.
    bool empty() const {
        return nodes_.size() == 1 && anchored_.empty() && longForms_.empty() && (!underneath_ || underneath_->empty());
    }

    /// A secret shorter than this masked by value would cut ordinary words apart in every line
    /// ("e" or "sk"); such a secret is left to the masking by name.
    static constexpr std::size_t kShortestSecret = 4;
    /// No credential is longer. A longer secret has few forms (formsOf), and a longer form never
    /// goes into a trie, so that a secret of hundreds of kilobytes costs memory in proportion to
    /// its length and no time to prepare.
    static constexpr std::size_t kAllFormsUpTo = 1024;

    /// The texts that stand for `secret` in a line, each once: the secret as it is, in each
    /// percent-encoded form that a URL or a form gives it (query, query value, path segment,
    /// every reserved byte; "+" for a blank; an HTML form's, which keeps only letters, digits
    /// and "*-._"; upper- or lower-case hex), and in each of those JSON-escaped up to four times
    /// over (JSON in a text in a text in a log line), in the escaping styles that JSON writers
    /// use: the minimal one, "\/" for "/", "\u" escapes for what is not ASCII (with "\/" too,
    /// as PHP writes texts, and, upper-case, for the characters that web serializers escape as
    /// well). A secret longer than kAllFormsUpTo bytes has only echoFormsOf's few forms.
    static std::vector<std::string> formsOf(std::string_view secret);
    /// A stored secret's forms: formsOf's, base64FormsOf's, and (up to kAllFormsUpTo bytes) the
    /// secret with every byte percent-encoded, in upper- and in lower-case hex.
    static std::vector<std::string> storedFormsOf(std::string_view secret);
    /// formsOf's forms of the base64 of `text` in each of its usual forms: the standard alphabet
    /// ("+/") and the URL-safe one ("-_"), each with its padding and without.
    static std::vector<std::string> base64FormsOf(std::string_view text);
    /// A text as it stands and JSON-escaped once and twice: the forms of a text that a reply gave,
    /// which it can only echo as it stands, in a line that dumps the reply as JSON (where a text
    /// stands escaped once, and a text in JSON in a text twice).
    static std::vector<std::string> echoFormsOf(std::string_view text);

private:
    // A trie of the forms shorter than an anchor with failure links (Aho-Corasick): one pass over
    // a line finds every place where any of them ends.
    // Children as a list of siblings: most nodes have one, and a node costs no allocation of its own.
    struct Node {
        int firstChild = 0;
        int nextSibling = 0;
        int failure = 0;
        unsigned char byte = 0;
        std::size_t longestForm = 0;  // the longest form that ends here, this node's own or a suffix's
    };

    // Forms of kAnchorLength bytes or more go to the anchored search when `anchored`; otherwise
    // those up to kAllFormsUpTo go into the trie, and longer ones to a plain search each.
    void addAll(std::vector<std::string> forms, bool anchored);
    void add(std::string_view form);
    void ownPlacesIn(std::string_view line, std::vector<Place>& places) const;
    void linkFailures();
    int child(int node, unsigned char byte) const;
    int step(int node, unsigned char byte) const;

    std::vector<Node> nodes_;
    std::array<int, 256> fromRoot_{};  // the root's step for every byte, so that most bytes cost one read
    AnchoredFormSearch anchored_;
    std::vector<std::string> longForms_;  // longer than kAllFormsUpTo, without anchors: found by a plain search
    std::size_t longestForm_ = 0;
    std::shared_ptr<const SecretValueMask> underneath_;
};

}  // namespace vantorell::platform
