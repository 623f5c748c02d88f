// Parse throughput of the invoice summary parser against a bare pugixml load of the same file.
//   bench_parse_invoice make DIR            writes DIR/small.xml (a usual invoice, 4.6 KB), DIR/k40.xml
//                                           (~40 KB), DIR/m1.xml (~1 MB), DIR/large.xml (~8 MB) and
//                                           DIR/credit.xml (a credit note whose customer has no VAT
//                                           scheme: the parse writes its log rows)
//   bench_parse_invoice parse DIR FILE N    opens a data module in DIR, then parses FILE N times
//   bench_parse_invoice paired DIR FILE N ROUNDS [NOTE]
//                                           both in one process, round after round; NOTE goes into the
//                                           figure's label
//   bench_parse_invoice bare FILE N         reads FILE into a kept buffer and parses it there with pugixml
//                                           alone, N times (the floor)
// Both run with the program's own heap settings (ConfigureHeap, as main() makes them) and no other.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <pugixml.hpp>

#include "common/heap.h"
#include "common/shell.h"
#include "common/ublnamespaces.h"
#include "efactura/invoiceparser.h"
#include "storage/tdm.h"
#include "quietshell.h"

namespace {

// A credit note of a few lines whose customer is identified without a VAT scheme: the parse
// logs the two lookups that are not there (the invoice type code, the customer's VAT scheme).
QByteArray CreditNote(QByteArray xml)
{
    xml.replace("<Invoice xmlns=\"" TIVRA_UBL_NS("Invoice-2") "\"",
                "<CreditNote xmlns=\"" TIVRA_UBL_NS("CreditNote-2") "\"");
    xml.replace("</Invoice>", "</CreditNote>");
    xml.replace("<cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>",
                "<cbc:CreditNoteTypeCode>381</cbc:CreditNoteTypeCode>");
    xml.replace(
        "<cac:PartyTaxScheme><cbc:CompanyID>RO87654321</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID>"
        "</cac:TaxScheme></cac:PartyTaxScheme>\n  <cac:PartyLegalEntity><cbc:RegistrationName>Client Bench Țesătoria "
        "Bârlădeană SA"
        "</cbc:RegistrationName>",
        "<cac:PartyLegalEntity><cbc:RegistrationName>Client Bench Țesătoria Bârlădeană SA</cbc:RegistrationName>"
        "<cbc:CompanyID>87654321</cbc:CompanyID>");
    return xml;
}

QByteArray Invoice(int lines)
{
    QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
)" TIVRA_UBL_INVOICE_ROOT R"(
 <cbc:CustomizationID>urn:cen.eu:en16931:2017#compliant#urn:efactura.mfinante.ro:CIUS-RO:1.0.1</cbc:CustomizationID>
 <cbc:ID>BENCH-1</cbc:ID><cbc:IssueDate>2026-11-30</cbc:IssueDate><cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>
 <cbc:DocumentCurrencyCode>RON</cbc:DocumentCurrencyCode>
 <cac:AccountingSupplierParty><cac:Party>
  <cac:PostalAddress><cbc:StreetName>Strada Mărășești 1</cbc:StreetName><cbc:CityName>SECTOR1</cbc:CityName>
   <cbc:CountrySubentity>RO-B</cbc:CountrySubentity><cac:Country><cbc:IdentificationCode>RO</cbc:IdentificationCode></cac:Country></cac:PostalAddress>
  <cac:PartyTaxScheme><cbc:CompanyID>RO12345678</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>
  <cac:PartyLegalEntity><cbc:RegistrationName>Furnizor Bench Ștefănescu & Asociații SRL</cbc:RegistrationName></cac:PartyLegalEntity>
 </cac:Party></cac:AccountingSupplierParty>
 <cac:AccountingCustomerParty><cac:Party>
  <cac:PartyTaxScheme><cbc:CompanyID>RO87654321</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>
  <cac:PartyLegalEntity><cbc:RegistrationName>Client Bench Țesătoria Bârlădeană SA</cbc:RegistrationName></cac:PartyLegalEntity>
 </cac:Party></cac:AccountingCustomerParty>
 <cac:TaxTotal><cbc:TaxAmount currencyID="RON">199.00</cbc:TaxAmount>
  <cac:TaxSubtotal><cbc:TaxableAmount currencyID="RON">1000.00</cbc:TaxableAmount><cbc:TaxAmount currencyID="RON">190.00</cbc:TaxAmount>
   <cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19.00</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:TaxSubtotal>
  <cac:TaxSubtotal><cbc:TaxableAmount currencyID="RON">100.00</cbc:TaxableAmount><cbc:TaxAmount currencyID="RON">9.00</cbc:TaxAmount>
   <cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>9.00</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:TaxSubtotal>
 </cac:TaxTotal>
)";
    for (int i = 1; i <= lines; ++i) {
        xml += " <cac:InvoiceLine><cbc:ID>" + QByteArray::number(i) +
               "</cbc:ID><cbc:InvoicedQuantity unitCode=\"H87\">1</cbc:InvoicedQuantity>"
               "<cbc:LineExtensionAmount currencyID=\"RON\">10.00</cbc:LineExtensionAmount>"
               "<cac:Item><cbc:Name>Articol de test numărul " +
               QByteArray::number(i) +
               "</cbc:Name><cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19</cbc:Percent>"
               "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:ClassifiedTaxCategory></cac:Item>"
               "<cac:Price><cbc:PriceAmount currencyID=\"RON\">10.00</cbc:PriceAmount></cac:Price></cac:InvoiceLine>\n";
    }
    return xml + "</Invoice>\n";
}

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// This thread's cpu time in nanoseconds: unlike the wall clock it leaves out the waits for the
// disk and for the other programs of a busy machine.
qint64 CpuNs()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void Report(const char* what, const QString& file, int count, qint64 nanoseconds, qint64 cpuNanoseconds)
{
    const double bytes = double(QFileInfo(file).size()) * count;
    const double seconds = double(nanoseconds) / 1e9;
    std::printf("%s: %d x %lld bytes in %.3f s, %.1f us per file (cpu %.1f us), %.1f MB/s\n", what, count,
                static_cast<long long>(QFileInfo(file).size()), seconds, count ? seconds * 1e6 / count : 0.0,
                count ? double(cpuNanoseconds) / 1e3 / count : 0.0, seconds > 0 ? bytes / seconds / 1e6 : 0.0);
}

// What the parser does with the file, and nothing after it: open, look at its size, one read
// into a kept buffer, the parse in place with the same options.
bool BareLoad(const QByteArray& path, QByteArray& bytes)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    struct stat info = {};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return false;
    bytes.resize(qsizetype(info.st_size));
    const ssize_t read = ::read(fd, bytes.data(), size_t(bytes.size()));
    ::close(fd);
    if (read != info.st_size)
        return false;
    pugi::xml_document document;
    return bool(document.load_buffer_inplace(bytes.data(), size_t(bytes.size()),
                                             pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8));
}

// The parser and the floor in one process, round after round (each round N files of each), so
// that both see the same machine: per file, median and min over the rounds, wall and cpu.
int Paired(const QString& dir, const QString& file, int count, int rounds, const QByteArray& note)
{
    QDir().mkpath(dir);
    QuietShell shell;
    Tdm dm({}, shell, dir);
    const QByteArray path = QFile::encodeName(file);
    QByteArray bytes;
    std::vector<double> parse, parseCpu, bare, bareCpu;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        qint64 cpu = CpuNs();
        timer.start();
        for (int i = 0; i < count; ++i)
            if (!ParseInvoiceXml(dm, file).ok)
                return 1;
        parse.push_back(double(timer.nsecsElapsed()) / 1e3 / count);
        parseCpu.push_back(double(CpuNs() - cpu) / 1e3 / count);
        cpu = CpuNs();
        timer.start();
        for (int i = 0; i < count; ++i)
            if (!BareLoad(path, bytes))
                return 1;
        bare.push_back(double(timer.nsecsElapsed()) / 1e3 / count);
        bareCpu.push_back(double(CpuNs() - cpu) / 1e3 / count);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const auto low = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    const QByteArray name = QFileInfo(file).fileName().toUtf8();
    const long long size = static_cast<long long>(QFileInfo(file).size());
    std::printf("%s (%lld bytes), per file over %d rounds of %d: ParseInvoiceXml median %.1f us (cpu %.1f), min %.1f; "
                "the floor median %.1f us (cpu %.1f), min %.1f\n",
                name.constData(), size, rounds, count, median(parse), median(parseCpu), low(parse), median(bare),
                median(bareCpu), low(bare));
    std::printf("FIGURE|ParseInvoiceXml, %s (%lld bytes)%s, against pugixml in place|median %.1f us, min %.1f us "
                "against %.1f / %.1f us: %.2fx (min %.2fx; cpu %.2fx), %d rounds of %d files\n",
                name.constData(), size, note.constData(), median(parse), low(parse), median(bare), low(bare),
                median(parse) / median(bare), low(parse) / low(bare), median(parseCpu) / median(bareCpu), rounds,
                count);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    ConfigureHeap();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("make")) {
        QDir().mkpath(args[2]);
        return Write(args[2] + QStringLiteral("/small.xml"), Invoice(5)) &&
                       Write(args[2] + QStringLiteral("/k40.xml"), Invoice(75)) &&
                       Write(args[2] + QStringLiteral("/m1.xml"), Invoice(2000)) &&
                       Write(args[2] + QStringLiteral("/large.xml"), Invoice(16000)) &&
                       Write(args[2] + QStringLiteral("/credit.xml"), CreditNote(Invoice(5)))
                   ? 0
                   : 1;
    }
    if (args.size() >= 5 && args[1] == QLatin1String("parse")) {
        QDir().mkpath(args[2]);
        QuietShell shell;
        Tdm dm({}, shell, args[2]);
        const int count = args[4].toInt();
        QElapsedTimer timer;
        const qint64 cpu = CpuNs();
        timer.start();
        for (int i = 0; i < count; ++i) {
            if (!ParseInvoiceXml(dm, args[3]).ok) {
                std::fprintf(stderr, "%s\n", dm.LastError.toUtf8().constData());
                return 1;
            }
        }
        Report("ParseInvoiceXml", args[3], count, timer.nsecsElapsed(), CpuNs() - cpu);
        return 0;
    }
    if (args.size() >= 4 && args[1] == QLatin1String("bare")) {
        const int count = args[3].toInt();
        QElapsedTimer timer;
        const qint64 cpu = CpuNs();
        timer.start();
        const QByteArray path = QFile::encodeName(args[2]);
        QByteArray bytes;
        for (int i = 0; i < count; ++i)
            if (!BareLoad(path, bytes))
                return 1;
        Report("pugixml load", args[2], count, timer.nsecsElapsed(), CpuNs() - cpu);
        return 0;
    }
    if (args.size() >= 6 && args[1] == QLatin1String("paired"))
        return Paired(args[2], args[3], args[4].toInt(), args[5].toInt(),
                      args.size() >= 7 ? (QStringLiteral(", ") + args[6]).toUtf8() : QByteArray());
    std::fprintf(
        stderr,
        "usage: bench_parse_invoice make DIR | parse DIR FILE N | bare FILE N | paired DIR FILE N ROUNDS [NOTE]\n");
    return 2;
}
