#pragma once

#include <optional>
#include <stdexcept>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The formula language of the cash-register templates.
//
// A formula is one or more statements; its value is the value of the last statement, an
// assignment giving the empty text. Keywords, function names and variable names ignore case;
// blanks, tabs and line breaks only separate tokens.
//
//   formula    = statement { ";" statement } [ ";" ]
//   statement  = variable ":=" expression | expression
//   expression = conjunct { "or" conjunct }
//   conjunct   = negation { "and" negation }
//   negation   = [ "not" ] comparison
//   comparison = sum [ ( "=" | "<>" | "<" | "<=" | ">" | ">=" ) sum ]
//   sum        = term { ( "+" | "-" ) term }
//   term       = factor { ( "*" | "/" | "div" | "mod" ) factor }
//   factor     = [ "-" | "+" ] power
//   power      = primary [ "^" factor ]
//   primary    = number | string | variable | "true" | "false"
//              | function "(" [ expression { "," expression } ] ")" | "(" expression ")"
//   number     = digit { digit } [ "." digit { digit } ] [ ( "e" | "E" ) [ "+" | "-" ] digit { digit } ]
//   string     = piece { piece }      pieces written next to each other form one text: 'a'#13#10'b'
//   piece      = "'" { any character except "'" | "''" } "'" | "#" digit { digit }
//   variable   = "$" name-char { name-char }      name-char: an ASCII letter or "_" (a digit ends it)
//   function   = letter { letter | digit | "_" }
//
// Values are numbers or texts. "+" adds two numbers and joins anything else as text; the other
// arithmetic operators take numbers (a text that reads as a number counts as one). Comparisons
// compare two numbers as numbers (equal within 1e-9 of their size) and anything else as texts,
// and give 1 or 0; "and", "or", "not" take a non-zero number or a non-empty text as true.
// "div" and "mod" work on whole numbers. A number becomes text without a fraction when it is
// whole, else with up to 15 significant digits, always with "." as the decimal separator.
//
// Functions (i = a 1-based position, n = a count):
//   iif(c, a, b)      a when c is true, else b (only the chosen one is evaluated)
//   length(s)         number of characters
//   copy(s, i, n)     n characters from position i ("" past the end)
//   pos(sub, s)       position of sub in s, 0 when absent
//   upper(s) lower(s) trim(s)
//   replace(s, old, new)     every occurrence
//   padl(s, n [, c])  padr(s, n [, c])   s filled up to n characters with c (a blank) on the left
//                                        or right; never cut; n at most 65535
//   str(x [, d])      x as text, with exactly d decimals when d is given (rounded half up)
//   val(s)            s as a number
//   round(x [, d])    x rounded half up to d decimals (0)
//   trunc(x) abs(x)   min(a, b, ...) max(a, b, ...)
//   chr(n)            the character with code n (0 to 65535)
// There is nothing that reaches files, programs, the network or the environment.
//
// Limits: a formula nests brackets, signs and calls about 100 deep at most, its operators
// chain at most 1000 terms deep (1+1+...+1); a text it computes holds at most 1,000,000
// characters. Beyond them the formula fails with a message that says so.

// A value: a number or a text.
struct TCalcItem
{
    enum class Type
    {
        Number,
        Text,
    };
    Type type = Type::Number;
    double number = 0;
    QString text;

    static TCalcItem Number(double value) { return {Type::Number, value, {}}; }
    static TCalcItem Text(const QString& value) { return {Type::Text, 0, value}; }
    // The value as the formula's result shows it.
    QString AsText() const;
    bool operator==(const TCalcItem&) const = default;
};

// A formula that is not well formed, or that fails while it is computed (division by zero, a
// text where a number is needed, an unknown variable).
class FormulaError : public std::runtime_error
{
public:
    explicit FormulaError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromStdString(what()); }
};

class FormulaEvaluator
{
public:
    // True when `text` is a well-formed formula (variables need no value for this).
    bool Test(const QString& text) const;
    // Computes `text` with the variables `names` set to `values` (paired by position) and returns
    // its value as text. Assignments change the variables; GetVar reads them afterwards.
    // Raises FormulaError.
    QString ComputeStr(const QString& text, const QList<TCalcItem>& values, const QStringList& names);
    // A variable's value after the last computation; nullopt for a name it did not know.
    std::optional<TCalcItem> GetVar(const QString& name) const;

private:
    QHash<QString, TCalcItem> m_variables; // by lower-case name
};
