#include "efactura/invoiceparser.h"

#include <cmath>
#include <exception>
#include <initializer_list>

#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <pugixml.hpp>

#include "common/define.h"
#include "common/xmlns.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

// A failure that ends the parse: the file cannot be read or lacks a part the amounts need.
struct FileError
{
    QString reason;
};

struct Step
{
    bool aggregate; // cac, else cbc
    const char* name;
};

const QString kUblAggregate =
    QStringLiteral("urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2");
const QString kUblBasic = QStringLiteral("urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2");

// The namespaces elements are matched in, by URI whatever their prefix: the one the root declares
// for "cac" (or "cbc"); without that declaration the standard UBL 2 one, or none at all (a file
// without namespaces reads as before).
QStringList ComponentNamespaces(const pugi::xml_node& root, const QString& prefix, const QString& standard)
{
    const QString declared = DeclaredNamespace(root, prefix);
    return declared.isEmpty() ? QStringList{standard, QString()} : QStringList{declared};
}

// Reads texts along element paths below the root, logging every path that is not there.
class SummaryReader
{
public:
    SummaryReader(Tdm& dm, const pugi::xml_node& root)
        : m_dm(dm), m_root(root), m_cac(ComponentNamespaces(root, QStringLiteral("cac"), kUblAggregate)),
          m_cbc(ComponentNamespaces(root, QStringLiteral("cbc"), kUblBasic))
    {
    }

    pugi::xml_node Child(const pugi::xml_node& parent, bool aggregate, const char* name) const
    {
        return ChildNs(parent, QLatin1String(name), aggregate ? m_cac : m_cbc);
    }

    bool IsA(const pugi::xml_node& element, bool aggregate, const char* name) const
    {
        return LocalName(element) == QLatin1String(name) && (aggregate ? m_cac : m_cbc).contains(NamespaceUri(element));
    }

    // The text at the end of the path; false, with the reason logged, when an element is missing.
    bool Read(std::initializer_list<Step> path, QString& text, QString& reason)
    {
        pugi::xml_node node = m_root;
        QStringList walked;
        for (const Step& step : path) {
            walked << QLatin1String(step.aggregate ? "cac:" : "cbc:") + QLatin1String(step.name);
            node = Child(node, step.aggregate, step.name);
            if (!node) {
                reason = QStringLiteral("Elementul %1 lipseste").arg(walked.join(QLatin1Char('/')));
                WriteLog(m_dm, LogCategory::ErrorUnlisted, reason);
                return false;
            }
        }
        text = NodeTextOrCData(node);
        return true;
    }

    // The first readable of the paths; the reason of the last failure otherwise.
    bool ReadFirst(std::initializer_list<std::initializer_list<Step>> paths, QString& text, QString& reason)
    {
        for (const auto& path : paths) {
            if (Read(path, text, reason))
                return true;
        }
        text.clear();
        return false;
    }

private:
    Tdm& m_dm;
    pugi::xml_node m_root;
    QStringList m_cac;
    QStringList m_cbc;
};

bool ToNumber(const QString& text, double& value)
{
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = c.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// The VAT rate of a subtotal: its Percent rounded half up to a whole number; 0 when absent or
// unreadable. Kept as a double so that no rate, however large, overflows an integer.
double RateOf(const SummaryReader& reader, const pugi::xml_node& category)
{
    const pugi::xml_node percent = reader.Child(category, false, "Percent");
    double value = 0;
    if (!percent || !ToNumber(NodeTextOrCData(percent), value))
        return 0;
    return std::trunc(RoundHalfUp(value, 0));
}

void AddSubtotal(const SummaryReader& reader, const pugi::xml_node& subtotal, _ret_fact& r)
{
    r.moneda = QStringLiteral("RON");
    const pugi::xml_node taxable = reader.Child(subtotal, false, "TaxableAmount");
    if (const pugi::xml_attribute currency = taxable.attribute("currencyID"))
        r.moneda = QString::fromUtf8(currency.value());

    const pugi::xml_node category = reader.Child(subtotal, true, "TaxCategory");
    if (!category)
        throw FileError{QStringLiteral("Elementul cac:TaxCategory lipseste")};
    const double rate = RateOf(reader, category);

    double net = 0;
    if (!taxable || !ToNumber(NodeTextOrCData(taxable), net))
        return;
    if (rate == 0) {
        r.total0 += net; // the tax amount of a zero rate is not kept
        return;
    }
    // 5 and 9 have their own columns; every other rate (19, 21, 11, ...) shares the 19 pair.
    double* netColumn = rate == 5 ? &r.vftva5 : rate == 9 ? &r.vftva9 : &r.vftva19;
    double* vatColumn = rate == 5 ? &r.vtva5 : rate == 9 ? &r.vtva9 : &r.vtva19;
    *netColumn += net;
    const pugi::xml_node tax = reader.Child(subtotal, false, "TaxAmount");
    double vat = 0;
    if (tax && ToNumber(NodeTextOrCData(tax), vat))
        *vatColumn += vat;
}

// A party's tax code: its VAT registration, else its legal registration, else its identification.
bool ReadTaxCode(SummaryReader& reader, const char* party, QString& code, QString& reason)
{
    return reader.ReadFirst({{{true, party}, {true, "Party"}, {true, "PartyTaxScheme"}, {false, "CompanyID"}},
                             {{true, party}, {true, "Party"}, {true, "PartyLegalEntity"}, {false, "CompanyID"}},
                             {{true, party}, {true, "Party"}, {true, "PartyIdentification"}, {false, "ID"}}},
                            code, reason);
}

void ReadSummary(Tdm& dm, const QString& path, _ret_fact& r)
{
    pugi::xml_document document;
    QString loadError;
    if (!LoadXmlFile(document, path, loadError))
        throw FileError{loadError};
    const pugi::xml_node root = document.document_element();
    SummaryReader reader(dm, root);
    QString reason;

    if (!reader.ReadFirst({{{false, "InvoiceTypeCode"}}, {{false, "CreditNoteTypeCode"}}}, r.cod, reason))
        dm.LastError += QStringLiteral("\nEroare structura fisier xml eFactura (InvoiceTypeCode)!\n") + reason;

    QString code;
    if (!ReadTaxCode(reader, "AccountingSupplierParty", code, reason))
        dm.LastError += QStringLiteral("Eroare structura fisier xml eFactura (CIF furnizor)!\n") + reason;
    r.cif = DigitsToNumber(code);

    reader.Read(
        {{true, "AccountingSupplierParty"}, {true, "Party"}, {true, "PartyLegalEntity"}, {false, "RegistrationName"}},
        r.nume_furnizor, reason);

    if (!ReadTaxCode(reader, "AccountingCustomerParty", code, reason))
        dm.LastError += QStringLiteral("\nEroare structura fisier xml eFactura (CIF client)!\n") + reason;
    r.cifcl = DigitsToNumber(code);

    reader.Read(
        {{true, "AccountingCustomerParty"}, {true, "Party"}, {true, "PartyLegalEntity"}, {false, "RegistrationName"}},
        r.nume_client, reason);

    // A missing number reports the same text as a missing date.
    if (!reader.Read({{false, "IssueDate"}}, r.data_f, reason))
        dm.LastError += QStringLiteral("\nEroare structura fisier xml eFactura (data factura)!\n") + reason;
    if (!reader.Read({{false, "ID"}}, r.numar_f, reason))
        dm.LastError += QStringLiteral("\nEroare structura fisier xml eFactura (data factura)!\n") + reason;

    // The amounts come from the first TaxTotal that has subtotals: one in the accounting currency
    // holds only the tax amount and may come first. Without subtotals anywhere they stay 0.
    const pugi::xml_node taxTotal = reader.Child(root, true, "TaxTotal");
    if (!taxTotal)
        throw FileError{QStringLiteral("Elementul cac:TaxTotal lipseste")};
    pugi::xml_node subtotal = reader.Child(taxTotal, true, "TaxSubtotal");
    for (pugi::xml_node other = taxTotal.next_sibling(); !subtotal && other; other = other.next_sibling()) {
        if (other.type() == pugi::node_element && reader.IsA(other, true, "TaxTotal"))
            subtotal = reader.Child(other, true, "TaxSubtotal");
    }
    for (; subtotal; subtotal = subtotal.next_sibling()) {
        if (subtotal.type() == pugi::node_element)
            AddSubtotal(reader, subtotal, r);
    }
}

} // namespace

_ret_fact ParseInvoiceXml(Tdm& dm, const QString& path)
{
    dm.LastError.clear();
    _ret_fact r;
    if (!QFileInfo(path).isFile())
        return r;

    try {
        ReadSummary(dm, path, r);
    } catch (const FileError& e) {
        dm.LastError = kXmlFileErrorText + e.reason;
        WriteLog(dm, LogCategory::ErrorUnlisted, e.reason);
    } catch (const std::exception& e) {
        const QString reason = QString::fromLocal8Bit(e.what());
        dm.LastError = kXmlFileErrorText + reason;
        WriteLog(dm, LogCategory::ErrorUnlisted, reason);
    }

    r.ok = dm.LastError.trimmed().isEmpty();
    if (r.cod == u"381") {
        for (double* amount : {&r.total0, &r.vftva19, &r.vtva19, &r.vftva9, &r.vtva9, &r.vftva5, &r.vtva5}) {
            if (*amount > 0)
                *amount = -*amount;
        }
    }
    return r;
}

qint64 DigitsToNumber(const QString& text)
{
    if (text.trimmed().isEmpty())
        return 0;
    QString digits = text.startsWith(QLatin1Char('-')) ? QStringLiteral("-0") : QStringLiteral("0");
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digits += c;
    }
    // Too many digits for 64 bits gives 0, like any other text that does not convert.
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? value : 0;
}
