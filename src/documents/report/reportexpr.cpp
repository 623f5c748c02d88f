/*
 * Parses report expressions into ExprNode trees, evaluates them against an ExprScope, and splits
 * memo texts into literal and bracketed expression segments. The parser is recursive descent, from
 * the lowest precedence to the highest: or and xor, and, not, one comparison, + and -, then * /
 * div mod, then unary signs, then numbers, quoted texts, parentheses, calls and names or dataset
 * fields. It keeps only the first error and bounds both recursion depth and tree height by
 * kMaxExpressionDepth, so Evaluate, which recurses over the tree, is bounded too. Evaluation asks
 * the scope for fields, names, aggregates and host functions, and reports every failure through
 * scope.Error, giving Null in its place.
 */
#include "documents/report/reportexpr.h"

#include <algorithm>
#include <cmath>

#include <QLocale>

#include "documents/report/reportformat.h"

namespace {

// QChar::isLetter is Unicode-aware, so names may start with non-ASCII letters as well as an
// underscore.
bool NameStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool NamePart(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

class Parser
{
public:
    // Only a reference to the text is held, so the text must outlive the parser; ParseExpression
    // keeps it alive for the whole parse.
    explicit Parser(const QString& text) : m_text(text) {}

    std::unique_ptr<ExprNode> Parse(QString* error)
    {
        // One expression is read; leftover text, such as the second comparison in a = b = c,
        // becomes an error below.
        std::unique_ptr<ExprNode> node = Expression();
        Skip();
        if (node && m_pos < m_text.size())
            Fail(QStringLiteral("text neasteptat \"%1\"").arg(m_text.mid(m_pos, 10)));
        // Any error anywhere discards the whole tree: callers get null plus the first message,
        // never a partial tree.
        if (!m_error.isEmpty()) {
            if (error)
                *error = m_error;
            return nullptr;
        }
        return node;
    }

private:
    void Fail(const QString& message)
    {
        // Only the first failure is kept, so the message points at where parsing first went wrong.
        if (m_error.isEmpty())
            m_error = message;
    }

    void FailTooDeep()
    {
        Fail(QStringLiteral("expresie prea adanc imbricata (peste %1 de niveluri)").arg(kMaxExpressionDepth));
    }

    // One level of the parser's recursion; false (with the error set) past the limit.
    class Level
    {
    public:
        explicit Level(Parser& parser) : m_parser(parser)
        {
            // The counter rises even past the limit, so the destructor's decrement stays balanced;
            // Ok then tells the caller not to descend.
            if (++m_parser.m_depth > kMaxExpressionDepth)
                m_parser.FailTooDeep();
        }
        ~Level() { --m_parser.m_depth; }
        bool Ok() const { return m_parser.m_depth <= kMaxExpressionDepth; }

    private:
        Parser& m_parser;
    };

    // Sets a new inner node's height; a tree grown past the limit is an error (the node is kept,
    // so that the caller's loop ends on the error and frees what was built).
    void Grown(ExprNode& node)
    {
        int below = 0;
        for (const auto& a : node.args)
            if (a)
                below = std::max(below, a->height);
        // Height counts tree levels, not recursion. A chain like 1+1+1+... is built by a loop
        // without nested calls, yet it grows one level per operator, and Evaluate would recurse
        // that deep.
        node.height = below + 1;
        if (node.height > kMaxExpressionDepth)
            FailTooDeep();
    }

    void Skip()
    {
        while (m_pos < m_text.size() && m_text[m_pos].isSpace())
            ++m_pos;
    }

    QChar Peek(int ahead = 0) const
    {
        const qsizetype at = m_pos + ahead;
        return at < m_text.size() ? m_text[at] : QChar();
    }

    // Symbols match literally after the spaces, with no word boundary; the caller's order decides
    // between symbols that share a start.
    bool Accept(QLatin1String symbol)
    {
        Skip();
        if (QStringView(m_text).mid(m_pos).startsWith(symbol)) {
            m_pos += symbol.size();
            return true;
        }
        return false;
    }

    // A keyword such as "and": whole word, any letter case.
    bool AcceptWord(QLatin1String word)
    {
        Skip();
        if (QStringView(m_text).mid(m_pos).startsWith(word, Qt::CaseInsensitive)) {
            const qsizetype end = m_pos + word.size();
            // Example: in "orders" the word or is refused because a name letter follows it; in
            // "or(" or "or x" it is taken.
            if (end < m_text.size() && NamePart(m_text[end]))
                return false;
            m_pos = end;
            return true;
        }
        return false;
    }

    std::unique_ptr<ExprNode> Binary(QString op, std::unique_ptr<ExprNode> l, std::unique_ptr<ExprNode> r)
    {
        auto node = std::make_unique<ExprNode>();
        node->kind = ExprNode::Kind::Binary;
        node->op = std::move(op);
        node->args.push_back(std::move(l));
        node->args.push_back(std::move(r));
        Grown(*node);
        return node;
    }

    std::unique_ptr<ExprNode> Expression()
    {
        const Level level(*this);
        if (!level.Ok())
            return nullptr;
        auto left = AndTerm();
        // Left-associative: a or b xor c becomes (a or b) xor c. A missing right operand leaves an
        // error, which ends the loop after the node is built.
        while (left && m_error.isEmpty()) {
            QString op;
            if (AcceptWord(QLatin1String("or")))
                op = QStringLiteral("or");
            else if (AcceptWord(QLatin1String("xor")))
                op = QStringLiteral("xor");
            else
                break;
            left = Binary(op, std::move(left), AndTerm());
        }
        return left;
    }

    std::unique_ptr<ExprNode> AndTerm()
    {
        auto left = NotTerm();
        while (left && m_error.isEmpty() && AcceptWord(QLatin1String("and")))
            left = Binary(QStringLiteral("and"), std::move(left), NotTerm());
        return left;
    }

    std::unique_ptr<ExprNode> NotTerm()
    {
        // not binds looser than comparisons: not a = b negates the whole comparison, and not not x
        // nests through the recursion.
        if (AcceptWord(QLatin1String("not"))) {
            const Level level(*this);
            if (!level.Ok())
                return nullptr;
            auto node = std::make_unique<ExprNode>();
            node->kind = ExprNode::Kind::Not;
            node->args.push_back(NotTerm());
            Grown(*node);
            return node;
        }
        return Comparison();
    }

    std::unique_ptr<ExprNode> Comparison()
    {
        auto left = Sum();
        if (!left)
            return left;
        // Two-character operators are tried first, so <= is not read as < followed by =. Only one
        // operator is taken, so comparisons do not chain.
        for (const char* op : {"<=", ">=", "<>", "=", "<", ">"}) {
            if (Accept(QLatin1String(op)))
                return Binary(QString::fromLatin1(op), std::move(left), Sum());
        }
        return left;
    }

    std::unique_ptr<ExprNode> Sum()
    {
        auto left = Product();
        while (left && m_error.isEmpty()) {
            // The right side goes through Product and Unary, so a - -b parses as a minus the
            // negation of b.
            if (Accept(QLatin1String("+")))
                left = Binary(QStringLiteral("+"), std::move(left), Product());
            else if (Accept(QLatin1String("-")))
                left = Binary(QStringLiteral("-"), std::move(left), Product());
            else
                break;
        }
        return left;
    }

    std::unique_ptr<ExprNode> Product()
    {
        auto left = Unary();
        while (left && m_error.isEmpty()) {
            QString op;
            // div and mod go through AcceptWord, so an operand such as divisor or model stays a
            // name.
            if (Accept(QLatin1String("*")))
                op = QStringLiteral("*");
            else if (Accept(QLatin1String("/")))
                op = QStringLiteral("/");
            else if (AcceptWord(QLatin1String("div")))
                op = QStringLiteral("div");
            else if (AcceptWord(QLatin1String("mod")))
                op = QStringLiteral("mod");
            else
                break;
            left = Binary(op, std::move(left), Unary());
        }
        return left;
    }

    std::unique_ptr<ExprNode> Unary()
    {
        // Each nested sign takes a Level, so a long run of - or + signs is cut at the depth limit
        // and cannot exhaust the stack. A + sign builds no node.
        if (Accept(QLatin1String("-"))) {
            const Level level(*this);
            if (!level.Ok())
                return nullptr;
            auto node = std::make_unique<ExprNode>();
            node->kind = ExprNode::Kind::Negate;
            node->args.push_back(Unary());
            Grown(*node);
            return node;
        }
        if (Accept(QLatin1String("+"))) {
            const Level level(*this);
            if (!level.Ok())
                return nullptr;
            return Unary();
        }
        return Primary();
    }

    QString Name()
    {
        Skip();
        const qsizetype start = m_pos;
        if (!NameStart(Peek()))
            return QString();
        while (NamePart(Peek()))
            ++m_pos;
        // One # may end a name and is kept as part of it.
        if (Peek() == QLatin1Char('#'))
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }

    // 'text' with '' for a quote, or "text".
    std::optional<QString> QuotedText()
    {
        Skip();
        const QChar quote = Peek();
        if (quote != QLatin1Char('\'') && quote != QLatin1Char('"'))
            return std::nullopt;
        ++m_pos;
        QString out;
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos++];
            if (c == quote) {
                // A doubled quote stands for one quote: 'it''s' gives it's. The other kind of
                // quote needs no doubling inside.
                if (Peek() == quote) {
                    out += quote;
                    ++m_pos;
                    continue;
                }
                return out;
            }
            out += c;
        }
        // An unterminated text still returns what was read, but the error set here makes the whole
        // parse fail.
        Fail(QStringLiteral("text neterminat"));
        return out;
    }

    // After a name: ".\"field\"" or ".field" makes it a field of a dataset.
    std::unique_ptr<ExprNode> Reference(const QString& name)
    {
        auto node = std::make_unique<ExprNode>();
        node->name = name;
        // The dot must follow the name directly: a space before it ends the name as a plain Name.
        if (Peek() == QLatin1Char('.')) {
            ++m_pos;
            node->kind = ExprNode::Kind::Field;
            if (Peek() == QLatin1Char('"')) {
                node->field = QuotedText().value_or(QString());
            } else {
                node->field = Name();
                if (node->field.isEmpty())
                    Fail(QStringLiteral("lipseste numele campului dupa \"%1.\"").arg(name));
            }
            return node;
        }
        node->kind = ExprNode::Kind::Name;
        return node;
    }

    std::unique_ptr<ExprNode> Primary()
    {
        Skip();
        const QChar c = Peek();
        if (c.isNull()) {
            Fail(QStringLiteral("expresie incompleta"));
            return nullptr;
        }
        if (c.isDigit() || (c == QLatin1Char('.') && Peek(1).isDigit())) {
            const qsizetype start = m_pos;
            while (Peek().isDigit())
                ++m_pos;
            if (Peek() == QLatin1Char('.') && Peek(1).isDigit()) {
                ++m_pos;
                while (Peek().isDigit())
                    ++m_pos;
            }
            auto node = std::make_unique<ExprNode>();
            node->constant = ReportValue::Of(QStringView(m_text).mid(start, m_pos - start).toDouble());
            return node;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            auto node = std::make_unique<ExprNode>();
            node->constant = ReportValue::Of(QuotedText().value_or(QString()));
            return node;
        }
        if (c == QLatin1Char('(')) {
            ++m_pos;
            // The inner expression is returned as it is: no node marks the parentheses, so they
            // add no height.
            auto inner = Expression();
            if (!Accept(QLatin1String(")")))
                Fail(QStringLiteral("lipseste \")\""));
            return inner;
        }
        // A < at the start of an operand opens a bracketed name or field; as an operator, < is
        // taken earlier, in Comparison.
        if (c == QLatin1Char('<')) {
            ++m_pos;
            const QString name = Name();
            if (name.isEmpty()) {
                Fail(QStringLiteral("lipseste un nume dupa \"<\""));
                return nullptr;
            }
            auto node = Reference(name);
            if (!Accept(QLatin1String(">")))
                Fail(QStringLiteral("lipseste \">\" dupa <%1").arg(name));
            return node;
        }
        const QString name = Name();
        if (name.isEmpty()) {
            Fail(QStringLiteral("caracter neasteptat \"%1\"").arg(c));
            return nullptr;
        }
        // True and False, in any letter case, are constants, so no variable or field can be
        // reached under those bare names.
        if (name.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
            auto node = std::make_unique<ExprNode>();
            node->constant = ReportValue::Of(name.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0);
            return node;
        }
        Skip();
        // Spaces may separate a function name from its opening parenthesis.
        if (Peek() == QLatin1Char('(')) {
            ++m_pos;
            auto node = std::make_unique<ExprNode>();
            node->kind = ExprNode::Kind::Call;
            // Call names are upper-cased here, so EvaluateCall and the host handler match against
            // upper-case names.
            node->name = name.toUpper();
            // f() gives a call with no arguments; otherwise the arguments are full expressions
            // separated by commas.
            if (!Accept(QLatin1String(")"))) {
                do {
                    node->args.push_back(Expression());
                } while (m_error.isEmpty() && Accept(QLatin1String(",")));
                if (!Accept(QLatin1String(")")))
                    Fail(QStringLiteral("lipseste \")\" dupa parametrii lui %1").arg(name));
            }
            Grown(*node);
            return node;
        }
        return Reference(name);
    }

    const QString& m_text;
    qsizetype m_pos = 0;
    int m_depth = 0;
    QString m_error;
};

int Compare(const ReportValue& a, const ReportValue& b)
{
    using T = ReportValue::Type;
    if (a.type == T::DateTime && b.type == T::DateTime)
        return a.dateTime < b.dateTime ? -1 : (a.dateTime > b.dateTime ? 1 : 0);
    bool aok = false, bok = false;
    // Null and Bool count as numbers, so 2 against "10" compares numerically and 2 comes first,
    // while two texts "2" and "10" compare as text and "10" comes first. A Null against a Text
    // compares by text.
    const bool aNumeric = a.type == T::Number || a.type == T::Bool || a.type == T::Null;
    const bool bNumeric = b.type == T::Number || b.type == T::Bool || b.type == T::Null;
    if (aNumeric || bNumeric) {
        const double x = a.ToNumber(&aok), y = b.ToNumber(&bok);
        if (aok && bok && !(a.IsNull() && b.type == T::Text) && !(b.IsNull() && a.type == T::Text))
            return x < y ? -1 : (x > y ? 1 : 0);
    }
    return QString::compare(a.ToText(), b.ToText());
}

ReportValue Arithmetic(const QString& op, const ReportValue& a, const ReportValue& b, ExprScope& scope)
{
    using T = ReportValue::Type;
    // + with any text or date-time operand joins the two values' texts instead of adding them.
    if (op == QLatin1String("+") &&
        (a.type == T::Text || b.type == T::Text || a.type == T::DateTime || b.type == T::DateTime))
        return ReportValue::Of(a.ToText() + b.ToText());
    bool aok = false, bok = false;
    const double x = a.ToNumber(&aok), y = b.ToNumber(&bok);
    if (!aok || !bok) {
        scope.Error(QStringLiteral("\"%1\" nu se poate aplica intre \"%2\" si \"%3\"").arg(op, a.ToText(), b.ToText()));
        return ReportValue::Null();
    }
    if (op == QLatin1String("+"))
        return ReportValue::Of(x + y);
    if (op == QLatin1String("-"))
        return ReportValue::Of(x - y);
    if (op == QLatin1String("*"))
        return ReportValue::Of(x * y);
    // Division by zero is caught before div and mod check that their operands are whole.
    if (y == 0 && op != QLatin1String("/")) {
        scope.Error(QStringLiteral("impartire la zero"));
        return ReportValue::Null();
    }
    if (op == QLatin1String("/")) {
        if (y == 0) {
            scope.Error(QStringLiteral("impartire la zero"));
            return ReportValue::Null();
        }
        return ReportValue::Of(x / y);
    }
    // div and mod work on 64-bit whole numbers; a fractional operand, or one too large for them,
    // is an error.
    const std::optional<qint64> xi = WholeNumber(x), yi = WholeNumber(y);
    if (!xi || !yi) {
        scope.Error(QStringLiteral("\"%1\" lucreaza cu numere intregi de cel mult 19 cifre, nu cu \"%2\" si \"%3\"")
                        .arg(op, a.ToText(), b.ToText()));
        return ReportValue::Null();
    }
    if (*yi == 0) {
        scope.Error(QStringLiteral("impartire la zero"));
        return ReportValue::Null();
    }
    // The one quotient that leaves 64 bits: the smallest number divided by -1.
    if (*yi == -1)
        return ReportValue::Of(op == QLatin1String("div") ? -double(*xi) : 0.0);
    // C++ integer division truncates toward zero, and % takes the dividend's sign: 7 div -2 gives
    // -3, and -7 mod 2 gives -1.
    return ReportValue::Of(double(op == QLatin1String("div") ? *xi / *yi : *xi % *yi));
}

ReportValue EvaluateBinary(ExprNode& node, ExprScope& scope)
{
    const QString& op = node.op;
    // and and or short-circuit, so the right operand's errors and field reads do not happen when
    // it is skipped. Both always give a Bool.
    if (op == QLatin1String("and")) {
        if (!Evaluate(*node.args[0], scope).ToBool())
            return ReportValue::Of(false);
        return ReportValue::Of(Evaluate(*node.args[1], scope).ToBool());
    }
    if (op == QLatin1String("or")) {
        if (Evaluate(*node.args[0], scope).ToBool())
            return ReportValue::Of(true);
        return ReportValue::Of(Evaluate(*node.args[1], scope).ToBool());
    }
    const ReportValue a = Evaluate(*node.args[0], scope);
    const ReportValue b = Evaluate(*node.args[1], scope);
    // xor and the comparisons evaluate both operands first.
    if (op == QLatin1String("xor"))
        return ReportValue::Of(a.ToBool() != b.ToBool());
    if (op == QLatin1String("="))
        return ReportValue::Of(Compare(a, b) == 0);
    if (op == QLatin1String("<>"))
        return ReportValue::Of(Compare(a, b) != 0);
    if (op == QLatin1String("<"))
        return ReportValue::Of(Compare(a, b) < 0);
    if (op == QLatin1String("<="))
        return ReportValue::Of(Compare(a, b) <= 0);
    if (op == QLatin1String(">"))
        return ReportValue::Of(Compare(a, b) > 0);
    if (op == QLatin1String(">="))
        return ReportValue::Of(Compare(a, b) >= 0);
    // Any other operator is arithmetic: + - * / div mod.
    return Arithmetic(op, a, b, scope);
}

bool ArgCount(const ExprNode& node, size_t low, size_t high, ExprScope& scope)
{
    // Both bounds are inclusive: ArgCount(node, 1, 3, ...) accepts one, two or three arguments.
    if (node.args.size() >= low && node.args.size() <= high)
        return true;
    scope.Error(QStringLiteral("%1: numar gresit de parametri").arg(node.name));
    return false;
}

ReportValue EvaluateCall(ExprNode& node, ExprScope& scope)
{
    const QString& f = node.name; // upper case
    if (f == QLatin1String("IIF")) {
        if (!ArgCount(node, 3, 3, scope))
            return ReportValue::Null();
        // Only the chosen branch is evaluated, so the other may hold, say, a division by zero
        // without any error.
        return Evaluate(*node.args[Evaluate(*node.args[0], scope).ToBool() ? 1 : 2], scope);
    }
    if (f == QLatin1String("SUM") || f == QLatin1String("COUNT") || f == QLatin1String("AVG") ||
        f == QLatin1String("MIN") || f == QLatin1String("MAX")) {
        // Aggregate arguments are not evaluated here: the node goes to the scope, which evaluates
        // it per row. COUNT alone may have no argument.
        if (!ArgCount(node, f == QLatin1String("COUNT") ? 0 : 1, 3, scope))
            return ReportValue::Null();
        // COUNT(MasterData1) names only the band.
        if (f == QLatin1String("COUNT") && node.args.size() == 1 && node.args[0]->kind == ExprNode::Kind::Name)
            return scope.Aggregate(f, nullptr, node.args[0]->name);
        QString band;
        if (node.args.size() > 1) {
            // The second argument must be a bare name, the band whose rows are covered, as in
            // SUM(x, MasterData1).
            if (node.args[1]->kind != ExprNode::Kind::Name) {
                scope.Error(QStringLiteral("%1: al doilea parametru trebuie sa fie o banda de date").arg(f));
                return ReportValue::Null();
            }
            band = node.args[1]->name;
        }
        return scope.Aggregate(f, node.args.empty() ? nullptr : node.args[0].get(), band);
    }

    std::vector<ReportValue> args;
    args.reserve(node.args.size());
    // Every other call evaluates all its arguments first, even those a built-in below would not
    // read.
    for (auto& a : node.args)
        args.push_back(Evaluate(*a, scope));
    // The host handler is asked before the built-ins, so a host function can answer for any of the
    // names below.
    if (std::optional<ReportValue> user = scope.UserFunction(f, args))
        return *user;

    // A non-number is reported, but its converted value is still used, so the call goes on and
    // gives a result alongside the error.
    auto number = [&](size_t i) {
        bool ok = false;
        const double v = args[i].ToNumber(&ok);
        if (!ok)
            scope.Error(QStringLiteral("%1: \"%2\" nu este un numar").arg(f, args[i].ToText()));
        return v;
    };
    if (f == QLatin1String("FORMATFLOAT")) {
        if (!ArgCount(node, 2, 2, scope))
            return ReportValue::Null();
        return ReportValue::Of(FormatFloatPicture(args[0].ToText(), number(1)));
    }
    if (f == QLatin1String("FORMATDATETIME")) {
        if (!ArgCount(node, 2, 2, scope))
            return ReportValue::Null();
        const std::optional<QDateTime> when = ValueAsDateTime(args[1]);
        // A value that is not a date-time comes back as its own text, without error.
        return ReportValue::Of(when ? FormatDateTimePicture(args[0].ToText(), *when) : args[1].ToText());
    }
    if (f == QLatin1String("COPY")) {
        if (!ArgCount(node, 3, 3, scope))
            return ReportValue::Null();
        return ReportValue::Of(CopyText(args[0].ToText(), SaturatedWhole(number(1)), SaturatedWhole(number(2))));
    }
    if (f == QLatin1String("TRIM")) {
        if (!ArgCount(node, 1, 1, scope))
            return ReportValue::Null();
        return ReportValue::Of(args[0].ToText().trimmed());
    }
    if (f == QLatin1String("UPPERCASE") || f == QLatin1String("LOWERCASE")) {
        if (!ArgCount(node, 1, 1, scope))
            return ReportValue::Null();
        return ReportValue::Of(f == QLatin1String("UPPERCASE") ? args[0].ToText().toUpper()
                                                               : args[0].ToText().toLower());
    }
    if (f == QLatin1String("LENGTH")) {
        if (!ArgCount(node, 1, 1, scope))
            return ReportValue::Null();
        // QString::size counts UTF-16 code units, so a character outside the Basic Multilingual
        // Plane counts as two.
        return ReportValue::Of(double(args[0].ToText().size()));
    }
    if (f == QLatin1String("INTTOSTR") || f == QLatin1String("FLOATTOSTR")) {
        if (!ArgCount(node, 1, 1, scope))
            return ReportValue::Null();
        const double v = number(0);
        // FLOATTOSTR accepts any number; INTTOSTR accepts only a whole number that fits in 64
        // bits.
        if (f == QLatin1String("FLOATTOSTR"))
            return ReportValue::Of(PlainNumberText(v));
        const std::optional<qint64> whole = WholeNumber(v);
        if (!whole) {
            scope.Error(
                QStringLiteral("%1: \"%2\" nu este un numar intreg de cel mult 19 cifre").arg(f, args[0].ToText()));
            return ReportValue::Null();
        }
        return ReportValue::Of(QString::number(*whole));
    }
    if (f == QLatin1String("ROUND")) {
        if (!ArgCount(node, 1, 1, scope))
            return ReportValue::Null();
        // One argument only. std::round takes halves away from zero: 2.5 gives 3, and -2.5 gives
        // -3.
        return ReportValue::Of(std::round(number(0)));
    }
    if (f == QLatin1String("ABS")) {
        if (!ArgCount(node, 1, 1, scope))
            return ReportValue::Null();
        return ReportValue::Of(std::fabs(number(0)));
    }
    if (f == QLatin1String("DATE") || f == QLatin1String("TIME") || f == QLatin1String("NOW")) {
        // DATE, TIME and NOW are answered by the scope's variables of those names; without one
        // they fall through to the unknown-function error.
        if (std::optional<ReportValue> v = scope.Variable(f))
            return *v;
    }
    scope.Error(QStringLiteral("functie necunoscuta: %1").arg(f));
    return ReportValue::Null();
}

} // namespace

std::unique_ptr<ExprNode> ParseExpression(const QString& text, QString* error)
{
    Parser parser(text);
    return parser.Parse(error);
}

ReportValue Evaluate(ExprNode& node, ExprScope& scope)
{
    switch (node.kind) {
    case ExprNode::Kind::Constant:
        return node.constant;
    case ExprNode::Kind::Field:
        return scope.FieldValue(node);
    case ExprNode::Kind::Name: {
        // A bare name is only a variable lookup; dataset fields arrive as Field nodes.
        if (std::optional<ReportValue> v = scope.Variable(node.name))
            return *v;
        scope.Error(QStringLiteral("nume necunoscut: %1").arg(node.name));
        return ReportValue::Null();
    }
    case ExprNode::Kind::Negate: {
        const ReportValue v = Evaluate(*node.args[0], scope);
        bool ok = false;
        // Negation needs a value that converts to a number; one that does not convert is an error
        // and gives Null.
        const double d = v.ToNumber(&ok);
        if (!ok) {
            scope.Error(QStringLiteral("\"%1\" nu este un numar").arg(v.ToText()));
            return ReportValue::Null();
        }
        return ReportValue::Of(-d);
    }
    case ExprNode::Kind::Not:
        return ReportValue::Of(!Evaluate(*node.args[0], scope).ToBool());
    case ExprNode::Kind::Binary:
        return EvaluateBinary(node, scope);
    case ExprNode::Kind::Call:
        return EvaluateCall(node, scope);
    }
    // Reached only for a kind outside those listed.
    return ReportValue::Null();
}

std::vector<TextSegment> CompileText(const QString& text, QStringList* errors)
{
    std::vector<TextSegment> out;
    QString literal;
    // Characters outside brackets, and brackets kept as text, accumulate into one literal, which
    // is flushed only before an expression or at the end.
    auto flushLiteral = [&]() {
        if (!literal.isEmpty()) {
            TextSegment s;
            s.literal = literal;
            out.push_back(std::move(s));
            literal.clear();
        }
    };
    qsizetype i = 0;
    // Example: "Total: [SUM(x)] pcs" gives the literal "Total: ", the expression SUM(x), and the
    // literal " pcs".
    while (i < text.size()) {
        if (text[i] != QLatin1Char('[')) {
            literal += text[i++];
            continue;
        }
        // Find the matching "]", skipping quoted texts.
        int depth = 0;
        QChar quote;
        qsizetype j = i;
        // Brackets inside quotes are ignored, and depth counting gives [a[1]] the whole source
        // a[1]. A quote of the other kind does not end a quoted run.
        for (; j < text.size(); ++j) {
            const QChar c = text[j];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
                continue;
            }
            if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
                quote = c;
            else if (c == QLatin1Char('['))
                ++depth;
            else if (c == QLatin1Char(']') && --depth == 0)
                break;
        }
        // With no closing bracket, everything from the [ on stays literal text, with no error.
        if (j >= text.size()) {
            literal += text.mid(i);
            break;
        }
        const QString source = text.mid(i + 1, j - i - 1);
        QString error;
        std::unique_ptr<ExprNode> node = ParseExpression(source, &error);
        // A source that does not parse is reported as [source]: message, and is kept verbatim in
        // the literal, brackets included.
        if (!node) {
            if (errors)
                errors->append(QStringLiteral("[%1]: %2").arg(source, error));
            literal += text.mid(i, j - i + 1);
        } else {
            flushLiteral();
            TextSegment s;
            s.expression = std::move(node);
            s.source = source;
            out.push_back(std::move(s));
        }
        i = j + 1;
    }
    flushLiteral();
    return out;
}

bool UsesName(const ExprNode& node, const QString& name)
{
    // Only Name nodes match, in any letter case; a dataset name inside a Field node does not. Null
    // children are skipped.
    if (node.kind == ExprNode::Kind::Name && node.name.compare(name, Qt::CaseInsensitive) == 0)
        return true;
    for (const auto& a : node.args)
        if (a && UsesName(*a, name))
            return true;
    return false;
}

bool UsesName(const std::vector<TextSegment>& segments, const QString& name)
{
    for (const TextSegment& s : segments)
        if (s.expression && UsesName(*s.expression, name))
            return true;
    return false;
}
