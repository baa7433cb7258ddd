#include "SqlParser.h"

#include "Ascii.h"
#include "Diagnostics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace xlsodbc {

namespace {

constexpr std::uint32_t kRowLimit = 65536;
constexpr std::uint32_t kColumnLimit = 256;

enum class TokenKind { Word, Name, Text, Number, Symbol, Other, End };

// Tokens look into the statement text: most statements are parsed and run
// once, so nothing is copied until the parser keeps a value.
struct Token {
    TokenKind kind;
    bool doubled = false;  // Name/Text: holds a doubled closing quote to undo
    char close = 0;        // Name/Text: the closing quote
    std::string_view text; // Word/Number: as written; Name/Text: between the quotes; Symbol: the character
    std::size_t pos;       // byte offset in the statement
};

[[noreturn]] void SyntaxError(std::size_t pos, const std::string& what) {
    throw DriverError("42000", "Syntax error at position " + std::to_string(pos + 1) + ": " + what);
}

// Bytes of UTF-8 sequences belong to words, so non-ASCII names need no quotes.
bool IsWordChar(unsigned char c) {
    return c >= 0x80 || IsAsciiAlnum(static_cast<char>(c)) || c == '_' || c == '$';
}

// The text of a Name or Text token with doubled quotes made single again.
std::string Unquoted(const Token& t) {
    if (!t.doubled)
        return std::string(t.text);
    const char close = t.close;
    std::string out;
    out.reserve(t.text.size());
    for (std::size_t i = 0; i < t.text.size(); ++i) {
        out += t.text[i];
        if (t.text[i] == close)
            ++i; // the second of the pair
    }
    return out;
}

// Scans text enclosed by `close`, a doubled `close` standing for itself.
Token ReadQuoted(const std::string& sql, std::size_t& i, TokenKind kind, char close, const char* what) {
    const std::size_t start = i;
    Token token{kind, false, close, {}, start};
    for (++i;;) {
        // Whole runs at a time: the next quote, and no zero byte before it.
        const std::size_t end = sql.find(close, i);
        const std::size_t run = (end == std::string::npos ? sql.size() : end) - i;
        if (const void* zero = std::memchr(sql.data() + i, '\0', run))
            SyntaxError(static_cast<const char*>(zero) - sql.data(),
                        std::string("a zero byte inside ") + what);
        if (end == std::string::npos)
            SyntaxError(start, std::string("unterminated ") + what);
        if (end + 1 < sql.size() && sql[end + 1] == close) {
            token.doubled = true;
            i = end + 2;
            continue;
        }
        token.text = std::string_view(sql).substr(start + 1, end - start - 1);
        i = end + 1;
        return token;
    }
}

// Fills `tokens` (cleared first). The whole statement is scanned before
// parsing, so a broken quote anywhere is the fault reported.
void Tokenize(const std::string& sql, std::vector<Token>& tokens) {
    tokens.clear();
    const std::string_view view(sql);
    std::size_t i = 0;
    while (i < sql.size()) {
        const unsigned char c = static_cast<unsigned char>(sql[i]);
        if (IsAsciiSpace(sql[i])) {
            ++i;
        } else if (c == '[') {
            tokens.push_back(ReadQuoted(sql, i, TokenKind::Name, ']', "bracketed name"));
        } else if (c == '"') {
            tokens.push_back(ReadQuoted(sql, i, TokenKind::Name, '"', "quoted name"));
        } else if (c == '\'') {
            tokens.push_back(ReadQuoted(sql, i, TokenKind::Text, '\'', "text literal"));
        } else if (IsAsciiDigit(sql[i]) || ((c == '-' || c == '+' || c == '.') && i + 1 < sql.size() &&
                                            (IsAsciiDigit(sql[i + 1]) || sql[i + 1] == '.'))) {
            const std::size_t pos = i;
            ++i;
            while (i < sql.size() &&
                   (IsAsciiAlnum(sql[i]) || sql[i] == '.' ||
                    ((sql[i] == '-' || sql[i] == '+') && (sql[i - 1] == 'e' || sql[i - 1] == 'E'))))
                ++i;
            tokens.push_back({TokenKind::Number, false, 0, view.substr(pos, i - pos), pos});
        } else if (IsWordChar(c)) {
            const std::size_t pos = i;
            while (i < sql.size() && IsWordChar(static_cast<unsigned char>(sql[i])))
                ++i;
            tokens.push_back({TokenKind::Word, false, 0, view.substr(pos, i - pos), pos});
        } else if (c == '(' || c == ')' || c == ',' || c == '*' || c == ';' || c == '?') {
            tokens.push_back({TokenKind::Symbol, false, 0, view.substr(i, 1), i});
            ++i;
        } else {
            // Reported only if the parser gets this far, so faults come in order.
            tokens.push_back({TokenKind::Other, false, 0, view.substr(i, 1), i});
            ++i;
        }
    }
    tokens.push_back({TokenKind::End, false, 0, {}, sql.size()});
}

std::string Describe(const Token& t) {
    switch (t.kind) {
    case TokenKind::End:
        return "the end of the statement";
    case TokenKind::Text:
        return "a text literal";
    case TokenKind::Name:
        return "the name [" + Unquoted(t) + "]";
    default:
        return "'" + std::string(t.text) + "'";
    }
}

// One cell reference such as "IV65536"; false when the text has no such shape.
bool ParseCell(std::string_view text, std::uint32_t& row, std::uint32_t& column) {
    std::size_t i = 0;
    column = 0;
    while (i < text.size() && IsAsciiAlpha(text[i])) {
        if (i >= 3)
            return false;
        column = column * 26 + static_cast<std::uint32_t>(AsciiUpper(text[i]) - 'A' + 1);
        ++i;
    }
    if (i == 0 || i == text.size() || text.size() - i > 7)
        return false;
    row = 0;
    for (; i < text.size(); ++i) {
        if (!IsAsciiDigit(text[i]))
            return false;
        row = row * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    return true;
}

std::optional<CellRange> RangeOf(std::string_view text) {
    const std::size_t colon = text.find(':');
    std::uint32_t r1, c1, r2, c2;
    if (!ParseCell(text.substr(0, colon), r1, c1))
        return std::nullopt;
    if (colon == std::string::npos) {
        r2 = r1;
        c2 = c1;
    } else if (!ParseCell(text.substr(colon + 1), r2, c2)) {
        return std::nullopt;
    }
    if (r1 == 0 || r2 == 0)
        throw DriverError("42000", "Range " + std::string(text) + " names row 0; rows start at 1");
    if (r1 > kRowLimit || r2 > kRowLimit)
        throw DriverError("42000",
                          "Range " + std::string(text) + " goes beyond row 65536, the last row of a sheet");
    if (c1 > kColumnLimit || c2 > kColumnLimit)
        throw DriverError("42000", "Range " + std::string(text) +
                                       " goes beyond column IV, the last column of a sheet");
    if (r1 > r2 || c1 > c2)
        throw DriverError("42000", "Range " + std::string(text) + " ends before it starts");
    return CellRange{r1 - 1, r2 - 1, static_cast<std::uint16_t>(c1 - 1), static_cast<std::uint16_t>(c2 - 1)};
}

class Parser {
public:
    Parser(const std::string& sql, std::vector<Token>& tokens) : m_tokens(tokens) { Tokenize(sql, m_tokens); }

    SqlStatement Statement() {
        const Token& first = Peek();
        SqlStatement result;
        if (IsKeyword(first, "SELECT"))
            result = Select();
        else if (IsKeyword(first, "DROP"))
            result = Drop();
        else if (IsKeyword(first, "CREATE"))
            result = Create();
        else if (IsKeyword(first, "INSERT"))
            result = Insert();
        else
            SyntaxError(first.pos,
                        "expected SELECT, INSERT, UPDATE, DELETE, CREATE TABLE or DROP TABLE, found " +
                            Describe(first));
        if (Peek().kind == TokenKind::Symbol && Peek().text == ";")
            Next();
        if (Peek().kind != TokenKind::End)
            SyntaxError(Peek().pos, "unexpected " + Describe(Peek()) + " after the statement");
        return result;
    }

private:
    static bool IsKeyword(const Token& t, const char* word) {
        return t.kind == TokenKind::Word && EqualsNoCase(t.text, word);
    }
    const Token& Peek() const { return m_tokens[m_next]; }
    const Token& Next() { return m_tokens[m_next < m_tokens.size() - 1 ? m_next++ : m_next]; }

    void Keyword(const char* word) {
        if (!IsKeyword(Peek(), word))
            SyntaxError(Peek().pos, std::string("expected ") + word + ", found " + Describe(Peek()));
        Next();
    }
    void Symbol(char symbol) {
        if (Peek().kind != TokenKind::Symbol || Peek().text[0] != symbol)
            SyntaxError(Peek().pos, std::string("expected '") + symbol + "', found " + Describe(Peek()));
        Next();
    }
    bool TakeSymbol(char symbol) {
        if (Peek().kind == TokenKind::Symbol && Peek().text[0] == symbol) {
            Next();
            return true;
        }
        return false;
    }

    // The number of items in the list that starts at the next token, to
    // size its vector once.
    std::size_t ListLength() const {
        std::size_t items = 1;
        for (std::size_t i = m_next; i < m_tokens.size(); ++i) {
            const Token& t = m_tokens[i];
            if (t.kind == TokenKind::Symbol && (t.text[0] == ')' || t.text[0] == '('))
                break;
            items += t.kind == TokenKind::Symbol && t.text[0] == ',';
        }
        return items;
    }

    std::string Identifier(const char* what) {
        const Token& t = Peek();
        if (t.kind != TokenKind::Name && t.kind != TokenKind::Word)
            SyntaxError(t.pos, std::string("expected ") + what + ", found " + Describe(t));
        if (t.text.empty())
            SyntaxError(t.pos, std::string("expected ") + what + ", found an empty name");
        std::string text = Unquoted(t);
        Next();
        return text;
    }

    TableRef Table() {
        const std::size_t pos = Peek().pos;
        std::string name = Identifier("a sheet name");
        try {
            return TableOf(std::move(name));
        } catch (const DriverError& e) {
            SyntaxError(pos, e.what());
        }
    }

    SelectStatement Select() {
        Keyword("SELECT");
        Symbol('*');
        Keyword("FROM");
        return {Table()};
    }

    DropStatement Drop() {
        Keyword("DROP");
        Keyword("TABLE");
        return {Table()};
    }

    CreateStatement Create() {
        Keyword("CREATE");
        Keyword("TABLE");
        CreateStatement create{Table(), {}};
        Symbol('(');
        do {
            // A table constraint (PRIMARY KEY (a, b), UNIQUE (...), ...) is
            // noted like a column's: a sheet enforces none.
            if (IsKeyword(Peek(), "CONSTRAINT") || IsKeyword(Peek(), "CHECK") ||
                IsKeyword(Peek(), "FOREIGN") ||
                ((IsKeyword(Peek(), "PRIMARY") || IsKeyword(Peek(), "UNIQUE")) &&
                 Peek().kind == TokenKind::Word &&
                 (m_tokens[m_next + 1].kind == TokenKind::Symbol ||
                  IsKeyword(m_tokens[m_next + 1], "KEY")))) {
                SkipDefinition();
                continue;
            }
            create.columns.push_back(Identifier("a column name"));
            const Token& type = Peek();
            if (type.kind != TokenKind::Word)
                SyntaxError(type.pos, "expected a column type such as char(255), found " + Describe(type));
            // The type in any spelling (decimal(10,2), varchar(max), double
            // precision) and constraints (NOT NULL, PRIMARY KEY, DEFAULT 0):
            // every column holds what a cell holds.
            SkipDefinition();
        } while (TakeSymbol(','));
        Symbol(')');
        return create;
    }

    // Skips to the ',' or ')' that ends a column definition, over balanced parentheses.
    void SkipDefinition() {
        std::size_t depth = 0;
        for (;;) {
            const Token& t = Peek();
            if (t.kind == TokenKind::End)
                SyntaxError(t.pos, "unterminated column list");
            if (t.kind == TokenKind::Symbol) {
                const char c = t.text[0];
                if (depth == 0 && (c == ',' || c == ')'))
                    return;
                if (c == ';' || c == '?' || c == '*')
                    SyntaxError(t.pos, "unexpected " + Describe(t) + " in a column definition");
                depth += c == '(';
                depth -= c == ')';
            }
            Next();
        }
    }

    InsertStatement Insert() {
        Keyword("INSERT");
        Keyword("INTO");
        InsertStatement insert{Table(), {}, {}};
        if (TakeSymbol('(')) {
            insert.columns.reserve(ListLength());
            do
                insert.columns.push_back(Identifier("a column name"));
            while (TakeSymbol(','));
            Symbol(')');
        }
        Keyword("VALUES");
        Symbol('(');
        insert.values.reserve(ListLength());
        do
            insert.values.push_back(Value());
        while (TakeSymbol(','));
        Symbol(')');
        return insert;
    }

    SqlValue Value() {
        const Token& t = Peek();
        SqlValue value;
        if (t.kind == TokenKind::Text) {
            value.kind = SqlValue::Kind::Text;
            value.text = Unquoted(t);
        } else if (t.kind == TokenKind::Number) {
            const char* begin = t.text.data() + (t.text[0] == '+' ? 1 : 0);
            const char* end = t.text.data() + t.text.size();
            auto [ptr, ec] = std::from_chars(begin, end, value.number);
            if (ec != std::errc() || ptr != end || !std::isfinite(value.number))
                SyntaxError(t.pos, "'" + std::string(t.text) + "' is not a number");
            value.text = t.text;
            // A literal whose digits a double cannot hold is kept as its text.
            value.kind =
                HoldsExactly(value.text, value.number) ? SqlValue::Kind::Number : SqlValue::Kind::Text;
        } else if (IsKeyword(t, "NULL")) {
            value.kind = SqlValue::Kind::Null;
        } else if (t.kind == TokenKind::Symbol && t.text[0] == '?') {
            value.kind = SqlValue::Kind::Parameter;
            value.parameter = m_parameters++;
        } else {
            SyntaxError(t.pos, "expected a value ('text', a number, NULL or ?), found " + Describe(t));
        }
        Next();
        return value;
    }

    std::vector<Token>& m_tokens;
    std::size_t m_next = 0;
    std::size_t m_parameters = 0;
};

} // namespace

std::size_t ParameterCount(const SqlStatement& statement) {
    const auto* insert = std::get_if<InsertStatement>(&statement);
    if (!insert)
        return 0;
    return static_cast<std::size_t>(
        std::count_if(insert->values.begin(), insert->values.end(),
                      [](const SqlValue& v) { return v.kind == SqlValue::Kind::Parameter; }));
}

SqlStatement BindParameters(const SqlStatement& statement, const std::vector<SqlValue>& values) {
    SqlStatement bound = statement;
    if (auto* insert = std::get_if<InsertStatement>(&bound))
        for (SqlValue& value : insert->values)
            if (value.kind == SqlValue::Kind::Parameter)
                value = values.at(value.parameter);
    return bound;
}

namespace {
// The significant digits of a decimal number and the power of ten of the
// first: "0.0120" and "1.2e-2" both give ("12", -2).
std::pair<std::string, long> Significant(std::string_view text) {
    std::string digits;
    long point = 0, exponent = 0;
    bool seenPoint = false, leading = true;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            seenPoint = true;
        } else if (IsAsciiDigit(c)) {
            if (leading && c == '0') {
                if (seenPoint)
                    --point;
                continue;
            }
            leading = false;
            digits += c;
            if (!seenPoint)
                ++point;
        } else if (c == 'e' || c == 'E') {
            std::from_chars(text.data() + i + 1 + (i + 1 < text.size() && text[i + 1] == '+'),
                            text.data() + text.size(), exponent);
            break;
        }
    }
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    return {digits, digits.empty() ? 0 : point + exponent};
}
} // namespace

bool HoldsExactly(std::string_view literal, double value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    return Significant(literal) ==
           Significant(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

TableRef TableOf(std::string name) {
    TableRef table{std::move(name), std::nullopt};
    const std::size_t dollar = table.sheet.rfind('$');
    if (dollar != std::string::npos) {
        const std::string_view suffix = std::string_view(table.sheet).substr(dollar + 1);
        const std::optional<CellRange> range = suffix.empty() ? CellRange{} : RangeOf(suffix);
        if (range) {
            table.sheet.resize(dollar);
            table.range = range;
        }
    }
    if (table.sheet.empty())
        throw DriverError("42000", "empty sheet name");
    return table;
}

std::optional<CellRange> ParseRange(const std::string& text) {
    return RangeOf(text);
}

std::string ColumnName(std::uint16_t column) {
    std::string name;
    unsigned n = column + 1u;
    while (n > 0) {
        name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    return name;
}

SqlStatement ParseSql(const std::string& text) {
    // The token buffer is kept per thread: a statement per call would
    // otherwise pay for a fresh allocation each time.
    thread_local std::vector<Token> tokens;
    struct Trim {
        ~Trim() {
            if (tokens.capacity() > 4096) // one huge statement does not pin its buffer
                std::vector<Token>().swap(tokens);
        }
    } trim;
    return Parser(text, tokens).Statement();
}

std::string TranslateEscapes(const std::string& sql) {
    if (sql.find('{') == std::string::npos)
        return sql;
    std::string out;
    out.reserve(sql.size());
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < sql.size() && IsAsciiSpace(sql[i]))
            ++i;
    };
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '[') {
            // Copied whole: a brace in a literal or a name is not an escape.
            const char close = c == '[' ? ']' : c;
            const std::size_t start = i;
            for (++i; i < sql.size(); ++i)
                if (sql[i] == close) {
                    if (i + 1 < sql.size() && sql[i + 1] == close)
                        ++i;
                    else
                        break;
                }
            i = std::min(i + 1, sql.size());
            out.append(sql, start, i - start);
            continue;
        }
        if (c != '{') {
            out += c;
            ++i;
            continue;
        }
        const std::size_t open = i++;
        skipSpace();
        const std::size_t wordStart = i;
        while (i < sql.size() && IsAsciiAlpha(sql[i]))
            ++i;
        const std::string word(sql, wordStart, i - wordStart);
        const bool literal = EqualsNoCase(word, "d") || EqualsNoCase(word, "t") || EqualsNoCase(word, "ts") ||
                             EqualsNoCase(word, "guid");
        if (!literal)
            throw DriverError("42000", "The escape sequence at position " + std::to_string(open + 1) + " ({" +
                                           word +
                                           " ...}) is not supported; only {d}, {t}, {ts} and {guid} "
                                           "literals are");
        skipSpace();
        if (i >= sql.size() || sql[i] != '\'')
            SyntaxError(i, "expected a quoted literal in the escape sequence");
        const std::size_t start = i;
        for (++i; i < sql.size() && sql[i] != '\''; ++i) {
        }
        if (i >= sql.size())
            SyntaxError(start, "unterminated text literal");
        out.append(sql, start, ++i - start);
        skipSpace();
        if (i >= sql.size() || sql[i] != '}')
            SyntaxError(i, "expected '}' closing the escape sequence");
        ++i;
    }
    return out;
}

} // namespace xlsodbc
