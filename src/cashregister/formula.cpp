/*
 * Parses and evaluates formula texts over a table of named values. Tokenize turns the text into
 * tokens, Parser builds one syntax tree per statement (statements are separated by ";"), and
 * Machine walks those trees over the variable table, so the value of the last statement is the
 * result. Values are numbers or texts, converted as each operator needs. Every error, whether in
 * scanning, parsing or computing, is thrown as FormulaError. Test only parses; ComputeStr refills
 * the variables, parses and runs; GetVar then reads the variables, including those the formula
 * assigned.
 */
#include "cashregister/formula.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <QLocale>

#include "common/define.h"

namespace {

// Counted by the Depth guard, which only Expression and Factor take, so each bracket, each call
// argument and each unary sign or "^" adds one level.
constexpr int kMaxDepth = 200; // nesting of brackets, operators and calls
// Levels of the syntax tree, which a long chain such as 1+1+...+1 builds without any nesting;
// evaluating and freeing the tree recurse that deep.
constexpr int kMaxTreeHeight = 1000;
// Widest text padl or padr may produce.
constexpr int kMaxPadWidth = 65535;
constexpr qsizetype kMaxTextLength = 1000000; // characters of any text a formula computes

// ---- tokens ----

enum class Tok
{
    Number,
    String,
    Variable,
    Name,
    Symbol,
    End,
};

// One scanned element; `at` is the 1-based position of its first character, used in error
// messages.
struct Token
{
    Tok kind = Tok::End;
    QString text; // symbol, name (lower case), variable name (lower case), string value
    double number = 0;
    int at = 0;
};

bool IsAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool IsDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

[[noreturn]] void Fail(const QString& message)
{
    throw FormulaError(message);
}

// Blanks, tabs and line breaks are skipped. The list always ends with one End token, so the parser
// can look ahead without bounds checks.
std::vector<Token> Tokenize(const QString& s)
{
    std::vector<Token> tokens;
    const int n = int(s.size());
    int i = 0;
    while (i < n) {
        const QChar c = s[i];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            ++i;
            continue;
        }
        Token t;
        t.at = i + 1;
        // A number is digits, then an optional fraction that needs a digit after the ".", then an
        // exponent taken only when digits follow it. "1.5e3" gives 1500 and "3." fails. In "2e"
        // the "e" is left to be read as a name. A leading "." is not a number start and is refused
        // as a character.
        if (IsDigit(c)) {
            int j = i;
            while (j < n && IsDigit(s[j]))
                ++j;
            if (j < n && s[j] == QLatin1Char('.')) {
                ++j;
                if (j >= n || !IsDigit(s[j]))
                    Fail(QStringLiteral("Numar incomplet la pozitia %1").arg(t.at));
                while (j < n && IsDigit(s[j]))
                    ++j;
            }
            if (j < n && (s[j] == QLatin1Char('e') || s[j] == QLatin1Char('E'))) {
                int k = j + 1;
                if (k < n && (s[k] == QLatin1Char('+') || s[k] == QLatin1Char('-')))
                    ++k;
                if (k < n && IsDigit(s[k])) {
                    while (k < n && IsDigit(s[k]))
                        ++k;
                    j = k;
                }
            }
            t.kind = Tok::Number;
            // The C locale keeps "." as the decimal separator whatever the system locale is.
            t.number = QLocale::c().toDouble(QStringView(s).mid(i, j - i));
            i = j;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('#')) {
            t.kind = Tok::String;
            while (i < n && (s[i] == QLatin1Char('\'') || s[i] == QLatin1Char('#'))) {
                if (s[i] == QLatin1Char('#')) {
                    int j = i + 1;
                    while (j < n && IsDigit(s[j]))
                        ++j;
                    if (j == i + 1)
                        Fail(QStringLiteral("Cod de caracter lipsa la pozitia %1").arg(i + 1));
                    bool ok = false;
                    const uint code = QStringView(s).mid(i + 1, j - i - 1).toUInt(&ok);
                    // toUInt fails on digits too long for its type; codes above one UTF-16 unit
                    // are refused as well.
                    if (!ok || code > 0xFFFF)
                        Fail(QStringLiteral("Cod de caracter gresit la pozitia %1").arg(i + 1));
                    t.text += QChar(char16_t(code));
                    i = j;
                    // Goes on joining the pieces that follow directly.
                    continue;
                }
                int j = i + 1;
                for (;;) {
                    if (j >= n)
                        Fail(QStringLiteral("Text neterminat de la pozitia %1").arg(i + 1));
                    if (s[j] == QLatin1Char('\'')) {
                        if (j + 1 < n && s[j + 1] == QLatin1Char('\'')) {
                            t.text += QLatin1Char('\'');
                            j += 2;
                            continue;
                        }
                        break;
                    }
                    t.text += s[j++];
                }
                // Steps past the closing quote.
                i = j + 1;
            }
        } else if (c == QLatin1Char('$')) {
            int j = i + 1;
            while (j < n && (IsAsciiLetter(s[j]) || s[j] == QLatin1Char('_')))
                ++j;
            if (j == i + 1)
                Fail(QStringLiteral("Nume de variabila lipsa la pozitia %1").arg(t.at));
            t.kind = Tok::Variable;
            t.text = s.mid(i + 1, j - i - 1).toLower();
            i = j;
        } else if (IsAsciiLetter(c)) {
            int j = i + 1;
            while (j < n && (IsAsciiLetter(s[j]) || IsDigit(s[j]) || s[j] == QLatin1Char('_')))
                ++j;
            t.kind = Tok::Name;
            t.text = s.mid(i, j - i).toLower();
            i = j;
        } else {
            // Two-character symbols are tried first, so ":=" is not read as ":" then "=". A lone
            // ":" is refused.
            static const char* const twoChar[] = {":=", "<=", ">=", "<>"};
            t.kind = Tok::Symbol;
            for (const char* op : twoChar)
                if (QStringView(s).mid(i, 2) == QLatin1String(op))
                    t.text = QLatin1String(op);
            if (t.text.isEmpty()) {
                if (!QStringLiteral("=<>+-*/^(),;").contains(c))
                    Fail(QStringLiteral("Caracter nepermis '%1' la pozitia %2").arg(c).arg(t.at));
                t.text = c;
            }
            // Advances by one or two characters, as matched.
            i += int(t.text.size());
        }
        tokens.push_back(t);
    }
    // End sits one past the last character, so "ends too early" errors have a position.
    Token end;
    end.at = n + 1;
    tokens.push_back(end);
    return tokens;
}

// ---- syntax tree ----

struct Node
{
    // Children: Unary and Assign have one, Binary two, Call one per argument; Constant holds
    // `value`, Variable and Assign keep the lower-case name in `op`.
    enum class Kind
    {
        Constant,
        Variable,
        Unary,  // op: "-", "not"
        Binary, // op: the operator
        Call,   // op: the function
        Assign, // op: the variable
    };
    Kind kind = Kind::Constant;
    QString op;
    TCalcItem value;
    std::vector<std::unique_ptr<Node>> children;
    int height = 1; // levels from here down
};
using NodePtr = std::unique_ptr<Node>;

// Creates a node with a height of 1, the height leaves keep; inner nodes get theirs from Grown.
NodePtr MakeNode(Node::Kind kind, const QString& op)
{
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->op = op;
    return node;
}

// An inner node complete with its children: its height, refused past the limit.
NodePtr Grown(NodePtr node)
{
    // The height is one more than the tallest child. In 1+1+1 the first "+" has height 2 and the
    // second has height 3, so a chain of n operators reaches n+1. With 999 operators the height is
    // 1000; with 1000 it is refused.
    int below = 0;
    for (const NodePtr& child : node->children)
        below = std::max(below, child->height);
    node->height = below + 1;
    if (node->height > kMaxTreeHeight)
        Fail(QStringLiteral("Formula are prea multi termeni legati unul de altul (cel mult %1)").arg(kMaxTreeHeight));
    return node;
}

// Arity of a formula function, checked when the call is parsed.
struct FunctionInfo
{
    int minArgs;
    int maxArgs; // -1: any number from minArgs on
};

// Keys are lower case to match the names the tokenizer produces.
const QHash<QString, FunctionInfo>& Functions()
{
    static const QHash<QString, FunctionInfo> functions = {
        {QStringLiteral("iif"), {3, 3}},   {QStringLiteral("length"), {1, 1}},  {QStringLiteral("copy"), {3, 3}},
        {QStringLiteral("pos"), {2, 2}},   {QStringLiteral("upper"), {1, 1}},   {QStringLiteral("lower"), {1, 1}},
        {QStringLiteral("trim"), {1, 1}},  {QStringLiteral("replace"), {3, 3}}, {QStringLiteral("padl"), {2, 3}},
        {QStringLiteral("padr"), {2, 3}},  {QStringLiteral("str"), {1, 2}},     {QStringLiteral("val"), {1, 1}},
        {QStringLiteral("round"), {1, 2}}, {QStringLiteral("trunc"), {1, 1}},   {QStringLiteral("abs"), {1, 1}},
        {QStringLiteral("min"), {2, -1}},  {QStringLiteral("max"), {2, -1}},    {QStringLiteral("chr"), {1, 1}},
    };
    return functions;
}

// Recursive descent, loosest binding first: or, and, not, one comparison, + and -, then * / div
// mod, then unary sign and "^" (right-associative, binding tighter than a sign: -2^2 is -4, 2^3^2
// is 2^9), then primaries.
class Parser
{
public:
    explicit Parser(const QString& text) : m_tokens(Tokenize(text)) {}

    // A trailing ";" is allowed. Empty text fails as ending too early, and tokens left after the
    // last statement fail as unexpected.
    std::vector<NodePtr> Formula()
    {
        std::vector<NodePtr> statements;
        statements.push_back(Statement());
        while (IsSymbol(";")) {
            ++m_pos;
            if (Peek().kind == Tok::End)
                break;
            statements.push_back(Statement());
        }
        if (Peek().kind != Tok::End)
            Unexpected();
        return statements;
    }

private:
    // Clamped to the final End token, so looking past the end keeps returning End.
    const Token& Peek(int ahead = 0) const
    {
        const size_t i = std::min(m_pos + size_t(ahead), m_tokens.size() - 1);
        return m_tokens[i];
    }
    bool IsSymbol(const char* symbol, int ahead = 0) const
    {
        return Peek(ahead).kind == Tok::Symbol && Peek(ahead).text == QLatin1String(symbol);
    }
    bool IsKeyword(const char* word) const { return Peek().kind == Tok::Name && Peek().text == QLatin1String(word); }
    [[noreturn]] void Unexpected() const
    {
        const Token& t = Peek();
        if (t.kind == Tok::End)
            Fail(QStringLiteral("Formula se termina prea devreme"));
        Fail(QStringLiteral("Element neasteptat la pozitia %1").arg(t.at));
    }
    void Expect(const char* symbol)
    {
        if (!IsSymbol(symbol))
            Unexpected();
        ++m_pos;
    }
    // Raises the shared nesting counter for one parse level and lowers it again when the level
    // returns.
    struct Depth
    {
        explicit Depth(int& depth) : m_depth(depth)
        {
            if (++m_depth > kMaxDepth)
                Fail(QStringLiteral("Formula este prea adanc imbricata"));
        }
        ~Depth() { --m_depth; }
        int& m_depth;
    };

    // Assignment is recognised only at the start of a statement, by looking two tokens ahead for
    // "$name :="; a ":=" anywhere else is unexpected.
    NodePtr Statement()
    {
        if (Peek().kind == Tok::Variable && IsSymbol(":=", 1)) {
            auto node = MakeNode(Node::Kind::Assign, Peek().text);
            m_pos += 2;
            node->children.push_back(Expression());
            return Grown(std::move(node));
        }
        return Expression();
    }

    NodePtr Expression()
    {
        Depth depth(m_depth);
        NodePtr left = Conjunct();
        // Builds a left-leaning chain: a or b or c is (a or b) or c.
        while (IsKeyword("or")) {
            ++m_pos;
            left = Binary(QStringLiteral("or"), std::move(left), Conjunct());
        }
        return left;
    }

    NodePtr Conjunct()
    {
        NodePtr left = Negation();
        while (IsKeyword("and")) {
            ++m_pos;
            left = Binary(QStringLiteral("and"), std::move(left), Negation());
        }
        return left;
    }

    NodePtr Negation()
    {
        // "not" applies to a whole comparison: not $a = 1 means not ($a = 1). A second "not"
        // directly after it reaches Primary and is refused as an unknown function, while not (not
        // x) parses.
        if (IsKeyword("not")) {
            ++m_pos;
            auto node = MakeNode(Node::Kind::Unary, QStringLiteral("not"));
            node->children.push_back(Comparison());
            return Grown(std::move(node));
        }
        return Comparison();
    }

    NodePtr Comparison()
    {
        NodePtr left = Sum();
        // At most one comparison per level: in a < b < c the second "<" is left over and the parse
        // fails.
        for (const char* op : {"=", "<>", "<=", ">=", "<", ">"}) {
            if (IsSymbol(op)) {
                ++m_pos;
                return Binary(QLatin1String(op), std::move(left), Sum());
            }
        }
        return left;
    }

    NodePtr Sum()
    {
        NodePtr left = Term();
        while (IsSymbol("+") || IsSymbol("-")) {
            const QString op = Peek().text;
            ++m_pos;
            left = Binary(op, std::move(left), Term());
        }
        return left;
    }

    NodePtr Term()
    {
        NodePtr left = Factor();
        // div and mod arrive as names, so they are matched as keywords, not symbols.
        while (IsSymbol("*") || IsSymbol("/") || IsKeyword("div") || IsKeyword("mod")) {
            const QString op = Peek().text;
            ++m_pos;
            left = Binary(op, std::move(left), Factor());
        }
        return left;
    }

    NodePtr Factor()
    {
        Depth depth(m_depth);
        // A "+" sign still makes a node, so the operand is converted to a number: +'5' gives 5.
        if (IsSymbol("-") || IsSymbol("+")) {
            const bool negate = Peek().text == QLatin1String("-");
            ++m_pos;
            NodePtr operand = Factor();
            if (!negate)
                return Unary(QStringLiteral("+"), std::move(operand));
            return Unary(QStringLiteral("-"), std::move(operand));
        }
        NodePtr base = Primary();
        if (IsSymbol("^")) {
            ++m_pos;
            return Binary(QStringLiteral("^"), std::move(base), Factor());
        }
        return base;
    }

    // true and false become the numbers 1 and 0. Any other name must be a known function followed
    // by "("; unknown names fail while parsing, not while computing.
    NodePtr Primary()
    {
        const Token& t = Peek();
        switch (t.kind) {
        case Tok::Number:
            ++m_pos;
            return Constant(TCalcItem::Number(t.number));
        case Tok::String:
            ++m_pos;
            return Constant(TCalcItem::Text(t.text));
        case Tok::Variable: {
            ++m_pos;
            return MakeNode(Node::Kind::Variable, t.text);
        }
        case Tok::Name: {
            if (t.text == QLatin1String("true") || t.text == QLatin1String("false")) {
                ++m_pos;
                return Constant(TCalcItem::Number(t.text == QLatin1String("true") ? 1 : 0));
            }
            const auto function = Functions().constFind(t.text);
            if (function == Functions().constEnd())
                Fail(QStringLiteral("Functie necunoscuta '%1' la pozitia %2").arg(t.text).arg(t.at));
            ++m_pos;
            auto node = MakeNode(Node::Kind::Call, t.text);
            Expect("(");
            if (!IsSymbol(")")) {
                node->children.push_back(Expression());
                while (IsSymbol(",")) {
                    ++m_pos;
                    node->children.push_back(Expression());
                }
            }
            Expect(")");
            const int count = int(node->children.size());
            // The argument count is checked against the table: min needs at least two, while padl
            // takes two or three.
            if (count < function->minArgs || (function->maxArgs >= 0 && count > function->maxArgs))
                Fail(QStringLiteral("Numar gresit de argumente pentru %1 la pozitia %2").arg(t.text).arg(t.at));
            return Grown(std::move(node));
        }
        case Tok::Symbol:
            // Brackets add no node of their own, so they leave the tree height unchanged.
            if (t.text == QLatin1String("(")) {
                ++m_pos;
                NodePtr inner = Expression();
                Expect(")");
                return inner;
            }
            break;
        case Tok::End:
            break;
        }
        // Unexpected never returns, so there is no fall-through value.
        Unexpected();
    }

    static NodePtr Constant(const TCalcItem& value)
    {
        auto node = MakeNode(Node::Kind::Constant, {});
        node->value = value;
        return node;
    }
    static NodePtr Unary(const QString& op, NodePtr operand)
    {
        auto node = MakeNode(Node::Kind::Unary, op);
        node->children.push_back(std::move(operand));
        return Grown(std::move(node));
    }
    static NodePtr Binary(const QString& op, NodePtr left, NodePtr right)
    {
        auto node = MakeNode(Node::Kind::Binary, op);
        node->children.push_back(std::move(left));
        node->children.push_back(std::move(right));
        return Grown(std::move(node));
    }

    std::vector<Token> m_tokens;
    size_t m_pos = 0;
    int m_depth = 0;
};

// ---- values ----

QString NumberText(double value)
{
    // Whole values below 1e15 are written without decimals (3.0 gives "3"). Others use 15
    // significant digits, so 0.1+0.2 gives "0.3" and 1e15 gives "1e+15".
    if (std::trunc(value) == value && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', 15);
}

// Texts are trimmed and read in the C locale: " 12.5 " gives 12.5, while "" and "abc" fail.
double ToNumber(const TCalcItem& value)
{
    if (value.type == TCalcItem::Type::Number)
        return value.number;
    bool ok = false;
    const double number = QLocale::c().toDouble(value.text.trimmed(), &ok);
    // "inf" and "nan" read as numbers, but no computation may start from them.
    if (!ok || !std::isfinite(number))
        Fail(QStringLiteral("'%1' nu este un numar").arg(value.text));
    return number;
}

// Refuses overflowed or undefined results, such as 1e308*10.
double Checked(double value)
{
    if (!std::isfinite(value))
        Fail(QStringLiteral("Rezultatul nu este un numar"));
    return value;
}

// Truncates toward zero (7.9 gives 7 and -7.9 gives -7). Magnitudes of 2^53 or more are refused,
// so the conversion to qint64 is exact.
qint64 ToWhole(const TCalcItem& value)
{
    const double number = std::trunc(ToNumber(value));
    if (std::fabs(number) >= 9007199254740992.0)
        Fail(QStringLiteral("Numar prea mare"));
    return qint64(number);
}

// Numbers are true when non-zero and texts when non-empty, so the text "0" is true.
bool IsTrue(const TCalcItem& value)
{
    return value.type == TCalcItem::Type::Number ? value.number != 0 : !value.text.isEmpty();
}

// Two numbers count as equal within a relative 1e-9, so 0.1+0.2 = 0.3 holds. Any text operand
// makes both sides compare as case-sensitive text by UTF-16 units, so 10 < '9' is true because
// "10" sorts before "9".
int Compare(const TCalcItem& a, const TCalcItem& b)
{
    if (a.type == TCalcItem::Type::Number && b.type == TCalcItem::Type::Number) {
        // For 1e12 against 1e12+500 the tolerance is 1000, so they are equal.
        const double tolerance = 1e-9 * std::max({1.0, std::fabs(a.number), std::fabs(b.number)});
        if (std::fabs(a.number - b.number) <= tolerance)
            return 0;
        return a.number < b.number ? -1 : 1;
    }
    return a.AsText().compare(b.AsText());
}

TCalcItem Bool(bool value)
{
    return TCalcItem::Number(value ? 1 : 0);
}

// Checked before a text of that many characters is made.
void CheckTextLength(qint64 length)
{
    if (length > kMaxTextLength)
        Fail(QStringLiteral("Textul calculat ar avea %1 caractere, mai mult decat %2").arg(length).arg(kMaxTextLength));
}

QString Joined(const QString& a, const QString& b)
{
    // The lengths are summed in 64 bits before the check, so two huge operands cannot wrap.
    CheckTextLength(qint64(a.size()) + b.size());
    return a + b;
}

// `s` in upper or lower case, its length checked against the limit before it is made. Qt maps a
// character that grows ("ß" becomes "SS", "İ" becomes "i̇") by moving the rest of the text along,
// which over a long text takes tens of seconds; here each character is mapped on its own (its mapping does
// not depend on its neighbours), the pieces counted, then joined: two passes, linear.
QString CaseMapped(const QString& s, bool upper)
{
    // The mappings of recently met characters: a text repeats its letters. On the heap: the
    // evaluator reaches here deep in its recursion, where 6 KiB of stack per call would add up.
    struct Seen
    {
        char32_t code = 0xFFFFFFFF;
        QString mapped;
    };
    // 256 slots indexed by the low byte of the code point; a collision only replaces the slot's
    // mapping.
    std::vector<Seen> seen(256);
    const qsizetype n = s.size();
    // Calls `ascii` with each ASCII unit and `other` with the mapping of every other character
    // (a surrogate pair as one; a lone surrogate stays as it is).
    const auto visit = [&](auto&& ascii, auto&& other) {
        for (qsizetype i = 0; i < n;) {
            const char16_t unit = s[i].unicode();
            if (unit < 0x80) {
                ascii(unit);
                ++i;
                continue;
            }
            const bool pair = QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode());
            const qsizetype units = pair ? 2 : 1;
            const char32_t code = pair ? QChar::surrogateToUcs4(unit, s[i + 1].unicode()) : char32_t(unit);
            Seen& entry = seen[code & 0xFF];
            if (entry.code != code) {
                const QString one(s.constData() + i, units);
                entry.mapped = upper ? one.toUpper() : one.toLower();
                entry.code = code;
            }
            other(entry.mapped);
            i += units;
        }
    };
    qint64 length = 0;
    // First pass: counts the result length without building it, so the limit is checked before any
    // allocation.
    visit([&](char16_t) { ++length; }, [&](const QString& mapped) { length += mapped.size(); });
    CheckTextLength(length);
    QString out;
    out.reserve(qsizetype(length));
    visit(
        [&](char16_t unit) {
            // ASCII is mapped directly; only a-z and A-Z change.
            if (upper && unit >= u'a' && unit <= u'z')
                unit -= 32;
            else if (!upper && unit >= u'A' && unit <= u'Z')
                unit += 32;
            out.append(QChar(unit));
        },
        [&](const QString& mapped) { out.append(mapped); });
    return out;
}

// Every occurrence of `old` (not empty) replaced, in one pass over `s`.
QString Replaced(const QString& s, const QString& old, const QString& with)
{
    // Counts the non-overlapping matches to size the result. For "aaa", old "a" and with "bb" the
    // length is 3 + 3*(2-1) = 6.
    const qint64 count = s.count(old);
    CheckTextLength(qint64(s.size()) + count * (qint64(with.size()) - qint64(old.size())));
    return QString(s).replace(old, with);
}

// Holds the variable table by reference, so assignments made while running stay in the evaluator's
// table for GetVar.
class Machine
{
public:
    explicit Machine(QHash<QString, TCalcItem>& variables) : m_variables(variables) {}

    // Statements run in order and the last value is the result; "$x := 2; $x * 3" gives 6. If the
    // last statement is an assignment, the result is empty text.
    TCalcItem Run(const std::vector<NodePtr>& statements)
    {
        TCalcItem last;
        for (const NodePtr& statement : statements)
            last = Eval(*statement);
        return last;
    }

private:
    TCalcItem Eval(const Node& node)
    {
        switch (node.kind) {
        case Node::Kind::Constant:
            // A literal past the largest double (1e309) reads as infinity: refused as any overflow.
            if (node.value.type == TCalcItem::Type::Number)
                Checked(node.value.number);
            return node.value;
        case Node::Kind::Variable: {
            // Unknown variables fail only when evaluated, so Test accepts them.
            const auto it = m_variables.constFind(node.op);
            if (it == m_variables.constEnd())
                Fail(QStringLiteral("Variabila necunoscuta $%1").arg(node.op));
            return *it;
        }
        case Node::Kind::Assign:
            // Creates the variable or overwrites it; the assignment itself yields empty text.
            m_variables.insert(node.op, Eval(*node.children[0]));
            return TCalcItem::Text(QString());
        case Node::Kind::Unary: {
            const TCalcItem operand = Eval(*node.children[0]);
            if (node.op == QLatin1String("not"))
                return Bool(!IsTrue(operand));
            if (node.op == QLatin1String("-"))
                return TCalcItem::Number(-ToNumber(operand));
            return TCalcItem::Number(ToNumber(operand));
        }
        case Node::Kind::Binary:
            return Binary(node);
        case Node::Kind::Call:
            return Call(node);
        }
        return {};
    }

    TCalcItem Binary(const Node& node)
    {
        const QString& op = node.op;
        // Short-circuits: the right side is not evaluated when the left decides. The result is
        // always 1 or 0, never an operand.
        if (op == QLatin1String("and") || op == QLatin1String("or")) {
            const bool left = IsTrue(Eval(*node.children[0]));
            if (op == QLatin1String("and") ? !left : left)
                return Bool(left);
            return Bool(IsTrue(Eval(*node.children[1])));
        }
        const TCalcItem a = Eval(*node.children[0]);
        const TCalcItem b = Eval(*node.children[1]);
        // "+" adds only when both sides are numbers; otherwise it joins them as texts, so '2'+3
        // gives "23" and 'a'+1 gives "a1".
        if (op == QLatin1String("+")) {
            if (a.type == TCalcItem::Type::Number && b.type == TCalcItem::Type::Number)
                return TCalcItem::Number(Checked(a.number + b.number));
            return TCalcItem::Text(Joined(a.AsText(), b.AsText()));
        }
        // The other arithmetic operators convert texts to numbers: '2'*3 gives 6.
        if (op == QLatin1String("-"))
            return TCalcItem::Number(Checked(ToNumber(a) - ToNumber(b)));
        if (op == QLatin1String("*"))
            return TCalcItem::Number(Checked(ToNumber(a) * ToNumber(b)));
        if (op == QLatin1String("/")) {
            const double divisor = ToNumber(b);
            // Only an exact zero is refused; a tiny divisor goes through to the overflow check.
            if (divisor == 0)
                Fail(QStringLiteral("Impartire la zero"));
            return TCalcItem::Number(Checked(ToNumber(a) / divisor));
        }
        // Results such as 0^-1 (infinite) or (-8)^(1/3) (not a number) are refused by Checked.
        if (op == QLatin1String("^"))
            return TCalcItem::Number(Checked(std::pow(ToNumber(a), ToNumber(b))));
        if (op == QLatin1String("div") || op == QLatin1String("mod")) {
            const qint64 x = ToWhole(a);
            const qint64 y = ToWhole(b);
            if (y == 0)
                Fail(QStringLiteral("Impartire la zero"));
            // Integer division truncates toward zero, and mod takes the sign of the dividend: -7
            // div 2 is -3 and -7 mod 2 is -1.
            return TCalcItem::Number(double(op == QLatin1String("div") ? x / y : x % y));
        }
        // Every operator still left is a comparison.
        const int order = Compare(a, b);
        if (op == QLatin1String("="))
            return Bool(order == 0);
        if (op == QLatin1String("<>"))
            return Bool(order != 0);
        if (op == QLatin1String("<"))
            return Bool(order < 0);
        if (op == QLatin1String("<="))
            return Bool(order <= 0);
        if (op == QLatin1String(">"))
            return Bool(order > 0);
        return Bool(order >= 0);
    }

    TCalcItem Call(const Node& node)
    {
        const QString& f = node.op;
        // iif evaluates the condition and then only the chosen branch, so the other branch may
        // contain failing computations.
        if (f == QLatin1String("iif"))
            return Eval(*node.children[IsTrue(Eval(*node.children[0])) ? 1 : 2]);
        // Every other function has all its arguments evaluated first, left to right.
        std::vector<TCalcItem> args;
        for (const NodePtr& child : node.children)
            args.push_back(Eval(*child));
        auto text = [&](size_t i) { return args[i].AsText(); };
        if (f == QLatin1String("length"))
            return TCalcItem::Number(double(text(0).size()));
        if (f == QLatin1String("copy")) {
            const QString s = text(0);
            // The start is 1-based and raised to 1: copy('abcdef',2,3) gives "bcd" and
            // copy('abc',0,2) gives "ab". A count of zero or less, or a start past the end, gives
            // empty text.
            const qint64 from = std::max<qint64>(ToWhole(args[1]), 1);
            const qint64 count = ToWhole(args[2]);
            if (count <= 0 || from > s.size())
                return TCalcItem::Text(QString());
            // The count is capped at the text length to fit qsizetype; mid itself stops at the
            // end.
            return TCalcItem::Text(s.mid(qsizetype(from - 1), qsizetype(std::min<qint64>(count, s.size()))));
        }
        if (f == QLatin1String("pos"))
            return TCalcItem::Number(double(text(1).indexOf(text(0)) + 1));
        if (f == QLatin1String("upper") || f == QLatin1String("lower"))
            return TCalcItem::Text(CaseMapped(text(0), f == QLatin1String("upper")));
        if (f == QLatin1String("trim"))
            return TCalcItem::Text(text(0).trimmed());
        if (f == QLatin1String("replace")) {
            const QString old = text(1);
            // An empty search text leaves the text unchanged.
            return TCalcItem::Text(old.isEmpty() ? text(0) : Replaced(text(0), old, text(2)));
        }
        if (f == QLatin1String("padl") || f == QLatin1String("padr")) {
            // A width at or below the text length, negative widths included, leaves the text
            // whole, without truncation. Only the first character of the fill is used, and an
            // empty fill means a blank: padl('abc',5,'0') gives "00abc".
            const qint64 width = ToWhole(args[1]);
            if (width > kMaxPadWidth)
                Fail(QStringLiteral("Latime prea mare: %1").arg(width));
            const QString fill = args.size() > 2 ? text(2) : QStringLiteral(" ");
            const QChar c = fill.isEmpty() ? QLatin1Char(' ') : fill[0];
            const QString s = text(0);
            return TCalcItem::Text(f == QLatin1String("padl") ? s.rightJustified(qsizetype(width), c)
                                                              : s.leftJustified(qsizetype(width), c));
        }
        if (f == QLatin1String("str")) {
            // With one argument, numbers are written as NumberText does and texts pass through.
            // With a decimals argument (0 to 15), the value is rounded with RoundHalfUp and
            // written with exactly that many decimals in the C locale.
            if (args.size() == 1)
                return TCalcItem::Text(args[0].type == TCalcItem::Type::Number ? NumberText(args[0].number) : text(0));
            const qint64 decimals = ToWhole(args[1]);
            if (decimals < 0 || decimals > 15)
                Fail(QStringLiteral("Numar gresit de zecimale: %1").arg(decimals));
            const double value = RoundHalfUp(ToNumber(args[0]), int(decimals));
            return TCalcItem::Text(QLocale::c().toString(value, 'f', int(decimals)));
        }
        if (f == QLatin1String("val"))
            return TCalcItem::Number(ToNumber(args[0]));
        if (f == QLatin1String("round")) {
            // Decimals default to 0 and must lie between -15 and 15.
            const qint64 decimals = args.size() > 1 ? ToWhole(args[1]) : 0;
            if (decimals < -15 || decimals > 15)
                Fail(QStringLiteral("Numar gresit de zecimale: %1").arg(decimals));
            return TCalcItem::Number(RoundHalfUp(ToNumber(args[0]), int(decimals)));
        }
        if (f == QLatin1String("trunc"))
            return TCalcItem::Number(std::trunc(ToNumber(args[0])));
        if (f == QLatin1String("abs"))
            return TCalcItem::Number(std::fabs(ToNumber(args[0])));
        if (f == QLatin1String("min") || f == QLatin1String("max")) {
            // Every argument is converted to a number, even when it is text.
            double best = ToNumber(args[0]);
            for (size_t i = 1; i < args.size(); ++i)
                best =
                    f == QLatin1String("min") ? std::min(best, ToNumber(args[i])) : std::max(best, ToNumber(args[i]));
            return TCalcItem::Number(best);
        }
        // chr
        const qint64 code = ToWhole(args[0]);
        if (code < 0 || code > 0xFFFF)
            Fail(QStringLiteral("Cod de caracter gresit: %1").arg(code));
        return TCalcItem::Text(QString(QChar(char16_t(code))));
    }

    QHash<QString, TCalcItem>& m_variables;
};

} // namespace

// Numbers are written as NumberText does.
QString TCalcItem::AsText() const
{
    return type == Type::Number ? NumberText(number) : text;
}

// Parses only, with nothing evaluated, so unknown variables, division by zero or non-numeric texts
// still pass; any scan or parse FormulaError gives false.
bool FormulaEvaluator::Test(const QString& text) const
{
    try {
        Parser(text).Formula();
        return true;
    } catch (const FormulaError&) {
        return false;
    }
}

// The table is emptied and then refilled by pairing names with values by position; entries beyond
// the shorter list are ignored, and a repeated name keeps its last value. Errors propagate as
// FormulaError.
QString FormulaEvaluator::ComputeStr(const QString& text, const QList<TCalcItem>& values, const QStringList& names)
{
    m_variables.clear();
    for (qsizetype i = 0; i < names.size() && i < values.size(); ++i)
        m_variables.insert(names[i].toLower(), values[i]);
    const std::vector<NodePtr> statements = Parser(text).Formula();
    return Machine(m_variables).Run(statements).AsText();
}

// Case-insensitive; it sees both the supplied values and those the last formula assigned.
std::optional<TCalcItem> FormulaEvaluator::GetVar(const QString& name) const
{
    const auto it = m_variables.constFind(name.toLower());
    if (it == m_variables.constEnd())
        return std::nullopt;
    return *it;
}
