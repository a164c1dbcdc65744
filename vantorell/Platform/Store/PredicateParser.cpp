/*
 * Turns predicate text into a Predicate by recursive descent. A Lexer cuts the text into tokens
 * one at a time, and a Parser pulls them through disjunction, conjunction, negation and
 * comparison, so OR binds loosest and NOT and parentheses bind tightest. The Parser keeps one
 * token of lookahead in current_, while caseModifier reads straight from the lexer's position, so
 * the order of advance calls matters. Every refusal is thrown through Lexer::fail as a
 * ParseFailure with an offset, and parse turns it into the result's error. Attribute names are
 * checked against the entity as they are read, and %@ placeholders take the arguments in order.
 */
#include "vantorell/Platform/Store/PredicateParser.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <utility>

namespace vantorell::platform {

namespace {

// Deep nesting is refused rather than allowed to exhaust the stack.
constexpr int maximumDepth = 64;
// Each comparison joined by AND or OR nests the condition one level deeper, both in the SQL
// (which SQLite refuses beyond about eighty levels) and in the code that writes and frees it, so
// a text of a few megabytes of "a == 1 OR ..." would otherwise overflow the stack.
constexpr int maximumComparisons = 64;

// Thrown only through Lexer::fail and caught only in PredicateParser::parse, so it never leaves
// this file.
struct ParseFailure {
    std::string message;
};

// End is the default, so a Token returned at the end of the text needs no kind set. CONTAINS,
// BEGINSWITH and ENDSWITH come as Operator with their spelling in text, like the symbol operators.
enum class TokenKind { End, Identifier, Text, Number, Placeholder, Operator, OpenParen, CloseParen, And, Or, Not };

// offset is where the token starts, after blanks. number is set only for Number tokens; every
// other kind carries its payload in text.
struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;  // identifier, decoded literal, operator spelling
    StoreValue number;
    std::size_t offset = 0;
};

// Texts of different sizes never match. Otherwise it compares byte by byte after tolower. The cast
// to unsigned char keeps bytes above 127 from reaching tolower as negative values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t index = 0; index < a.size(); ++index) {
        if (std::tolower(static_cast<unsigned char>(a[index])) != std::tolower(static_cast<unsigned char>(b[index]))) {
            return false;
        }
    }
    return true;
}

bool isIdentifierStart(char character) {
    return std::isalpha(static_cast<unsigned char>(character)) || character == '_';
}

bool isIdentifierPart(char character) {
    return std::isalnum(static_cast<unsigned char>(character)) || character == '_';
}

bool isDigit(char character) { return character >= '0' && character <= '9'; }

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // The order of tests matters: quotes and numbers are tried before identifiers and symbols, so
    // "-3" is read as one Number rather than failing on '-'.
    Token next() {
        skipBlanks();
        Token token;
        token.offset = position_;
        // At the end of the text the token stays End, with offset at the text's size.
        if (position_ >= text_.size()) {
            return token;
        }
        const char character = text_[position_];
        if (character == '(' || character == ')') {
            ++position_;
            token.kind = character == '(' ? TokenKind::OpenParen : TokenKind::CloseParen;
            return token;
        }
        if (character == '\'' || character == '"') {
            token.kind = TokenKind::Text;
            token.text = quoted(character);
            return token;
        }
        // Any other use of '%', such as "%d" or "%K", is refused here.
        if (character == '%') {
            if (text_.substr(position_, 2) != "%@") {
                fail("only %@ placeholders are supported");
            }
            position_ += 2;
            token.kind = TokenKind::Placeholder;
            return token;
        }
        if (startsNumber()) {
            token.kind = TokenKind::Number;
            token.number = number();
            return token;
        }
        if (isIdentifierStart(character)) {
            const std::size_t start = position_;
            while (position_ < text_.size() && isIdentifierPart(text_[position_])) {
                ++position_;
            }
            token.text = std::string(text_.substr(start, position_ - start));
            token.kind = keywordKind(token.text);
            return token;
        }
        // Two-character spellings come before their one-character prefixes, so "=<" is one
        // LessOrEqual token rather than "=" followed by "<".
        for (std::string_view symbol : {"&&", "||", "==", "!=", "<>", "<=", ">=", "=<", "=>", "=", "<", ">", "!"}) {
            if (text_.substr(position_, symbol.size()) == symbol) {
                position_ += symbol.size();
                token.text = std::string(symbol);
                token.kind = symbol == "&&"  ? TokenKind::And
                             : symbol == "||" ? TokenKind::Or
                             : symbol == "!"  ? TokenKind::Not
                                              : TokenKind::Operator;
                return token;
            }
        }
        // Anything left, such as '#' or ';', is refused. fail never returns, so no token is needed
        // after it.
        fail("unexpected character");
    }

    /// Reads a "[c]" modifier right after a comparison operator; false when there is none.
    bool caseModifier() {
        skipBlanks();
        if (position_ >= text_.size() || text_[position_] != '[') {
            return false;
        }
        // The first ']' after '[' closes the modifier, and only "c" or "C" may sit between them.
        // "[cd]" is refused, and so is "[c 'b'" with no ']'. This works only while the lexer
        // stands just past the operator, before the parser advances.
        const std::size_t close = text_.find(']', position_);
        if (close == std::string_view::npos || !equalsIgnoringCase(text_.substr(position_ + 1, close - position_ - 1), "c")) {
            fail("only the [c] modifier is supported");
        }
        position_ = close + 1;
        return true;
    }

    // The offset is the lexer's position. When the Parser fails, that position is already past the
    // lookahead token, not at its start.
    [[noreturn]] void fail(const std::string& message) const {
        throw ParseFailure{message + " at offset " + std::to_string(position_)};
    }

private:
    void skipBlanks() {
        while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) {
            ++position_;
        }
    }

    // Because of this mapping, an identifier spelled like any of these words, in any case, can
    // never name an attribute.
    static TokenKind keywordKind(std::string_view word) {
        if (equalsIgnoringCase(word, "AND")) {
            return TokenKind::And;
        }
        if (equalsIgnoringCase(word, "OR")) {
            return TokenKind::Or;
        }
        if (equalsIgnoringCase(word, "NOT")) {
            return TokenKind::Not;
        }
        for (std::string_view word_operator : {"CONTAINS", "BEGINSWITH", "ENDSWITH"}) {
            if (equalsIgnoringCase(word, word_operator)) {
                return TokenKind::Operator;
            }
        }
        return TokenKind::Identifier;
    }

    // Called with position_ on the opening quote. The other kind of quote is plain text inside, so
    // "it's" decodes to it's, as does 'it\'s'. A backslash at the very end leaves the loop and
    // reports unterminated text.
    std::string quoted(char quote) {
        std::string decoded;
        ++position_;
        while (position_ < text_.size()) {
            const char character = text_[position_++];
            if (character == quote) {
                return decoded;
            }
            if (character != '\\') {
                decoded += character;
                continue;
            }
            if (position_ >= text_.size()) {
                break;
            }
            switch (const char escaped = text_[position_++]) {
            case '\\':
            case '\'':
            case '"':
                decoded += escaped;
                break;
            case 'n':
                decoded += '\n';
                break;
            case 't':
                decoded += '\t';
                break;
            case 'r':
                decoded += '\r';
                break;
            default:
                fail("unknown escape sequence");
            }
        }
        fail("unterminated quoted text");
    }

    // Only called with position_ inside the text. It is true for a digit, or for '+', '-' or '.'
    // followed by a digit, or for a sign followed by '.', as in "-.5". A lone "-" falls through
    // and is refused as an unexpected character.
    bool startsNumber() const {
        const char character = text_[position_];
        if (isDigit(character)) {
            return true;
        }
        const bool signOrPoint = character == '-' || character == '+' || character == '.';
        return signOrPoint && position_ + 1 < text_.size() &&
               (isDigit(text_[position_ + 1]) || (character != '.' && text_[position_ + 1] == '.'));
    }

    // Scans greedily: any '.', 'e' or 'E' marks the number as decimal, and a sign is taken only
    // right after an exponent letter. "1.2.3" is scanned whole, and from_chars then stops at the
    // second '.', so ptr differs from last and the number is refused.
    StoreValue number() {
        std::size_t end = position_;
        if (text_[end] == '+' || text_[end] == '-') {
            ++end;
        }
        bool decimal = false;
        while (end < text_.size()) {
            const char character = text_[end];
            if (isDigit(character)) {
                ++end;
            } else if (character == '.' || character == 'e' || character == 'E') {
                decimal = true;
                ++end;
                if (character != '.' && end < text_.size() && (text_[end] == '+' || text_[end] == '-')) {
                    ++end;
                }
            } else {
                break;
            }
        }
        // A letter, digit or underscore right after the number refuses it, so "12abc" is not read
        // as 12 followed by an identifier.
        if (end < text_.size() && isIdentifierPart(text_[end])) {
            fail("malformed number");
        }
        // from_chars takes no leading "+".
        const std::size_t start = text_[position_] == '+' ? position_ + 1 : position_;
        const char* first = text_.data() + start;
        const char* last = text_.data() + end;
        StoreValue value;
        // An integer outside the int64 range, such as 99999999999999999999, makes from_chars
        // report out of range and is refused, with no fallback to double.
        if (!decimal) {
            std::int64_t integer = 0;
            const auto result = std::from_chars(first, last, integer);
            if (result.ec != std::errc() || result.ptr != last) {
                fail("malformed number");
            }
            value = integer;
        } else {
            double real = 0;
            const auto result = std::from_chars(first, last, real);
            if (result.ec != std::errc() || result.ptr != last) {
                fail("malformed number");
            }
            value = real;
        }
        // position_ moves only after a conversion that succeeded.
        position_ = end;
        return value;
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

// Keeps references to the entity and the arguments, so both must outlive it. In parse they are the
// caller's and are used only within that call. The constructor's advance loads the first lookahead
// token.
class Parser {
public:
    Parser(std::string_view text, const EntityDescription& entity, const std::vector<StoreValue>& arguments)
        : lexer_(text), entity_(entity), arguments_(arguments) {
        advance();
    }

    // After the top-level disjunction the text must be used up. A stray ")" or a second literal,
    // as in "type == 'B' 'C'", is refused here.
    Predicate parseAll() {
        Predicate predicate = disjunction(0);
        if (current_.kind != TokenKind::End) {
            lexer_.fail("unexpected text after the condition");
        }
        return predicate;
    }

private:
    void advance() { current_ = lexer_.next(); }

    // Builds a left-leaning chain: "a OR b OR c" becomes (a || b) || c. Since conjunction runs
    // first, "P OR B AND q" groups as P OR (B AND q). Depth does not grow along a chain, which is
    // why comparisons_ bounds its length.
    Predicate disjunction(int depth) {
        Predicate predicate = conjunction(depth);
        while (current_.kind == TokenKind::Or) {
            advance();
            predicate = predicate || conjunction(depth);
        }
        return predicate;
    }

    Predicate conjunction(int depth) {
        Predicate predicate = negation(depth);
        while (current_.kind == TokenKind::And) {
            advance();
            predicate = predicate && negation(depth);
        }
        return predicate;
    }

    // Depth grows by one for each NOT and each opening parenthesis. The 65th nested one calls in
    // at depth 65 and is refused, long before 1000 '(' or '!' could exhaust the stack.
    Predicate negation(int depth) {
        if (depth > maximumDepth) {
            lexer_.fail("condition nested too deeply");
        }
        if (current_.kind == TokenKind::Not) {
            advance();
            // NOTs are not merged: "!!x" becomes a double negation.
            return !negation(depth + 1);
        }
        if (current_.kind == TokenKind::OpenParen) {
            advance();
            Predicate inner = disjunction(depth + 1);
            if (current_.kind != TokenKind::CloseParen) {
                lexer_.fail("expected )");
            }
            advance();
            return inner;
        }
        return comparison();
    }

    // comparisons_ counts over the whole text, not per level, so a chain of 64 comparisons passes
    // and the 65th is refused before the rest of the text is read.
    Predicate comparison() {
        if (++comparisons_ > maximumComparisons) {
            lexer_.fail("too many comparisons");
        }
        Operand left = operand();
        if (current_.kind != TokenKind::Operator) {
            lexer_.fail("expected a comparison operator");
        }
        const ComparisonOperator op = comparisonOperator(current_.text);
        // Must run before advance: the lexer would read '[' as an unexpected character.
        const bool caseInsensitive = lexer_.caseModifier();
        advance();
        Operand right = operand();
        return Predicate::compare(std::move(left), op, std::move(right), caseInsensitive);
    }

    // current_ is moved out before advance replaces it. fail does not use the token, so a refusal
    // after the move is harmless.
    Operand operand() {
        Token token = std::move(current_);
        switch (token.kind) {
        case TokenKind::Identifier:
            // An identifier unknown to entity_.indexOf is refused here, so "productID" is refused
            // for the cart's productId.
            if (!entity_.indexOf(token.text)) {
                lexer_.fail("unknown attribute " + token.text + " of entity " + entity_.name());
            }
            advance();
            return Operand::attribute(std::move(token.text));
        case TokenKind::Text:
            advance();
            return Operand::value(std::move(token.text));
        case TokenKind::Number:
            advance();
            return Operand::value(std::move(token.number));
        // Each %@ takes the next argument. Arguments left over at the end are not refused.
        case TokenKind::Placeholder:
            if (nextArgument_ >= arguments_.size()) {
                lexer_.fail("missing argument for %@");
            }
            advance();
            return Operand::value(arguments_[nextArgument_++]);
        // Operators, parentheses and End land here, as in "== 'a'" or "productId ==".
        default:
            lexer_.fail("expected an attribute or a value");
        }
    }

    // Only reached with an Operator token. Every symbol spelling is tested above, and the word
    // spellings are CONTAINS, BEGINSWITH or ENDSWITH, so the final return can only be ENDSWITH.
    ComparisonOperator comparisonOperator(std::string_view spelling) const {
        if (spelling == "==" || spelling == "=") {
            return ComparisonOperator::Equal;
        }
        if (spelling == "!=" || spelling == "<>") {
            return ComparisonOperator::NotEqual;
        }
        if (spelling == "<") {
            return ComparisonOperator::Less;
        }
        if (spelling == ">") {
            return ComparisonOperator::Greater;
        }
        if (spelling == "<=" || spelling == "=<") {
            return ComparisonOperator::LessOrEqual;
        }
        if (spelling == ">=" || spelling == "=>") {
            return ComparisonOperator::GreaterOrEqual;
        }
        if (equalsIgnoringCase(spelling, "CONTAINS")) {
            return ComparisonOperator::Contains;
        }
        if (equalsIgnoringCase(spelling, "BEGINSWITH")) {
            return ComparisonOperator::BeginsWith;
        }
        return ComparisonOperator::EndsWith;
    }

    Lexer lexer_;
    const EntityDescription& entity_;
    const std::vector<StoreValue>& arguments_;
    std::size_t nextArgument_ = 0;
    // Counts every comparison the text has started, for the maximumComparisons limit.
    int comparisons_ = 0;
    Token current_;
};

}  // namespace

// Exactly one of predicate and error is set. An empty text matches every row without being lexed,
// but "   " is not empty and is refused as lacking an attribute or value.
PredicateParseResult PredicateParser::parse(std::string_view text, const EntityDescription& entity,
                                            const std::vector<StoreValue>& arguments) {
    PredicateParseResult result;
    if (text.empty()) {
        result.predicate = Predicate();
        return result;
    }
    try {
        result.predicate = Parser(text, entity, arguments).parseAll();
    } catch (const ParseFailure& failure) {
        result.error = failure.message;
    }
    return result;
}

}  // namespace vantorell::platform
