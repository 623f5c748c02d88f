// The line protocol of the local request port and the confirmation file, without sockets.
#include <gtest/gtest.h>

#include "etransport/confirmation.h"
#include "etransport/localprotocol.h"

using namespace LocalRequestProtocol;

// Fields split at each tilde and at blanks or tabs outside quotes, with the blanks around fields
// trimmed. A quoted field may hold "~" and blanks, and a doubled quote inside it stands for one
// quote. A NUL ends the text, so "a~b\0~c~d" yields only a and b. Blank text gives no fields at
// all.
TEST(ConfirmationLine, SplitsLikeADelimitedList)
{
    const struct
    {
        // The text after "Confirmare:".
        QString rest;
        QStringList fields;
    } cases[] = {
        {"U1~123~10~Notificare_eTransport~2", {"U1", "123", "10", "Notificare_eTransport", "2"}},
        {" U1 ~ 123 ~10~Notificare_eTransport~2 ", {"U1", "123", "10", "Notificare_eTransport", "2"}},
        {"U1~123~10~Notificare_eTransport~2~", {"U1", "123", "10", "Notificare_eTransport", "2", ""}},
        {"~U1~123~10~Notificare_eTransport~2", {"", "U1", "123", "10", "Notificare_eTransport", "2"}},
        {"U 1~123~10~Notificare_eTransport~2", {"U", "1", "123", "10", "Notificare_eTransport", "2"}},
        {"\"U 1\"~123~10~Notificare_eTransport~2", {"U 1", "123", "10", "Notificare_eTransport", "2"}},
        {"U1~~10~Notificare_eTransport~2", {"U1", "", "10", "Notificare_eTransport", "2"}},
        {"\"a\"\"b\"~c", {"a\"b", "c"}},
        {"\"a\"b~c", {"a", "b", "c"}},
        {"\"a~b", {"a~b"}},
        {"x\tY", {"x", "Y"}},
        {QString("a~b") + QChar(0) + "~c~d", {"a", "b"}},
        {"", {}},
        {"   ", {}},
    };
    // The trace names the failing input, since every case runs in one test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest.toStdString());
        EXPECT_EQ(SplitConfirmationFields(c.rest), c.fields);
    }
}

TEST(LocalReplies, LineBreaksAreEscapedAndTextIsAscii)
{
    // Each line break becomes a marker between tildes, so "\r\n" turns into "~r~~n~", while a
    // tilde that was already there stays as it is.
    EXPECT_EQ(EscapeLineBreaks("err:A\nB\r\nC~D"), "err:A~n~B~r~~n~C~D");
    // Each non-ASCII character, not each UTF-8 byte, becomes one "?", and the wire form ends in CR
    // LF.
    EXPECT_EQ(ToWire(QString::fromUtf8("err:\xc8\x98tampil\xc4\x83")), QByteArray("err:?tampil?\r\n"));
    EXPECT_EQ(FromWire(QByteArray("Pentru:/tmp/\xc3\xa9.xml")), "Pentru:/tmp/??.xml");
    // A NUL byte is kept, not taken as the end of the text.
    EXPECT_EQ(FromWire(QByteArray("a\0b", 3)), QString("a") + QChar(0) + "b");
}

// What a browser sends (its request line, its headers) is told from the protocol's own lines.
TEST(LocalRequests, BrowserLinesAreToldFromTheProtocol)
{
    // Only a request line or a header name at the start of the line counts, so "HTTP/1.1" or
    // "host:" inside a file path does not.
    const struct
    {
        QString line;
        bool http;
    } cases[] = {
        {"POST / HTTP/1.1", true},
        {"GET /Pentru:/home/ana/n.xml HTTP/1.0", true},
        {"OPTIONS * HTTP/1.1", true},
        {"PRI * HTTP/2.0", true},
        {"Host: 127.0.0.1:31039", true},
        {"origin: https://pagina.example", true},
        {"Content-Type:text/plain", true},
        {"Sec-Fetch-Mode: no-cors", true},
        {"Accept-Language: ro-RO", true},
        {"Notificare_eTransport", false},
        {"Pentru:/home/ana/Declaratii/HTTP/1.1 n.xml", false},
        {"Pentru:/home/ana/host: x.xml", false},
        {"Confirmare:UIT1~12345678~10~Notificare_eTransport~2", false},
        {"Notificare_eFactura", false},
        {"", false},
        {"GET", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsHttpLine(c.line), c.http) << c.line.toStdString();
}

// The file byte for byte: types and versions, and the escaping of the values.
TEST(ConfirmationFile, IsWrittenExactly)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    const QByteArray v1 = "mfp:anaf:dgti:eTransport:declaratie:v1";
    const QByteArray v2 = "mfp:anaf:dgti:eTransport:declaratie:v2";
    // The expected file has CR LF line ends and the namespace written twice, once as xmlns and
    // once as the schema location.
    auto file = [&](const QByteArray& ns, const QByteArray& cif, const QByteArray& uit, const QByteArray& type) {
        return head + "<eTransport xmlns=\"" + ns +
               "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"" + ns +
               "\" codDeclarant=\"" + cif + "\">\r\n<confirmare uit=\"" + uit + "\" tipConfirmare=\"" + type +
               "\"/>\r\n</eTransport>\r\n";
    };
    // Only the version "2" selects the v2 namespace; "1", "3" and " 2" all fall back to v1.
    EXPECT_EQ(ConfirmationXml("12345678", "7H0V5K0H1S5K9V6T", "10", "1"),
              file(v1, "12345678", "7H0V5K0H1S5K9V6T", "10"));
    EXPECT_EQ(ConfirmationXml("12345678", "7H0V5K0H1S5K9V6T", "20", "2"),
              file(v2, "12345678", "7H0V5K0H1S5K9V6T", "20"));
    EXPECT_EQ(ConfirmationXml("12345678", "U", "30", "3"), file(v1, "12345678", "U", "30"));
    EXPECT_EQ(ConfirmationXml("12345678", "U", "30", " 2"), file(v1, "12345678", "U", "30"));
    // Quotes, apostrophes and angle brackets are escaped, and a bare "&" becomes "&amp;", but an
    // "&amp;" already in the value is left as it is.
    EXPECT_EQ(ConfirmationXml("1<2>\"3'", "A&B&amp;C", "10", "2"),
              file(v2, "1&lt;2&gt;&quot;3&apos;", "A&amp;B&amp;C", "10"));
}
