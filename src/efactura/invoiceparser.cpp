#include "efactura/invoiceparser.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <iterator>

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

// The namespace URIs of element prefixes, found as NamespaceUriUtf8 finds them (the nearest
// declaration among the element and its ancestors) but remembered per parent and prefix: the
// lookups of one summary search each ancestor's declarations once, not at every element.
class NamespaceScope
{
public:
    const char* UriOf(const pugi::xml_node& element)
    {
        const char* name = element.name();
        const char* colon = std::strchr(name, ':');
        const Prefix prefix{colon ? name : nullptr, colon ? size_t(colon - name) : 0};
        if (const char* own = Declared(element, prefix))
            return own;
        return Inherited(element.parent(), prefix);
    }

private:
    struct Prefix
    {
        const char* text; // null for the default namespace
        size_t length;

        bool Same(const Prefix& other) const
        {
            // An empty prefix (a name starting with ":") is not the default namespace.
            return (text == nullptr) == (other.text == nullptr) && length == other.length &&
                   (length == 0 || std::memcmp(text, other.text, length) == 0);
        }
    };
    struct Entry
    {
        const pugi::xml_node_struct* node;
        Prefix prefix;
        const char* uri;
    };
    // A summary looks below a few dozen elements; past this many the walk is done again.
    static constexpr size_t kKnownEntries = 64;

    // The node's own declaration of the prefix ("xmlns:<prefix>", or "xmlns" for none); null when
    // it has none.
    static const char* Declared(const pugi::xml_node& node, const Prefix& prefix)
    {
        for (pugi::xml_attribute attribute = node.first_attribute(); attribute;
             attribute = attribute.next_attribute()) {
            const char* declared = attribute.name();
            if (std::strncmp(declared, "xmlns", 5) != 0)
                continue;
            const bool same = prefix.text
                                  ? declared[5] == ':' && std::strncmp(declared + 6, prefix.text, prefix.length) == 0 &&
                                        declared[6 + prefix.length] == '\0'
                                  : declared[5] == '\0';
            if (same)
                return attribute.value();
        }
        return nullptr;
    }

    // The prefix's URI in scope at `node`: its own declaration, else the nearest ancestor's,
    // remembered for the elements passed on the way up.
    const char* Inherited(pugi::xml_node node, const Prefix& prefix)
    {
        const pugi::xml_node_struct* passed[8];
        size_t count = 0;
        const char* uri = "";
        for (; node && node.type() == pugi::node_element; node = node.parent()) {
            const pugi::xml_node_struct* const key = node.internal_object();
            if (const char* known = Known(key, prefix)) {
                uri = known;
                break;
            }
            if (count < std::size(passed))
                passed[count++] = key;
            if (const char* declared = Declared(node, prefix)) {
                uri = declared;
                break;
            }
        }
        for (size_t i = 0; i < count && m_count < m_known.size(); ++i)
            m_known[m_count++] = {passed[i], prefix, uri};
        return uri;
    }

    const char* Known(const pugi::xml_node_struct* node, const Prefix& prefix) const
    {
        // Newest first: lookups come in runs below the same parent.
        for (size_t i = m_count; i-- > 0;) {
            if (m_known[i].node == node && m_known[i].prefix.Same(prefix))
                return m_known[i].uri;
        }
        return nullptr;
    }

    std::array<Entry, kKnownEntries> m_known;
    size_t m_count = 0;
};

// Finds the elements of a summary below the root, by local name and component namespace, and
// logs every path that is not there: into `logRows` when the caller writes them, else at once.
class SummaryReader
{
public:
    SummaryReader(const pugi::xml_node& root, QStringList& logRows)
        : m_cac(ComponentNamespaces(root, "cac", kUblAggregate)), m_cbc(ComponentNamespaces(root, "cbc", kUblBasic)),
          m_logRows(logRows)
    {
    }

    // The first child element of `parent` for each of `wanted`, in one pass over the children that
    // ends once the first `needed` of them are found (the rest are looked for until then). A null
    // parent has none.
    void Children(const pugi::xml_node& parent, std::initializer_list<Step> wanted, pugi::xml_node* found,
                  size_t needed) const
    {
        size_t missing = needed;
        for (pugi::xml_node child = parent.first_child(); child && missing > 0; child = child.next_sibling()) {
            if (child.type() != pugi::node_element)
                continue;
            const char* full = child.name();
            const char* colon = std::strchr(full, ':');
            const char* local = colon ? colon + 1 : full;
            size_t slot = 0;
            for (const Step& step : wanted) {
                if (!found[slot] && local[0] == step.name[0] && std::strcmp(local, step.name) == 0 &&
                    InComponent(child, step.aggregate)) {
                    found[slot] = child;
                    if (slot < needed)
                        --missing;
                }
                ++slot;
            }
        }
    }

    pugi::xml_node Child(const pugi::xml_node& parent, bool aggregate, const char* name) const
    {
        pugi::xml_node found;
        Children(parent, {{aggregate, name}}, &found, 1);
        return found;
    }

    bool IsA(const pugi::xml_node& element, bool aggregate, const char* name) const
    {
        const char* full = element.name();
        const char* colon = std::strchr(full, ':');
        return std::strcmp(colon ? colon + 1 : full, name) == 0 && InComponent(element, aggregate);
    }

    // The element at the end of `path`, whose steps were found as `nodes` (null where missing);
    // null, with the reason logged, when one is missing.
    pugi::xml_node Take(std::initializer_list<Step> path, std::initializer_list<pugi::xml_node> nodes, QString& reason)
    {
        auto step = path.begin();
        for (const pugi::xml_node& node : nodes) {
            if (!node) {
                QStringList walked;
                for (auto done = path.begin(); done != step + 1; ++done)
                    walked << QLatin1String(done->aggregate ? "cac:" : "cbc:") + QLatin1String(done->name);
                reason = QStringLiteral("Elementul %1 lipseste").arg(walked.join(QLatin1Char('/')));
                m_logRows << reason;
                return {};
            }
            ++step;
        }
        return *(nodes.end() - 1);
    }

private:
    bool InComponent(const pugi::xml_node& element, bool aggregate) const
    {
        const char* uri = m_scope.UriOf(element);
        const QByteArrayList& wanted = aggregate ? m_cac : m_cbc;
        return std::any_of(wanted.begin(), wanted.end(),
                           [uri](const QByteArray& one) { return std::strcmp(uri, one.constData()) == 0; });
    }

    QByteArrayList m_cac;
    QByteArrayList m_cbc;
    mutable NamespaceScope m_scope;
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
    pugi::xml_node parts[3];
    reader.Children(subtotal, {{false, "TaxableAmount"}, {true, "TaxCategory"}, {false, "TaxAmount"}}, parts, 3);
    const pugi::xml_node& taxable = parts[0];
    const pugi::xml_node& category = parts[1];
    const pugi::xml_node& tax = parts[2];

    r.moneda = QStringLiteral("RON");
    if (const pugi::xml_attribute currency = taxable.attribute("currencyID")) {
        const char* code = currency.value();
        // The usual currency needs no text of its own.
        if (std::strcmp(code, "RON") != 0)
            r.moneda = QString::fromUtf8(code);
    }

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
    double vat = 0;
    if (tax && ToNumber(tax, vat))
        *vatColumn += vat;
}

// The elements of a party the summary reads, each looked for once.
struct PartyParts
{
    pugi::xml_node accounting; // AccountingSupplierParty or AccountingCustomerParty
    pugi::xml_node party;
    pugi::xml_node taxScheme, taxSchemeCode;
    pugi::xml_node legalEntity, legalCode, legalName;
    pugi::xml_node identification, identificationCode;
};

PartyParts FindParty(const SummaryReader& reader, const pugi::xml_node& accounting)
{
    PartyParts p;
    p.accounting = accounting;
    p.party = reader.Child(accounting, true, "Party");
    pugi::xml_node parts[3];
    reader.Children(p.party, {{true, "PartyTaxScheme"}, {true, "PartyLegalEntity"}, {true, "PartyIdentification"}},
                    parts, 3);
    p.taxScheme = parts[0];
    p.legalEntity = parts[1];
    p.identification = parts[2];
    p.taxSchemeCode = reader.Child(p.taxScheme, false, "CompanyID");
    pugi::xml_node legal[2];
    reader.Children(p.legalEntity, {{false, "CompanyID"}, {false, "RegistrationName"}}, legal, 2);
    p.legalCode = legal[0];
    p.legalName = legal[1];
    p.identificationCode = reader.Child(p.identification, false, "ID");
    return p;
}

// A party's tax code as a number (see DigitsToNumber): its VAT registration, else its legal
// registration, else its identification; false, with the reason, when none is there.
bool ReadTaxCode(SummaryReader& reader, const char* accounting, const PartyParts& p, qint64& code, QString& reason)
{
    pugi::xml_node node =
        reader.Take({{true, accounting}, {true, "Party"}, {true, "PartyTaxScheme"}, {false, "CompanyID"}},
                    {p.accounting, p.party, p.taxScheme, p.taxSchemeCode}, reason);
    if (!node)
        node = reader.Take({{true, accounting}, {true, "Party"}, {true, "PartyLegalEntity"}, {false, "CompanyID"}},
                           {p.accounting, p.party, p.legalEntity, p.legalCode}, reason);
    if (!node)
        node = reader.Take({{true, accounting}, {true, "Party"}, {true, "PartyIdentification"}, {false, "ID"}},
                           {p.accounting, p.party, p.identification, p.identificationCode}, reason);
    if (!node) {
        code = 0;
        return false;
    }
    // The code is only kept as a number: no text is made for it unless it is CDATA or split.
    const char* text = LoneText(node);
    code = text ? DigitsToNumber(QByteArrayView(text)) : DigitsToNumber(NodeTextOrCData(node));
    return true;
}

// A party's registration name; left as it is, with the reason logged, when it is not there.
void ReadPartyName(SummaryReader& reader, const char* accounting, const PartyParts& p, QString& name, QString& reason)
{
    if (const pugi::xml_node node =
            reader.Take({{true, accounting}, {true, "Party"}, {true, "PartyLegalEntity"}, {false, "RegistrationName"}},
                        {p.accounting, p.party, p.legalEntity, p.legalName}, reason))
        name = NodeTextOrCData(node);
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
        // A read that came short with exactly the size fstat gave is the end of the file: no
        // second read to learn it. A file that grew meanwhile fills the extra byte and is read on;
        // one that shrank, or says it is empty (a pseudo-file), is read to the end.
        if (total == info.st_size && total > 0)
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

    // The root's parts in one pass; the credit note's type code counts only without an invoice's.
    enum
    {
        kInvoiceType,
        kSupplier,
        kCustomer,
        kIssueDate,
        kNumber,
        kTaxTotal,
        kCreditNoteType,
        kRootParts
    };
    pugi::xml_node at[kRootParts];
    reader.Children(root,
                    {{false, "InvoiceTypeCode"},
                     {true, "AccountingSupplierParty"},
                     {true, "AccountingCustomerParty"},
                     {false, "IssueDate"},
                     {false, "ID"},
                     {true, "TaxTotal"},
                     {false, "CreditNoteTypeCode"}},
                    at, kCreditNoteType);

    pugi::xml_node code = reader.Take({{false, "InvoiceTypeCode"}}, {at[kInvoiceType]}, reason);
    if (!code)
        code = reader.Take({{false, "CreditNoteTypeCode"}}, {at[kCreditNoteType]}, reason);
    if (code)
        r.cod = NodeTextOrCData(code);
    else
        dm.LastError += QStringLiteral("\nEroare structura fisier xml eFactura (InvoiceTypeCode)!\n") + reason;

    const PartyParts supplier = FindParty(reader, at[kSupplier]);
    if (!ReadTaxCode(reader, "AccountingSupplierParty", supplier, r.cif, reason))
        dm.LastError += QStringLiteral("Eroare structura fisier xml eFactura (CIF furnizor)!\n") + reason;
    ReadPartyName(reader, "AccountingSupplierParty", supplier, r.nume_furnizor, reason);

    const PartyParts customer = FindParty(reader, at[kCustomer]);
    if (!ReadTaxCode(reader, "AccountingCustomerParty", customer, r.cifcl, reason))
        dm.LastError += QStringLiteral("\nEroare structura fisier xml eFactura (CIF client)!\n") + reason;
    ReadPartyName(reader, "AccountingCustomerParty", customer, r.nume_client, reason);

    // A missing number reports the same text as a missing date.
    if (const pugi::xml_node date = reader.Take({{false, "IssueDate"}}, {at[kIssueDate]}, reason))
        r.data_f = NodeTextOrCData(date);
    else
        dm.LastError += QStringLiteral("\nEroare structura fisier xml eFactura (data factura)!\n") + reason;
    if (const pugi::xml_node number = reader.Take({{false, "ID"}}, {at[kNumber]}, reason))
        r.numar_f = NodeTextOrCData(number);
    else
        dm.LastError += QStringLiteral("\nEroare structura fisier xml eFactura (data factura)!\n") + reason;

    // The amounts come from the first TaxTotal that has subtotals: one in the accounting currency
    // holds only the tax amount and may come first. Without subtotals anywhere they stay 0.
    const pugi::xml_node& taxTotal = at[kTaxTotal];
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

// The summary of bytes read (FileRead::Read) or the failure of their read; `bytes` are parsed
// where they are (they are changed).
_ret_fact Summarize(Tdm& dm, QByteArray& bytes, FileRead read, const QString& readError, QStringList* logRows)
{
    _ret_fact r;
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

} // namespace

_ret_fact ParseInvoiceXml(Tdm& dm, const QString& path, QStringList* logRows, QByteArray* read)
{
    dm.LastError.clear();
    if (read)
        read->clear();
    // One buffer per thread, kept from file to file up to a size, so that reading a usual invoice
    // allocates nothing.
    thread_local QByteArray bytes;
    const auto release = qScopeGuard([] {
        if (bytes.capacity() > kKeptBufferBytes)
            bytes = QByteArray();
    });
    QString readError;
    const FileRead result = ReadInvoiceFile(path, bytes, readError);
    if (result == FileRead::NoFile)
        return _ret_fact();
    // The caller's copy shares the bytes; the parse below, which changes them, makes its own.
    if (read && result == FileRead::Read)
        *read = bytes;
    return Summarize(dm, bytes, result, readError, logRows);
}

_ret_fact ParseInvoiceBytes(Tdm& dm, QByteArray bytes, QStringList* logRows)
{
    dm.LastError.clear();
    return Summarize(dm, bytes, FileRead::Read, QString(), logRows);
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
