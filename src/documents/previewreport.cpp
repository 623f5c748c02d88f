/*
 * Prepares a report engine for a preview build and supplies the host side of its script functions
 * and sort panel. The caller binds the datasets, sets the "program" variable, applies the tag
 * formats to the text objects and declares the functions before building. rpUserFunction is then
 * installed as the engine's handler and answers MYROUND, MYFORMAT and SUBSTR. SortOrderText and
 * SortKeysFromOrderText turn the panel's choices into an order text and back, keeping only names
 * that are fields of the list.
 */
#include "documents/previewreport.h"

#include <cmath>

#include <QFileInfo>

#include "common/define.h"
#include "documents/report/reportformat.h"

QString ReportProgramText(int major, int minor)
{
    return QStringLiteral("ZazeraRivizad v%1.%2").arg(major).arg(minor);
}

void BindReportDatasets(ReportEngine& rp, const std::vector<Dataset*>& datasets)
{
    // Every bridge is reset first, so a dataset bound by an earlier call does not stay on a bridge
    // the new list leaves out; indexing Bridges() up to k = 10 relies on it holding at least
    // eleven entries.
    rp.ClearReportDatasets();
    for (ReportBridge& b : rp.Bridges()) {
        b.tag = 0;
        b.source = nullptr;
    }
    for (size_t k = 0; k < datasets.size() && k < 11; ++k) {
        if (!datasets[k])
            continue;
        ReportBridge& b = rp.Bridges()[k];
        b.tag = 1;
        b.source = datasets[k];
        // The engine's list gets the bridge index, so a skipped null entry leaves a gap: with
        // lists {a, null, c} the indexes added are 0 and 2.
        rp.AddReportDataset(int(k));
    }
}

void SetReportVariables(ReportEngine& rp, int major, int minor)
{
    rp.ClearVariables();
    rp.SetVariable(QStringLiteral("program"), ReportValue::Of(ReportProgramText(major, minor)));
}

void ApplyMemoTagFormats(ReportEngine& rp)
{
    for (TemplateObject* memo : rp.MemoViews()) {
        DisplayFormat& f = memo->format;
        switch (memo->tag) {
        case 4:
            f.kind = FormatKind::DateTime;
            f.formatStr = QStringLiteral("dd/mm/yyyy");
            // Only tag 4 sets hideZeros; the numeric and text tags leave whatever the template
            // set.
            memo->hideZeros = true;
            break;
        case 3:
            f.kind = FormatKind::Numeric;
            f.formatStr = QStringLiteral("%2.4f");
            break;
        case 2:
            f.kind = FormatKind::Numeric;
            f.formatStr = QStringLiteral("%2.2f");
            break;
        case 1:
            f.kind = FormatKind::Numeric;
            f.formatStr = QStringLiteral("%2.3f");
            break;
        case 0:
            f.kind = FormatKind::Text;
            f.formatStr.clear();
            break;
        default:
            break;
        }
    }
}

void DeclareReportFunctions(ReportEngine& rp)
{
    const QString category = QStringLiteral("Functiile mele");
    rp.AddFunction(QStringLiteral("function MYROUND(roundValue : Double; iRound: integer): Double"), category,
                   QStringLiteral("Rotunjire (RoundHalfUp)"));
    rp.AddFunction(QStringLiteral("function MYFORMAT(roundValue : Double; iRound: integer): String"), category,
                   QStringLiteral("Formatare numar cu zecimale"));
    rp.AddFunction(QStringLiteral("function SUBSTR(param : String; index : integer; count: integer): String"), category,
                   QStringLiteral("Parte dintr-un text (Copy)"));
    // The declarations only make the names known to the engine; the calls themselves reach
    // rpUserFunction.
    rp.SetUserFunctionHandler(rpUserFunction);
}

ReportValue rpUserFunction(const QString& name, const std::vector<ReportValue>& args, QString* error)
{
    // On failure it fills `error` with the offending text and returns the value ToNumber gave;
    // callers must test `ok` before using it.
    auto number = [&](size_t i, bool* ok) {
        const double v = args[i].ToNumber(ok);
        if (!*ok)
            *error = QStringLiteral("%1: \"%2\" nu este un numar").arg(name, args[i].ToText());
        return v;
    };
    if (name == QLatin1String("MYROUND") || name == QLatin1String("MYFORMAT")) {
        if (args.size() != 2) {
            *error = QStringLiteral("%1: numar gresit de parametri").arg(name);
            return ReportValue::Null();
        }
        bool ok = false;
        const double value = number(0, &ok);
        if (!ok)
            return ReportValue::Null();
        const double decimalsValue = number(1, &ok);
        if (!ok)
            return ReportValue::Null();
        // The decimals are rounded, not truncated: lround sends halves away from zero, so 2.5
        // becomes 3 and -0.4 becomes 0, which passes the range check.
        const long decimals = std::lround(decimalsValue);
        if (decimals < 0 || decimals > 20) {
            *error =
                QStringLiteral("%1: numarul de zecimale (%2) trebuie sa fie intre 0 si 20").arg(name).arg(decimals);
            return ReportValue::Null();
        }
        const double rounded = RoundHalfUp(value, int(decimals));
        if (name == QLatin1String("MYROUND"))
            return ReportValue::Of(rounded);
        // QString::number does not use the locale, so the text always has "." and exactly
        // `decimals` digits after it (for example 2 decimals of 3.1 gives "3.10").
        return ReportValue::Of(QString::number(rounded, 'f', int(decimals)));
    }
    if (name == QLatin1String("SUBSTR")) {
        if (args.size() != 3) {
            *error = QStringLiteral("%1: numar gresit de parametri").arg(name);
            return ReportValue::Null();
        }
        bool ok = false;
        const double index = number(1, &ok);
        if (!ok)
            return ReportValue::Null();
        const double count = number(2, &ok);
        if (!ok)
            return ReportValue::Null();
        // The text argument is taken as text whatever its type; only the index and the count are
        // checked as numbers and rounded to whole values.
        return ReportValue::Of(CopyText(args[0].ToText(), std::llround(index), std::llround(count)));
    }
    // A name that is none of the three returns false without setting `error`.
    return ReportValue::Of(false);
}

QStringList FieldDisplayNames(const Dataset& dataset)
{
    return dataset.FieldNames();
}

QString SortOrderText(const std::vector<SortChoice>& choices)
{
    QString order;
    for (const SortChoice& c : choices) {
        if (c.field.isEmpty())
            continue;
        if (!order.isEmpty())
            order += QLatin1Char(',');
        order += c.field + (c.descending ? QStringLiteral(" desc") : QStringLiteral(" asc"));
    }
    return order;
}

std::vector<SortKey> SortKeysFromOrderText(const QString& order, const QStringList& fields)
{
    std::vector<SortKey> keys;
    // "data_f asc, numar_f DESC" gives two parts; simplified() removes the stray spaces, so each
    // part splits into the name and the direction.
    for (const QString& part : order.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList words = part.simplified().split(QLatin1Char(' '));
        if (words.isEmpty())
            continue;
        // The name must match a field exactly, letter case included; an unknown name drops only
        // its own pair.
        const qsizetype at = fields.indexOf(words.front());
        if (at < 0)
            continue;
        // Only "desc", in any letter case, gives descending; a missing or other word gives
        // ascending.
        const bool descending =
            words.size() > 1 && words.back().compare(QLatin1String("desc"), Qt::CaseInsensitive) == 0;
        keys.push_back({fields[at], descending});
    }
    return keys;
}

QString ReportBaseName(const QString& templatePath)
{
    const QString name = QFileInfo(templatePath).fileName();
    // "lista.rep" gives "lista"; a name of four characters or fewer gives an empty string rather
    // than a negative length.
    return name.left(std::max<qsizetype>(0, name.size() - 4));
}
