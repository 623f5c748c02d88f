#include "efactura/invoiceparser.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <initializer_list>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include "common/define.h"
#include "common/ublnamespaces.h"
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

// The read buffer kept between files holds at most this much.
constexpr qsizetype kKeptBufferBytes = 1024 * 1024;

const QByteArray kUblAggregate = kUblAggregateNs;
const QByteArray kUblBasic = kUblBasicNs;

// The namespaces elements are matched in, by URI whatever their prefix: the one the root declares
// for "cac" (or "cbc"); without that declaration the standard UBL 2 one, or none at all (a file
// without namespaces reads as before). As UTF-8, compared with the document's own bytes.
QByteArrayList ComponentNamespaces(const pugi::xml_node& root, const char* prefix, const QByteArray& standard)
{
    const QByteArray declared = root.attribute((QByteArray("xmlns:") + prefix).constData()).value();
    return declared.isEmpty() ? QByteArrayList{standard, QByteArray()} : QByteArrayList{declared};
}

// Reads texts along element paths below the root. Every path that is not there is logged: into
// `logRows` when the caller writes them, else at once.
class SummaryReader
{
public:
    SummaryReader(const pugi::xml_node& root, QStringList& logRows)
        : m_root(root), m_cac(ComponentNamespaces(root, "cac", kUblAggregate)),
          m_cbc(ComponentNamespaces(root, "cbc", kUblBasic)), m_logRows(logRows)
    {
    }

    pugi::xml_node Child(const pugi::xml_node& parent, bool aggregate, const char* name) const
    {
        return ChildNsUtf8(parent, name, aggregate ? m_cac : m_cbc);
    }

    bool IsA(const pugi::xml_node& element, bool aggregate, const char* name) const
    {
        const char* full = element.name();
        const char* colon = std::strchr(full, ':');
        return std::strcmp(colon ? colon + 1 : full, name) == 0 && InNamespaces(element, aggregate ? m_cac : m_cbc);
    }

    // The element at the end of the path; null, with the reason logged, when an element is missing.
    pugi::xml_node Find(std::initializer_list<Step> path, QString& reason)
    {
        pugi::xml_node node = m_root;
        for (auto step = path.begin(); step != path.end(); ++step) {
            node = Child(node, step->aggregate, step->name);
            if (!node) {
                QStringList walked;
                for (auto done = path.begin(); done != step + 1; ++done)
                    walked << QLatin1String(done->aggregate ? "cac:" : "cbc:") + QLatin1String(done->name);
                reason = QStringLiteral("Elementul %1 lipseste").arg(walked.join(QLatin1Char('/')));
                m_logRows << reason;
                return {};
            }
        }
        return node;
    }

    // The text at the end of the path; false, with the reason logged, when an element is missing.
    bool Read(std::initializer_list<Step> path, QString& text, QString& reason)
    {
        const pugi::xml_node node = Find(path, reason);
        if (!node)
            return false;
        text = NodeTextOrCData(node);
        return true;
    }

    // The first element found of the paths; null, with the reason of the last failure, otherwise.
    pugi::xml_node FindFirst(std::initializer_list<std::initializer_list<Step>> paths, QString& reason)
    {
        for (const auto& path : paths) {
            if (const pugi::xml_node node = Find(path, reason))
                return node;
        }
        return {};
    }

    // The text of the first readable of the paths; the reason of the last failure otherwise.
    bool ReadFirst(std::initializer_list<std::initializer_list<Step>> paths, QString& text, QString& reason)
    {
        const pugi::xml_node node = FindFirst(paths, reason);
        text = node ? NodeTextOrCData(node) : QString();
        return bool(node);
    }

private:
    pugi::xml_node m_root;
    QByteArrayList m_cac;
    QByteArrayList m_cbc;
    QStringList& m_logRows;
};

bool ToNumber(const QString& text, double& value)
{
    static const QLocale c = [] {
        QLocale locale = QLocale::c();
        locale.setNumberOptions(QLocale::RejectGroupSeparator);
        return locale;
    }();
    bool ok = false;
    const double v = c.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// The text of an element that holds a single run of text, as the document holds it; null for any
// other element, which NodeTextOrCData reads.
const char* LoneText(const pugi::xml_node& element)
{
    const char* text = nullptr;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata) {
            if (text)
                return nullptr;
            text = child.value();
        }
    }
    return text;
}

// An amount as the C locale reads it. Plain decimals ("1234.50", "-3") are converted directly to
// the same nearest double; anything else (blanks, exponents, a sign "+", CDATA) goes through
// the locale.
bool ToNumber(const pugi::xml_node& element, double& value)
{
    if (const char* text = LoneText(element)) {
        const char* end = text;
        if (*end == '-')
            ++end;
        const char* const digits = end;
        while (*end >= '0' && *end <= '9')
            ++end;
        bool plain = end != digits;
        if (plain && *end == '.') {
            const char* const fraction = ++end;
            while (*end >= '0' && *end <= '9')
                ++end;
            plain = end != fraction;
        }
        double v = 0;
        if (plain && *end == '\0' && std::from_chars(text, end, v).ec == std::errc() && std::isfinite(v)) {
            value = v;
            return true;
        }
    }
    return ToNumber(NodeTextOrCData(element), value);
}

// The VAT rate of a subtotal: its Percent rounded half up to a whole number; 0 when absent or
// unreadable. Kept as a double so that no rate, however large, overflows an integer.
double RateOf(const SummaryReader& reader, const pugi::xml_node& category)
{
    const pugi::xml_node percent = reader.Child(category, false, "Percent");
    double value = 0;
    if (!percent || !ToNumber(percent, value))
        return 0;
    // A whole rate (the usual "19.00") is its own rounding.
    return value == std::trunc(value) ? value : std::trunc(RoundHalfUp(value, 0));
}

void AddSubtotal(const SummaryReader& reader, const pugi::xml_node& subtotal, _ret_fact& r)
{
    r.moneda = QStringLiteral("RON");
    const pugi::xml_node taxable = reader.Child(subtotal, false, "TaxableAmount");
    if (const pugi::xml_attribute currency = taxable.attribute("currencyID")) {
        const char* code = currency.value();
        // The usual currency needs no text of its own.
        if (std::strcmp(code, "RON") != 0)
            r.moneda = QString::fromUtf8(code);
    }

    const pugi::xml_node category = reader.Child(subtotal, true, "TaxCategory");
    if (!category)
        throw FileError{QStringLiteral("Elementul cac:TaxCategory lipseste")};
    const double rate = RateOf(reader, category);

    double net = 0;
    if (!taxable || !ToNumber(taxable, net))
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
    if (tax && ToNumber(tax, vat))
        *vatColumn += vat;
}

// A party's tax code as a number (see DigitsToNumber): its VAT registration, else its legal
// registration, else its identification; false, with the reason, when none is there.
bool ReadTaxCode(SummaryReader& reader, const char* party, qint64& code, QString& reason)
{
    const pugi::xml_node node =
        reader.FindFirst({{{true, party}, {true, "Party"}, {true, "PartyTaxScheme"}, {false, "CompanyID"}},
                          {{true, party}, {true, "Party"}, {true, "PartyLegalEntity"}, {false, "CompanyID"}},
                          {{true, party}, {true, "Party"}, {true, "PartyIdentification"}, {false, "ID"}}},
                         reason);
    if (!node) {
        code = 0;
        return false;
    }
    // The code is only kept as a number: no text is made for it unless it is CDATA or split.
    const char* text = LoneText(node);
    code = text ? DigitsToNumber(QByteArrayView(text)) : DigitsToNumber(NodeTextOrCData(node));
    return true;
}

enum class FileRead
{
    Read,
    NoFile, // missing, or no regular file (a folder, a FIFO, a device): nothing to report
    Failed,
};

// The whole file in one open, one look at it and one read: the fewest calls to the system (the
// parse of a usual invoice costs little more than they do). A FIFO is never waited on.
FileRead ReadInvoiceFile(const QString& path, QByteArray& bytes, QString& error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            return FileRead::NoFile;
        error = QStringLiteral("Cannot open file \"%1\". %2")
                    .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno)));
        return FileRead::Failed;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return FileRead::NoFile;
    }
    if (info.st_size > kMaxXmlFileBytes) {
        ::close(fd);
        error = FileTooLargeReason();
        return FileRead::Failed;
    }
    // One byte past the size shows a file that grew meanwhile; it is read on, up to the limit.
    bytes.resize(qsizetype(info.st_size) + 1);
    qsizetype total = 0;
    for (;;) {
        if (total == bytes.size()) {
            if (total > kMaxXmlFileBytes)
                break;
            bytes.resize(std::min<qsizetype>(total * 2, qsizetype(kMaxXmlFileBytes) + 1));
        }
        const ssize_t read = ::read(fd, bytes.data() + total, size_t(bytes.size() - total));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0) {
            error = QStringLiteral("Cannot read file \"%1\". %2")
                        .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno)));
            ::close(fd);
            return FileRead::Failed;
        }
        if (read == 0)
            break;
        total += read;
        // A read that came short once the whole size is in is the end of the file: no second
        // read to learn it. A file that grew meanwhile fills the extra byte and is read on.
        if (total < bytes.size() && total >= info.st_size)
            break;
    }
    ::close(fd);
    bytes.resize(total);
    if (total > kMaxXmlFileBytes) {
        error = FileTooLargeReason();
        return FileRead::Failed;
    }
    return FileRead::Read;
}

// The file's bytes are parsed where they are (they are changed).
void ReadSummary(Tdm& dm, QByteArray& bytes, _ret_fact& r, QStringList& logRows)
{
    pugi::xml_document document;
    QString loadError;
    if (!LoadXmlBytesInPlace(document, bytes, loadError))
        throw FileError{loadError};
    const pugi::xml_node root = document.document_element();
    SummaryReader reader(root, logRows);
    QString reason;

    if (!reader.ReadFirst({{{false, "InvoiceTypeCode"}}, {{false, "CreditNoteTypeCode"}}}, r.cod, reason))
        dm.LastError += QStringLiteral("\nEroare structura fisier xml eFactura (InvoiceTypeCode)!\n") + reason;

    if (!ReadTaxCode(reader, "AccountingSupplierParty", r.cif, reason))
        dm.LastError += QStringLiteral("Eroare structura fisier xml eFactura (CIF furnizor)!\n") + reason;

    reader.Read(
        {{true, "AccountingSupplierParty"}, {true, "Party"}, {true, "PartyLegalEntity"}, {false, "RegistrationName"}},
        r.nume_furnizor, reason);

    if (!ReadTaxCode(reader, "AccountingCustomerParty", r.cifcl, reason))
        dm.LastError += QStringLiteral("\nEroare structura fisier xml eFactura (CIF client)!\n") + reason;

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

_ret_fact ParseInvoiceXml(Tdm& dm, const QString& path, QStringList* logRows)
{
    dm.LastError.clear();
    _ret_fact r;
    // One buffer per thread, kept from file to file up to a size, so that reading a usual invoice
    // allocates nothing.
    thread_local QByteArray bytes;
    const auto release = qScopeGuard([] {
        if (bytes.capacity() > kKeptBufferBytes)
            bytes = QByteArray();
    });
    QString readError;
    const FileRead read = ReadInvoiceFile(path, bytes, readError);
    if (read == FileRead::NoFile)
        return r;

    QStringList rows;
    try {
        if (read == FileRead::Failed)
            throw FileError{readError};
        ReadSummary(dm, bytes, r, rows);
    } catch (const FileError& e) {
        dm.LastError = kXmlFileErrorText + e.reason;
        rows << e.reason;
    } catch (const std::exception& e) {
        const QString reason = QString::fromLocal8Bit(e.what());
        dm.LastError = kXmlFileErrorText + reason;
        rows << reason;
    }
    if (logRows)
        *logRows << rows;
    else
        WriteLogRows(dm, LogCategory::ErrorUnlisted, rows);

    r.ok = dm.LastError.trimmed().isEmpty();
    if (r.cod == u"381") {
        for (double* amount : {&r.total0, &r.vftva19, &r.vtva19, &r.vftva9, &r.vtva9, &r.vftva5, &r.vtva5}) {
            if (*amount > 0)
                *amount = -*amount;
        }
    }
    return r;
}

namespace {

template <typename Char> qint64 DigitsOf(const Char* text, qsizetype size)
{
    // The digits' value with a leading "-" as the sign; more than 64 bits hold gives 0, like any
    // other text that does not convert.
    const bool negative = size > 0 && text[0] == Char('-');
    const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
    quint64 value = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (text[i] < Char('0') || text[i] > Char('9'))
            continue;
        const unsigned digit = unsigned(text[i] - Char('0'));
        if (value > (limit - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return negative ? qint64(0 - value) : qint64(value);
}

} // namespace

qint64 DigitsToNumber(const QString& text)
{
    return DigitsOf(text.utf16(), text.size());
}

qint64 DigitsToNumber(QByteArrayView utf8)
{
    return DigitsOf(utf8.data(), utf8.size());
}
