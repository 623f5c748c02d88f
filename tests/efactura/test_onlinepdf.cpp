// The authority's XML-to-PDF conversion against the emulator over real TLS: the path by type
// code (always production), the credentials, and which replies become a PDF beside the invoice.
#include "efactura/onlinepdf.h"

#include <QDir>

#include "efactura/roadfixture.h"
#include "storage/log.h"
#include "support/pdfbytes.h"

using namespace road;

namespace {

const QString kInvoicePath = QStringLiteral("/prod/FCTEL/rest/transformare/FACT1/DA");
const QString kCreditNotePath = QStringLiteral("/prod/FCTEL/rest/transformare/FCN/DA");
const QByteArray kPdf = PdfBytes("Factura F");

class OnlinePdf : public RoadTest
{
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        UseBearer();
    }
    QString Xml(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.Path("in/" + name);
        TestHome::WriteFile(path, bytes);
        return path;
    }
    QStringList FilesBeside(const QString& path) { return QDir(QFileInfo(path).path()).entryList(QDir::Files); }
};

TEST_F(OnlinePdf, TypeCodeChoosesTheProductionPathAndThePdfLandsBesideTheXml)
{
    struct Case
    {
        const char* name;
        QByteArray xml;
        QString path;
    };
    const Case cases[] = {
        {"f380.xml", Invoice("F1"), kInvoicePath},
        {"f389.xml", Invoice("F2", "389"), kInvoicePath},
        {"n381.xml", Invoice("N1", "381"), kCreditNotePath},
        {"bad.xml", "not an invoice", kInvoicePath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.ClearJournal();
        emulator.Reply("POST", kApi, c.path, EmulatorReply::Bytes(kPdf, "application/pdf"));
        const QString xml = Xml(c.name, c.xml);
        const QString pdf = xml.chopped(4) + ".pdf";

        // The program works in the test environment; the conversion still goes to production.
        ASSERT_EQ(dm->Environment, "test");
        EXPECT_EQ(ConvertXmlToPdfOnline(main, xml), pdf);
        EXPECT_EQ(TestHome::ReadFile(pdf), kPdf);
        const auto journal = emulator.Journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].path, c.path);
        EXPECT_EQ(journal[0].Header("Authorization"), "Bearer T1");
        EXPECT_EQ(journal[0].Header("Content-Type"), "text/plain");
        EXPECT_EQ(journal[0].body, c.xml);
    }
}

TEST_F(OnlinePdf, AnExistingPdfIsReturnedWithoutARequest)
{
    const QString xml = Xml("F1.XML", Invoice("F1"));
    // Only the extension changes; an outdated PDF counts all the same.
    const QByteArray old = PdfBytes({.version = "1.3", .text = "an older rendering"});
    TestHome::WriteFile(home.Path("in/F1.pdf"), old);
    EXPECT_EQ(ConvertXmlToPdfOnline(main, xml), home.Path("in/F1.pdf"));
    EXPECT_TRUE(emulator.Journal().empty());
    EXPECT_EQ(TestHome::ReadFile(home.Path("in/F1.pdf")), old);
}

TEST_F(OnlinePdf, WhatIsNoWholePdfIsMadeAgain)
{
    emulator.SetDefault("POST", kApi, kInvoicePath, EmulatorReply::Bytes(kPdf, "application/pdf"));
    // An empty file or half a PDF (left by a converter stopped half-way) is no PDF: it is replaced.
    for (const QByteArray& left : {QByteArray(), kPdf.left(21)}) {
        const QString xml = Xml("F1.xml", Invoice("F1"));
        TestHome::WriteFile(home.Path("in/F1.pdf"), left);
        EXPECT_EQ(ConvertXmlToPdfOnline(main, xml), home.Path("in/F1.pdf"));
        EXPECT_EQ(TestHome::ReadFile(home.Path("in/F1.pdf")), kPdf);
    }
    // A folder of that name is never a PDF, and stays.
    QFile::remove(home.Path("in/F1.pdf"));
    QDir().mkpath(home.Path("in/F1.pdf"));
    EXPECT_EQ(ConvertXmlToPdfOnline(main, Xml("F1.xml", Invoice("F1"))), kOnlinePdfFailedText);
    EXPECT_TRUE(QFileInfo(home.Path("in/F1.pdf")).isDir());
    EXPECT_EQ(emulator.Count(kApi, kInvoicePath), 3);
}

TEST_F(OnlinePdf, OnlyAWholePdfReplyIsWritten)
{
    struct Case
    {
        const char* what;
        EmulatorReply reply;
        bool written;
    };
    EmulatorReply dropped = EmulatorReply::Bytes(kPdf + QByteArray(20000, 'x'), "application/pdf");
    dropped.dropAfterBytes = 100;
    // A PDF may hold any bytes: "error" or "404" inside a document do not make it an error.
    const QByteArray pdfWithWords = PdfBytes("error 404 eroare");
    // Cut, then given its end marker back: the header and the marker alone make no PDF.
    const QByteArray endless = kPdf.left(kPdf.indexOf("xref")) + "%%EOF\n";
    PdfBytesOptions noPages;
    noPages.pages = 0;
    const Case cases[] = {
        {"pdf", EmulatorReply::Bytes(pdfWithWords, "application/pdf"), true},
        {"json error", EmulatorReply::Json(R"({"eroare":"Fisierul nu este valid","titlu":"Transformare"})"), false},
        {"text error", EmulatorReply::Bytes("eroare la transformare", "text/plain"), false},
        {"html page", EmulatorReply::Bytes("<html><body>Service unavailable</body></html>", "text/html"), false},
        {"pdf with 404", EmulatorReply::Bytes(kPdf, "application/pdf", 404), false},
        {"pdf with 500", EmulatorReply::Bytes(kPdf, "application/pdf", 500), false},
        {"truncated", dropped, false},
        {"empty", EmulatorReply::Bytes("", "application/pdf"), false},
        {"cut to 34 bytes", EmulatorReply::Bytes(kPdf.left(34), "application/pdf"), false},
        {"cut in half", EmulatorReply::Bytes(kPdf.left(kPdf.size() / 2), "application/pdf"), false},
        {"cut before its end marker", EmulatorReply::Bytes(kPdf.chopped(6), "application/pdf"), false},
        {"cut, end marker added", EmulatorReply::Bytes(endless, "application/pdf"), false},
        {"15 bytes", EmulatorReply::Bytes("%PDF-1.4\n%%EOF\n", "application/pdf"), false},
        {"no page", EmulatorReply::Bytes(PdfBytes(noPages), "application/pdf"), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emulator.Reply("POST", kApi, kInvoicePath, c.reply);
        const QString xml = Xml(QStringLiteral("case%1/F.xml").arg(++n), Invoice("F"));
        const QString pdf = xml.chopped(4) + ".pdf";
        const QString result = ConvertXmlToPdfOnline(main, xml);
        if (c.written) {
            EXPECT_EQ(result, pdf);
            EXPECT_EQ(TestHome::ReadFile(pdf), pdfWithWords);
        } else {
            EXPECT_EQ(result, kOnlinePdfFailedText);
            // Nothing beside the invoice: neither a PDF nor a piece of one.
            EXPECT_EQ(FilesBeside(xml), QStringList{"F.xml"});
        }
    }
    // The reasons are in the log, not in the result.
    EXPECT_TRUE(LogRows(LogCategory::ErrorUnlisted)
                    .contains(QStringLiteral("Raspunsul transformarii este un PDF incomplet sau deteriorat (HTTP 200, "
                                             "34 octeti)")));
}

// Without an OAuth token the conversion goes to the route the authority publishes on the
// certificate host for everyone: no Authorization, no client certificate, the token left closed.
TEST_F(OnlinePdf, WithoutABearerTokenThePublicRouteConverts)
{
    emulator.SetWsClientCertificateOptional(true);
    const bool token = UseToken();
    dm->AccessToken.clear();
    struct Case
    {
        const char* name;
        QByteArray xml;
        QString path;
        bool converted;
    };
    const Case cases[] = {
        {"F1.xml", Invoice("F1"), kInvoicePath, true},
        {"N1.xml", Invoice("N1", "381"), kCreditNotePath, true},
        {"bad.xml", "not an invoice", kInvoicePath, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.ClearJournal();
        const QString xml = Xml(c.name, c.xml);
        const QString pdf = xml.chopped(4) + ".pdf";
        EXPECT_EQ(ConvertXmlToPdfOnline(main, xml), c.converted ? pdf : kOnlinePdfFailedText);
        EXPECT_EQ(TestHome::ReadFile(pdf).startsWith("%PDF-"), c.converted);
        const auto journal = emulator.Journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].host, kWs);
        EXPECT_EQ(journal[0].path, c.path);
        EXPECT_FALSE(journal[0].HasHeader("Authorization"));
        EXPECT_EQ(journal[0].clientSubject, "");
        EXPECT_EQ(journal[0].Header("Content-Type"), "text/plain");
        EXPECT_EQ(journal[0].body, c.xml);
    }
    EXPECT_EQ(service.Calls("transformare"), 3);
    if (token) {
        EXPECT_TRUE(shell.pinPrompts.isEmpty());
        EXPECT_FALSE(storage.Opened());
    }
}

TEST_F(OnlinePdf, AFailedTokenRefreshSendsNothing)
{
    SetSecureConfigValue(*dm, OAuth2Keys::Expiration, "01/01/2020 10:00:00");
    emulator.Reply("POST", AuthorityEmulator::kOAuthHost, "/anaf-oauth2/v1/token",
                   EmulatorReply::Json(R"({"error":"invalid_grant"})", 400));
    const QString xml = Xml("F1.xml", Invoice("F1"));
    EXPECT_EQ(ConvertXmlToPdfOnline(main, xml), "Eroare reinoire Token\nHTTP/1.1 400 - invalid_grant\nVerificati "
                                                "autorizarea in \"Configurari\" > \"Autorizare\".");
    EXPECT_EQ(emulator.Count(kApi, kInvoicePath), 0);
    EXPECT_FALSE(QFileInfo::exists(home.Path("in/F1.pdf")));
}

TEST_F(OnlinePdf, AUserPdfThatAppearsMeanwhileIsNotReplaced)
{
    const QString xml = Xml("F1.xml", Invoice("F1"));
    const QString pdf = home.Path("in/F1.pdf");
    // The user's own PDF appears while the request runs.
    const QByteArray mine = PdfBytes({.version = "1.5", .text = "mine"});
    emulator.Handle("POST", kApi, kInvoicePath, [&](const EmulatorRequest&) {
        TestHome::WriteFile(pdf, mine);
        return EmulatorReply::Bytes(kPdf, "application/pdf");
    });
    EXPECT_EQ(ConvertXmlToPdfOnline(main, xml), pdf);
    EXPECT_EQ(TestHome::ReadFile(pdf), mine);
    EXPECT_EQ(FilesBeside(xml), QStringList({"F1.pdf", "F1.xml"}));
}

} // namespace
