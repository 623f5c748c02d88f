/*
 * Prints a cash-register document from an XML template. Print picks the template's first section
 * marked implicit="true". ProduceSection evaluates its line formulas against the datasets of
 * DataModule that are in Browse state. Each result either goes straight to an outside driver
 * program, or into a receipt file that Finish writes and hands to the driver. EvaluateText
 * replaces field markers, registers $variables and runs the formula engine, whose variable values
 * carry from one formula to the next until the run ends. The flags sold, plati, raportX and
 * raportZ choose a report attribute in place of the lines, and duplicat adds a duplicate text;
 * Print clears all of them after each run.
 */
#include "cashregister/direzid.h"

#include <stdexcept>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QThread>

#include <pugixml.hpp>

#include "common/define.h"
#include "common/durablefile.h"
#include "common/deployment.h"
#include "common/xmlns.h"
#include "storage/dataset.h"

namespace {

// A template that lacks what the document needs; reported like any other failure of a run.
class TemplateError : public std::runtime_error
{
public:
    // Derives from std::runtime_error, so Print's catch reports it as a document not printed in
    // full.
    explicit TemplateError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A marker whose dataset name runs over its closing marker puts that text back into the formula,
// so a malformed template could otherwise make the text grow for ever.
constexpr int kMaxMarkerPasses = 10000;
// Together with the pass and work limits, caps how far marker replacement can grow a text before
// EvaluateText throws.
constexpr qsizetype kMaxTextLength = 1000000;
// Every pass copies the text; a growing one must not make that quadratic (a few hundred markers
// over a text of a hundred kilobytes stay well within this).
constexpr qint64 kMaxMarkerWork = 50000000;

QString Text(const pugi::xml_attribute& attribute)
{
    return QString::fromUtf8(attribute.value());
}

QString Required(const pugi::xml_node& node, const char* name)
{
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute)
        throw TemplateError(QStringLiteral("Lipseste atributul \"%1\"").arg(QLatin1String(name)));
    return Text(attribute);
}

bool YesNo(const QString& value, const char* name)
{
    // Surrounding spaces and letter case are ignored. Any other value, the empty one included,
    // throws and names the attribute.
    const QString v = value.trimmed();
    if (v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (v.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    throw TemplateError(QStringLiteral("Atributul \"%1\" are valoarea \"%2\" in loc de true sau false")
                            .arg(QLatin1String(name), value));
}

bool RequiredYesNo(const pugi::xml_node& node, const char* name)
{
    return YesNo(Required(node, name), name);
}

// 1-based copy with the forgiving bounds of the template language's host: nothing for a count
// below 1 or a start past the end.
QString CopyText(const QString& s, qsizetype index, qsizetype count)
{
    // Example: CopyText("abc", 0, 2) starts at 1 and gives "ab"; CopyText("abc", 4, 1) gives "".
    // The end is clamped by mid.
    if (index < 1)
        index = 1;
    if (count <= 0 || index > s.size())
        return QString();
    return s.mid(index - 1, count);
}

// Every kind of line break (CR LF, LF CR, CR, LF) becomes CR LF.
QString CrLfBreaks(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // A CR followed by LF, or an LF followed by CR, is one break. "a\n\nb" holds two
            // breaks and gives "a\r\n\r\nb".
            const QChar pair = c == QLatin1Char('\r') ? QLatin1Char('\n') : QLatin1Char('\r');
            if (i + 1 < text.size() && text[i + 1] == pair)
                ++i;
            out += QLatin1String("\r\n");
        } else {
            out += c;
        }
    }
    return out;
}

// The template's parameters as arguments, split before anything is put in, so that a value put
// in stays one argument whatever it holds; the first `placeholder` is replaced.
QStringList Arguments(const QString& parameters, const QString& placeholder, const QString& value)
{
    // Splitting first means a value with spaces or quotes replaces the placeholder inside one
    // argument. Only the first occurrence in the first matching argument is replaced.
    QStringList arguments = QProcess::splitCommand(parameters);
    for (QString& argument : arguments) {
        const qsizetype at = argument.indexOf(placeholder);
        if (at >= 0) {
            argument.replace(at, placeholder.size(), value);
            break;
        }
    }
    return arguments;
}

void SaveLines(const QStringList& lines, const QString& path)
{
    QByteArray bytes;
    // Each line ends with CR LF, including the last, and is written as UTF-8.
    for (const QString& line : lines)
        bytes += line.toUtf8() + "\r\n";
    QSaveFile file(path);
    QString reason;
    if (!file.open(QIODevice::WriteOnly))
        reason = file.errorString();
    else if (WriteAllBytes(file, bytes, &reason) && CommitSaveFile(file, &reason))
        return;
    // Reached both when opening fails and when writing or committing fails; the reason comes from
    // whichever step failed.
    throw TemplateError(QStringLiteral("Fisierul %1 nu poate fi scris: %2").arg(path, reason));
}

QString NumberText(double value)
{
    // Fifteen significant digits print stored doubles without binary noise: 0.1 + 0.2 gives "0.3".
    return QString::number(value, 'g', 15);
}

// A field's value as it goes into a formula: numbers as they are, everything else filtered.
QString FieldText(const Dataset& dataset, const QString& field)
{
    // A null field gives an empty text. Integers and doubles go in unfiltered, and every other
    // type passes through decat_text.
    const QVariant value = dataset.Field(field);
    if (value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
        return value.toString();
    case QMetaType::Double:
        return NumberText(value.toDouble());
    default:
        return TDirezid::decat_text(value.toString());
    }
}

} // namespace

// One template section during a run: its attributes as read, and the receipt and duplicate lines
// gathered before Finish writes them.
struct TDirezid::Section
{
    pugi::xml_node node;
    QString fisierBon;
    QString fisierApelat;
    QString parametrii;
    QString duplicate;
    bool noWait = false;
    QStringList receiptLines;
    QStringList duplicateLines;
};

// The work folder lies under the application data root. Relative template paths are resolved
// against it, and the driver runs in it.
TDirezid::TDirezid(QObject* owner) : QObject(owner), WorkFolder(AppDataRoot() + QStringLiteral("data/Temp")) {}

TDirezid::~TDirezid() = default;

void TDirezid::Report(const QString& message)
{
    // A caller-set handler takes the messages in place of the common message box.
    if (OnShowMessageX)
        OnShowMessageX(message);
    else
        ShowCommonMessage(message);
}

void TDirezid::CollectDataSets()
{
    DataSets.clear();
    if (!DataModule)
        return;
    // Only datasets in Browse state are collected, so one being edited or closed cannot be named
    // by a marker.
    for (QObject* child : DataModule->children()) {
        auto* dataset = qobject_cast<Dataset*>(child);
        if (dataset && dataset->GetState() == Dataset::State::Browse)
            DataSets.append(dataset);
    }
}

void TDirezid::ResetRun()
{
    // The variables live for one Print run. They are cleared before and after it, so formulas of
    // one document share them and the next document starts fresh.
    m_variableNames.clear();
    m_variableKeys.clear();
    m_variableValues.clear();
}

QString TDirezid::Resolve(const QString& path) const
{
    return QDir::isAbsolutePath(path) ? path : QDir(WorkFolder).filePath(path);
}

void TDirezid::Print()
{
    CollectDataSets();
    pugi::xml_document document;
    QString error;
    // An empty file name and a file that fails to load give the same report.
    if (XMLDataFile.isEmpty() || !LoadXmlFile(document, XMLDataFile, error)) {
        Report(QStringLiteral("Nu exista fisierul ") + XMLDataFile);
        return;
    }
    ResetRun();
    m_duplicateNewFile = false;
    try {
        Section section;
        for (pugi::xml_node child = document.document_element().first_child(); child; child = child.next_sibling()) {
            // A bad implicit value throws inside the try and is reported. The first element with a
            // true value wins; if none has one, nothing is printed.
            if (child.type() != pugi::node_element || !child.attribute("implicit"))
                continue;
            if (YesNo(Text(child.attribute("implicit")), "implicit")) {
                section.node = child;
                break;
            }
        }
        if (section.node)
            ProduceSection(section);
    } catch (const std::exception& e) {
        Report(QStringLiteral("Documentul nu este tiparit in intregime\n") + QString::fromUtf8(e.what()));
    }
    // The document flags are cleared whether or not the run succeeded, so each document has to set
    // them again.
    sold = false;
    plati = false;
    duplicat = false;
    m_duplicateNewFile = false;
    raportX = false;
    raportZ = false;
    ResetRun();
}

void TDirezid::ProduceSection(Section& section)
{
    const pugi::xml_node& node = section.node;
    section.fisierBon = Required(node, "fisier_bon");
    section.fisierApelat = Required(node, "fisier_apelat");
    section.parametrii = Required(node, "parametrii");
    // The duplicate text is read only when duplicat is set. It gets its own file only when
    // bon_duplicat_new_file is true and that text is not blank.
    if (duplicat && node.attribute("bon_duplicat"))
        section.duplicate = Text(node.attribute("bon_duplicat"));
    if (node.attribute("bon_duplicat_new_file") &&
        YesNo(Text(node.attribute("bon_duplicat_new_file")), "bon_duplicat_new_file") &&
        !section.duplicate.trimmed().isEmpty())
        m_duplicateNewFile = true;
    // The eroare attribute decides whether the driver is left running, with no wait.
    section.noWait = RequiredYesNo(node, "eroare");
    QDir().mkpath(WorkFolder);

    // Report documents ignore the section's lines. Only the first set flag whose attribute is
    // present is produced and finished; if none has its attribute, nothing is printed.
    if (sold || plati || raportX || raportZ) {
        const std::pair<bool, const char*> documents[] = {
            {sold, "sold_in_casa"}, {plati, "plati_din_casa"}, {raportX, "raport_x"}, {raportZ, "raport_z"}};
        for (const auto& [chosen, attribute] : documents) {
            if (!chosen || !node.attribute(attribute))
                continue;
            if (const std::optional<QString> result = EvaluateText(Text(node.attribute(attribute))))
                Output(section, *result, false);
            Finish(section);
            return;
        }
        return;
    }

    std::vector<pugi::xml_node> lines;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element)
            lines.push_back(child);
    // Once past the last line too, where a duplicate text not yet used still counts.
    for (size_t i = 0; i <= lines.size(); ++i) {
        const pugi::xml_node line = i < lines.size() ? lines[i] : pugi::xml_node();
        const bool hasFormula = line && line.attribute("formula");
        if (!hasFormula && section.duplicate.trimmed().isEmpty())
            continue;
        bool repeats = false;
        if (line) {
            // Every line that gets this far needs a repetitiv attribute. A repeating line starts
            // every collected dataset at its first row.
            repeats = RequiredYesNo(line, "repetitiv");
            if (repeats)
                for (Dataset* dataset : DataSets)
                    dataset->First();
        }
        for (;;) {
            QString text;
            if (hasFormula) {
                text = Text(line.attribute("formula"));
            } else {
                text = section.duplicate;
                // Cleared once taken, so the duplicate text is printed at most once per section.
                section.duplicate.clear();
            }
            if (const std::optional<QString> result = EvaluateText(text))
                Output(section, *result, !hasFormula);
            if (!hasFormula || !repeats)
                break;
            // The datasets with Tag 0 move on together; the first that runs out ends the line.
            // Without any such dataset there is nothing to repeat over: one pass.
            bool advanced = false;
            bool ended = false;
            // Datasets later in the list than the one that ran out are not advanced in that final
            // round.
            for (Dataset* dataset : DataSets) {
                if (dataset->Tag != 0)
                    continue;
                advanced = true;
                dataset->Next();
                if (dataset->Eof()) {
                    ended = true;
                    break;
                }
            }
            if (ended || !advanced)
                break;
        }
    }
    Finish(section);
}

void TDirezid::Output(Section& section, const QString& result, bool fromDuplicate)
{
    // Without a receipt file, each result goes straight to the driver, blank ones included.
    if (section.fisierBon.trimmed().isEmpty()) {
        RunPerResult(section, result);
        return;
    }
    if (result.trimmed().isEmpty())
        return;
    // Duplicate results go to their own list only when the duplicate needs a new file; otherwise
    // they join the receipt.
    QStringList& lines = fromDuplicate && m_duplicateNewFile ? section.duplicateLines : section.receiptLines;
    lines.append(CrLfBreaks(result));
}

bool TDirezid::StartDriver(TKorvelRedirect& driver, const Section& section, const QStringList& arguments)
{
    driver.OnShowMessageX = [this](const QString& message) { Report(message); };
    return driver.StartProcess(Resolve(section.fisierApelat), arguments, WorkFolder);
}

void TDirezid::RunPerResult(Section& section, const QString& result)
{
    // Nothing runs unless fisier_apelat names an existing file; the result is then dropped.
    if (section.fisierApelat.trimmed().isEmpty() || !QFileInfo(Resolve(section.fisierApelat)).isFile())
        return;
    TKorvelRedirect driver;
    if (!StartDriver(driver, section, Arguments(section.parametrii, QStringLiteral("%p"), result)) || section.noWait)
        return;
    // The caller's thread is held meanwhile, but never longer than the driver limit.
    for (int step = 0; step < Waits.driverSteps && driver.IsAlive(); ++step)
        QThread::msleep(ulong(Waits.stepMs));
}

void TDirezid::WaitPumping(const TKorvelRedirect& driver) const
{
    // Events are pumped between steps, so the window stays responsive while the driver prints.
    for (int step = 0; step < Waits.driverSteps && driver.IsAlive(); ++step) {
        QCoreApplication::processEvents();
        QThread::msleep(ulong(Waits.stepMs));
    }
}

void TDirezid::Finish(Section& section)
{
    if (section.fisierBon.trimmed().isEmpty() || section.receiptLines.isEmpty())
        return;
    const QString receipt = Resolve(section.fisierBon);
    SaveLines(section.receiptLines, receipt);
    // The driver gets the receipt name as written in the template, not the resolved path; it runs
    // in the work folder, where that name resolves the same way.
    const QStringList arguments = Arguments(section.parametrii, QStringLiteral("%f"), section.fisierBon);
    const bool duplicateFile = m_duplicateNewFile && !section.duplicateLines.isEmpty();
    if (!section.fisierApelat.trimmed().isEmpty() && QFileInfo(Resolve(section.fisierApelat)).isFile()) {
        TKorvelRedirect driver;
        if (StartDriver(driver, section, arguments) && !section.noWait)
            WaitPumping(driver);
        if (duplicateFile) {
            // The duplicate is written over the same receipt file, and the driver is started again
            // on it with the same arguments.
            SaveLines(section.duplicateLines, receipt);
            if (StartDriver(driver, section, arguments) && !section.noWait)
                WaitPumping(driver);
        }
    } else if (duplicateFile) {
        // An outside driver takes the receipt file away once it has printed it.
        for (int step = 0; step < Waits.takeAwaySteps && QFileInfo::exists(receipt); ++step) {
            QCoreApplication::processEvents();
            QThread::msleep(ulong(Waits.stepMs));
        }
        SaveLines(section.duplicateLines, receipt);
    }
}

std::optional<QString> TDirezid::EvaluateText(const QString& text)
{
    QString t = text;

    // Field markers: `dataset.field` (the current row) before ~dataset.field~ (every row).
    qint64 work = 0;
    for (int passes = 0;; ++passes) {
        QChar marker = QLatin1Char('`');
        qsizetype p1 = t.indexOf(marker);
        if (p1 < 0) {
            marker = QLatin1Char('~');
            p1 = t.indexOf(marker);
            if (p1 < 0)
                break;
        }
        work += t.size();
        if (passes >= kMaxMarkerPasses || t.size() > kMaxTextLength || work > kMaxMarkerWork)
            throw FormulaError(QStringLiteral("Prea multe marcaje de camp in formula"));
        const QString rest = t.mid(p1 + 1);
        const qsizetype dot = rest.indexOf(QLatin1Char('.')) + 1; // 1-based, 0: none
        const qsizetype close = rest.indexOf(marker) + 1;
        // Example: for "A`bon.total`B", rest is "bon.total`B", dot is 4 and close is 10. So name
        // is "bon", field is "total", and the removal takes the 11 characters from p1.
        const QString name = CopyText(rest, 1, dot - 1);
        const QString field = CopyText(rest, dot + 1, close - dot - 1);
        // With no closing marker, close is 0 and only the opening marker is removed, followed by
        // the replacement value.
        t.remove(p1, close + 1);
        Dataset* dataset = nullptr;
        for (Dataset* candidate : DataSets) {
            if (candidate->objectName() == name) {
                dataset = candidate;
                break;
            }
        }
        QString value;
        if (!dataset) {
            // An unknown dataset name becomes a quoted string in the formula, so the message shows
            // in the printed text.
            value = QLatin1Char('\'') + name + QStringLiteral(" nu exista'");
        } else if (marker == QLatin1Char('`')) {
            value = FieldText(*dataset, field);
        } else {
            QStringList values;
            // The every-row form leaves the dataset positioned past its last row.
            for (dataset->First(); !dataset->Eof(); dataset->Next())
                values.append(FieldText(*dataset, field));
            value = values.join(QLatin1Char(','));
        }
        t.insert(p1, value);
    }

    // Variables: "$" and the ASCII letters and underscores after it.
    for (qsizetype i = t.indexOf(QLatin1Char('$')); i >= 0; i = t.indexOf(QLatin1Char('$'), i + 1)) {
        qsizetype end = i + 1;
        while (end < t.size() &&
               ((t[end] >= QLatin1Char('a') && t[end] <= QLatin1Char('z')) ||
                (t[end] >= QLatin1Char('A') && t[end] <= QLatin1Char('Z')) || t[end] == QLatin1Char('_')))
            ++end;
        const QString name = t.mid(i + 1, end - i - 1);
        // Names are matched without regard to case and kept in their first spelling. A "$" with no
        // letters after it registers nothing.
        if (!name.isEmpty() && !m_variableKeys.contains(name.toLower())) {
            m_variableKeys.insert(name.toLower());
            m_variableNames.append(name);
            m_variableValues.append(TCalcItem());
        }
    }

    // Escape words for the marker character, which a template cannot write itself. One pass into
    // a new text: a backquote put in can never be part of a further escape word.
    QString escaped;
    escaped.reserve(t.size());
    for (qsizetype i = 0; i < t.size();) {
        const QStringView rest = QStringView(t).mid(i);
        // Both escape words give a backquote. The comparison ignores case, so "APOSTROF" is
        // replaced too.
        if (rest.startsWith(QLatin1String("apostrof"), Qt::CaseInsensitive)) {
            escaped += QLatin1Char('`');
            i += 8;
        } else if (rest.startsWith(QLatin1String("tilda"), Qt::CaseInsensitive)) {
            escaped += QLatin1Char('`');
            i += 5;
        } else {
            escaped += t[i++];
        }
    }
    t = escaped;

    // A formula that fails the test is reported and gives no result, so its line prints nothing
    // and the run goes on.
    if (!m_formula.Test(t)) {
        Report(QStringLiteral(" Formula << ") + t + QStringLiteral(" >> este gresita !!"));
        return std::nullopt;
    }
    const QString result = m_formula.ComputeStr(t, m_variableValues, m_variableNames);
    // The engine's values are read back into the list, so a later formula in the same run sees
    // what this one assigned.
    for (qsizetype i = 0; i < m_variableNames.size(); ++i)
        if (const std::optional<TCalcItem> value = m_formula.GetVar(m_variableNames[i]))
            m_variableValues[i] = *value;
    return result;
}

QString TDirezid::decat_text(const QString& text)
{
    // Only ASCII letters, digits and these characters survive. A backquote, tilde, "$" or a letter
    // such as "ă" becomes "_".
    static const QString kept = QStringLiteral(" \".,-+:%/(){}[]<>?!_");
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        const bool letterOrDigit = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
        if (!letterOrDigit && !kept.contains(c))
            c = QLatin1Char('_');
    }
    return out;
}
