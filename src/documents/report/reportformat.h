#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

#include "documents/report/pagemodel.h"
#include "documents/report/reporttemplate.h"
#include "documents/report/reportvalue.h"

// Texts of numbers and dates as the report templates ask for them. Numbers never go through a
// locale: "." unless a display format names another separator. Halves round up (0.125 with two
// decimals gives 0.13), not to even as printf would.

// A printf-like number format of the templates: "%[width][.decimals](f|n|d|g|e|m)"; "n" and "m"
// group thousands. Other text around the directive is kept.
QString FormatNumberDirective(double value, const QString& format, const QString& decimalSeparator,
                              const QString& thousandSeparator);
// A picture such as "#,##0.00" or "0.000".
QString FormatFloatPicture(const QString& picture, double value, const QString& decimalSeparator = QStringLiteral("."),
                           const QString& thousandSeparator = QStringLiteral(","));
// A date picture: d dd ddd dddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz am/pm, and
// quoted text; "/" and ":" are written as they are. "mm" right after an hour means minutes.
QString FormatDateTimePicture(const QString& picture, const QDateTime& when);
// A date of a value: a date value, an ISO date text ("2024-03-15", optionally with a time), or
// a day number counted from 1899-12-30.
std::optional<QDateTime> ValueAsDateTime(const ReportValue& value);
// 1-based part of a text: an index below 1 counts as 1, the count is clipped to the text.
QString CopyText(const QString& text, qint64 index, qint64 count);
// The text of one bracketed value under a memo's display format. `hideZeros` shows a zero as "".
QString FormatDisplayValue(const ReportValue& value, const DisplayFormat& format, bool hideZeros);
// The number a text formatted by `format` shows (its thousands separators dropped, its decimal
// separator read as "."); nullopt when the text is not just a number.
std::optional<ShownNumber> DisplayedNumber(const QString& text, const DisplayFormat& format);
