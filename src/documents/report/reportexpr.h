#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "documents/report/reportvalue.h"

// One node of a parsed expression.
struct ExprNode
{
    enum class Kind
    {
        Constant,
        Field, // dataset."field"
        Name,  // a variable or a system variable (Page#, TotalPages#, Line#, Date, Time, program)
        Negate,
        Not,
        Binary,
        Call
    };
    Kind kind = Kind::Constant;
    ReportValue constant;
    QString name;  // dataset, variable or function name
    QString field; // Field
    QString op;    // Binary: + - * / div mod = <> < <= > >= and or xor
    std::vector<std::unique_ptr<ExprNode>> args;
    // Levels of the tree from this node down (1 for a leaf); parsing keeps it at most
    // kMaxExpressionDepth, which bounds the recursion of evaluating and freeing.
    int height = 1;
    // Filled by the scope that evaluates a Field node the first time.
    int bridge = -2;
    int column = -1;
};

// What an expression sees while a band is printed.
class ExprScope
{
public:
    virtual ~ExprScope() = default;
    virtual ReportValue FieldValue(ExprNode& node) = 0;
    // nullopt for an unknown name.
    virtual std::optional<ReportValue> Variable(const QString& name) = 0;
    // SUM, COUNT, AVG, MIN, MAX over the rows the printed band covers; `band` is the data band
    // named in the call (empty when none was given).
    virtual ReportValue Aggregate(const QString& function, ExprNode* argument, const QString& band) = 0;
    // A function declared to the report by its host; nullopt when the name is not declared.
    virtual std::optional<ReportValue> UserFunction(const QString& name, const std::vector<ReportValue>& args) = 0;
    virtual void Error(const QString& message) = 0;
};

// The expressions between "[" and "]" in memo texts and the group conditions:
//
//   expression := or-term { ("or" | "xor") or-term }
//   or-term    := and-term { "and" and-term }
//   and-term   := "not" and-term | comparison
//   comparison := sum [ ("=" | "<>" | "<" | "<=" | ">" | ">=") sum ]
//   sum        := product { ("+" | "-") product }
//   product    := unary { ("*" | "/" | "div" | "mod") unary }
//   unary      := ("-" | "+") unary | primary
//   primary    := number | string | "(" expression ")" | "<" reference ">" | reference
//               | name "(" [ expression { "," expression } ] ")"
//   reference  := name [ "." ( '"' field '"' | name ) ]
//   string     := "'" { any character, "''" for a quote } "'"   (also "..." outside references)
//   number     := digits [ "." digits ]
//
// Names (variables, datasets, functions, keywords) ignore letter case and may end in "#"
// (Page#, TotalPages#, Line#). "+" adds numbers and joins texts. Functions: IIF, SUM, COUNT,
// AVG, MIN, MAX (expression, band), FormatFloat, FormatDateTime, Copy, Trim, UpperCase,
// LowerCase, Length, IntToStr, FloatToStr, Round, Abs, Date, Time, Now, and the functions the
// host declares (MYROUND, MYFORMAT, SUBSTR).
//
// An expression nested deeper than kMaxExpressionDepth (brackets, operators, calls, and the
// operands of one long chain such as 1+1+...+1) is refused with a parse error.
// "div" and "mod" work on whole numbers within 64 bits; others are an evaluation error.
inline constexpr int kMaxExpressionDepth = 500;
std::unique_ptr<ExprNode> ParseExpression(const QString& text, QString* error);

ReportValue Evaluate(ExprNode& node, ExprScope& scope);

// A memo text cut into literal text and bracketed expressions.
struct TextSegment
{
    QString literal;
    std::unique_ptr<ExprNode> expression; // null for literal text
    QString source;                       // the expression as written
};
// Splits at "[" ... "]" (brackets nest; quoted texts inside an expression may hold brackets).
// An unclosed "[" or an expression that does not parse stays literal text, and the parse error
// goes to `errors`.
std::vector<TextSegment> CompileText(const QString& text, QStringList* errors);
// True when a compiled text refers to the page count.
bool UsesName(const std::vector<TextSegment>& segments, const QString& name);
bool UsesName(const ExprNode& node, const QString& name);
