// The expressions of report memo texts over any text: compiled, evaluated against a scope with a
// field, variables and aggregates, and shown under every kind of display format.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "documents/report/reportexpr.h"
#include "documents/report/reportformat.h"

namespace {

class Scope final : public ExprScope
{
public:
    ReportValue FieldValue(ExprNode& node) override
    {
        if (node.field.compare(QLatin1String("data_f"), Qt::CaseInsensitive) == 0)
            return ReportValue::Of(QStringLiteral("2024-03-15"));
        if (node.field.compare(QLatin1String("partener"), Qt::CaseInsensitive) == 0)
            return ReportValue::Of(QStringLiteral("Alfa Construcții SRL"));
        return ReportValue::Of(1234567890.125);
    }
    std::optional<ReportValue> Variable(const QString& name) override
    {
        if (name.compare(QLatin1String("Page#"), Qt::CaseInsensitive) == 0)
            return ReportValue::Of(3.0);
        if (name.compare(QLatin1String("program"), Qt::CaseInsensitive) == 0)
            return ReportValue::Of(QStringLiteral("ZazeraRivizad v1.0"));
        return std::nullopt;
    }
    ReportValue Aggregate(const QString&, ExprNode* argument, const QString&) override
    {
        return argument ? Evaluate(*argument, *this) : ReportValue::Of(7.0);
    }
    std::optional<ReportValue> UserFunction(const QString& name, const std::vector<ReportValue>& args) override
    {
        if (name == QLatin1String("MYROUND") && args.size() == 2)
            return ReportValue::Of(args[0].ToNumber());
        return std::nullopt;
    }
    void Error(const QString&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList errors;
    std::vector<TextSegment> segments = CompileText(text, &errors);
    Scope scope;
    DisplayFormat formats[4];
    formats[0].kind = FormatKind::Numeric;
    formats[0].formatStr = QStringLiteral("%2.2n");
    formats[1].kind = FormatKind::DateTime;
    formats[1].formatStr = QStringLiteral("dd/mm/yyyy");
    formats[2].kind = FormatKind::Boolean;
    formats[2].formatStr = QStringLiteral("Nu,Da");
    for (TextSegment& segment : segments) {
        if (!segment.expression)
            continue;
        if (segment.expression->height > kMaxExpressionDepth)
            __builtin_trap();
        const ReportValue value = Evaluate(*segment.expression, scope);
        for (const DisplayFormat& format : formats)
            (void)FormatDisplayValue(value, format, false);
        (void)UsesName(*segment.expression, QStringLiteral("TotalPages#"));
    }
    // The text itself as a display format (number directives and pictures, date pictures).
    if (size < 512) {
        DisplayFormat own;
        own.formatStr = text;
        for (const FormatKind kind : {FormatKind::Numeric, FormatKind::DateTime}) {
            own.kind = kind;
            (void)FormatDisplayValue(ReportValue::Of(-1234.5678), own, false);
            (void)FormatDisplayValue(ReportValue::Of(1e300), own, false);
        }
        (void)FormatFloatPicture(text, 98765.4321);
    }
    return 0;
}
