#include "common/define.h"
#include "common/ublnamespaces.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "common/appstate.h"
#include "common/tcpconnection.h"
#include "support/testenv.h"

namespace {

// ---------------------------------------------------------------- text helpers

TEST(EscapeXmlText, EscapesSpecialCharactersAndKeepsTheFiveEntities)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("a & b"), QStringLiteral("a &amp; b")},
        {QStringLiteral("<x a=\"1\" b='2'>"), QStringLiteral("&lt;x a=&quot;1&quot; b=&apos;2&apos;&gt;")},
        {QStringLiteral("&amp;&lt;&gt;&quot;&apos;"), QStringLiteral("&amp;&lt;&gt;&quot;&apos;")},
        {QStringLiteral("&#38;"), QStringLiteral("&amp;#38;")},
        {QStringLiteral("&AMP; &nbsp; &amp"), QStringLiteral("&amp;AMP; &amp;nbsp; &amp;amp")},
        {QStringLiteral("&"), QStringLiteral("&amp;")},
        {QStringLiteral("Ștefan\n"), QStringLiteral("Ștefan\n")},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(EscapeXmlText(input), expected) << input.toStdString();
}

TEST(EscapeXmlText, EscapingTwiceEqualsEscapingOnce)
{
    for (const QString& input : {QStringLiteral("R&D <SRL> \"Alfa\" 'Beta' &#38; &x"), QStringLiteral("&&;&amp")}) {
        const QString once = EscapeXmlText(input);
        EXPECT_EQ(EscapeXmlText(once), once) << input.toStdString();
    }
}

// What XML 1.0 cannot hold goes, everything else stays: tab, line ends, diacritics, a character
// beyond the basic plane (a surrogate pair); lone halves of a pair go.
TEST(XmlSafeText, DropsOnlyWhatXmlCannotHold)
{
    const QString pair = QString::fromUcs4(U"\U0001F600");
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("\u0218tiin\u021be \u021a\u0103r\u0103ne\u0219ti SRL"),
         QStringLiteral("\u0218tiin\u021be \u021a\u0103r\u0103ne\u0219ti SRL")},
        {QStringLiteral("a\tb\nc\rd"), QStringLiteral("a\tb\nc\rd")},
        {QStringLiteral("Alfa\uFFFE SRL\uFFFF"), QStringLiteral("Alfa SRL")},
        {QStringLiteral("\x01"
                        "Alfa\x0b\x1f\x7f"),
         QStringLiteral("Alfa\x7f")},
        {QString(QChar(0)) + QStringLiteral("x"), QStringLiteral("x")},
        {QStringLiteral("a") + pair + QStringLiteral("b"), QStringLiteral("a") + pair + QStringLiteral("b")},
        {QStringLiteral("a") + pair.left(1) + QStringLiteral("b") + pair.right(1), QStringLiteral("ab")},
        {pair.right(1) + pair, pair},
        {pair + pair.left(1), pair},
        {QString(), QString()},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(XmlSafeText(input), expected) << input.toStdString();
}

TEST(TextHelpers, EscapeSqlQuotesDoublesQuotesAndBackslashes)
{
    EXPECT_EQ(EscapeSqlQuotes(QStringLiteral("C:\\Facturi\\O'Brien")), QStringLiteral("C:\\\\Facturi\\\\O''Brien"));
    EXPECT_EQ(EscapeSqlQuotes(QStringLiteral("''")), QStringLiteral("''''"));
}

TEST(TextHelpers, FindTextPositionIsOneBased)
{
    EXPECT_EQ(FindTextPosition(QStringLiteral("ab"), QStringLiteral("ab")), 1);
    EXPECT_EQ(FindTextPosition(QStringLiteral("c"), QStringLiteral("abcabc")), 3);
    EXPECT_EQ(FindTextPosition(QStringLiteral("x"), QStringLiteral("abc")), 0);
    EXPECT_EQ(FindTextPosition(QStringLiteral("A"), QStringLiteral("abc")), 0);
    EXPECT_EQ(FindTextPosition(QString(), QStringLiteral("abc")), 1);
    EXPECT_EQ(FindTextPosition(QString(), QString()), 1);
}

TEST(TextHelpers, SanitizeFileNameReplacesEveryOtherUnitOneForOne)
{
    EXPECT_EQ(SanitizeFileName(QStringLiteral("Alfa-Beta S.R.L. 2024")), QStringLiteral("Alfa_Beta_S_R_L__2024"));
    EXPECT_EQ(SanitizeFileName(QStringLiteral("Țară/ă")), QStringLiteral("_ar___"));
    // A character outside the basic plane is two UTF-16 units.
    const QString emoji = QString::fromUtf8("a\xF0\x9F\x98\x80z");
    EXPECT_EQ(SanitizeFileName(emoji), QStringLiteral("a__z"));
}

TEST(TextHelpers, NewlinesToHtmlBreaksReplacesLineFeedsOnly)
{
    EXPECT_EQ(NewlinesToHtmlBreaks(QStringLiteral("a\r\nb\nc\r")), QStringLiteral("a\r<br>b<br>c\r"));
}

TEST(ReplaceOccurrences, ReplacesLeftToRightResumingBehindTheInsertion)
{
    struct Case
    {
        QString text, oldText, newText;
        bool firstOnly;
        QString expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("a-b-c"), QStringLiteral("-"), QStringLiteral("+"), false, QStringLiteral("a+b+c")},
        {QStringLiteral("a-b-c"), QStringLiteral("-"), QStringLiteral("+"), true, QStringLiteral("a+b-c")},
        // The new text holds the old one: each original occurrence is replaced once and the scan ends.
        {QStringLiteral("x.x"), QStringLiteral("x"), QStringLiteral("xx"), false, QStringLiteral("xx.xx")},
        {QStringLiteral("aaa"), QStringLiteral("aa"), QStringLiteral("b"), false, QStringLiteral("ba")},
        {QStringLiteral("abab"), QStringLiteral("ab"), QString(), false, QString()},
        {QStringLiteral("abc"), QString(), QStringLiteral("z"), false, QStringLiteral("abc")},
        {QStringLiteral("abc"), QStringLiteral("b"), QStringLiteral("b"), false, QStringLiteral("abc")},
        {QStringLiteral("abc"), QStringLiteral("B"), QStringLiteral("z"), false, QStringLiteral("abc")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceOccurrences(c.text, c.oldText, c.newText, c.firstOnly), c.expected)
            << c.text.toStdString() << " / " << c.oldText.toStdString() << " -> " << c.newText.toStdString();
}

// ---------------------------------------------------------------- rounding

TEST(RoundHalfUp, RoundsHalvesUpAsWritten)
{
    struct Case
    {
        double value;
        int decimals;
        double expected;
    };
    const std::vector<Case> cases = {
        {2.675, 2, 2.68},   // held as 2.67499...
        {1.005, 2, 1.01},   // held as 1.00499...
        {0.125, 2, 0.13},   // an exact tie: ties-to-even alone would give 0.12
        {-0.125, 2, -0.12}, // the nudge goes towards plus infinity
        {2.5, 0, 3},
        {0.5, 0, 1},
        {-2.5, 0, -2},
        {2.344, 2, 2.34},
        {-2.346, 2, -2.35},
        {7.0, 2, 7.0},
        {0.1, 20, 0.1},
        {2.5e-7, 7, 3e-7}, // "2.5e-07": the exponent is not the last digit
        {1234.5, -1, 1230},
        {1225, -1, 1230},
        {1235, -1, 1240},
        {-1235, -1, -1230},
        {1234567, -3, 1235000},
        {350, -2, 400},
        // Its text ends in 0, so no nudge: the exact tie 2.5 hundreds goes to even.
        {250, -2, 200},
        {1e300, -20, 1e300},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(RoundHalfUp(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
}

TEST(RoundHalfUp, DecimalsOutsideRangeRaise)
{
    EXPECT_THROW(RoundHalfUp(1.0, 21), std::out_of_range);
    EXPECT_THROW(RoundHalfUp(1.0, -21), std::out_of_range);
    EXPECT_NO_THROW(RoundHalfUp(1.0, 20));
    EXPECT_NO_THROW(RoundHalfUp(1.0, -20));
}

// ---------------------------------------------------------------- element text

TEST(NodeTextOrCData, ReadsTheOnlyTextChildElseTheFirstCData)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<r>"
                                "<plain>A &amp; B</plain>"
                                "<cdata><![CDATA[x<y & z]]></cdata>"
                                "<empty/>"
                                "<split>before<![CDATA[inner]]>after</split>"
                                "<mixed>only <![CDATA[ignored]]></mixed>"
                                "<nested><n>x</n></nested>"
                                "<deep><n><![CDATA[below]]></n></deep>"
                                "<two><![CDATA[first]]><![CDATA[second]]></two>"
                                "<utf>\xC8\x98tefan</utf>"
                                "</r>"));
    const std::vector<std::pair<const char*, QString>> cases = {
        {"plain", QStringLiteral("A & B")}, {"cdata", QStringLiteral("x<y & z")}, {"empty", QString()},
        {"split", QStringLiteral("inner")}, {"mixed", QStringLiteral("only ")},   {"nested", QString()},
        {"deep", QStringLiteral("below")},  {"two", QStringLiteral("first")},     {"utf", QStringLiteral("Ștefan")},
    };
    const pugi::xml_node root = doc.document_element();
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(NodeTextOrCData(root.child(name)), expected) << name;
}

TEST(NodeTextOrCData, NullElementRaises)
{
    EXPECT_THROW(NodeTextOrCData(pugi::xml_node()), std::invalid_argument);
}

// ---------------------------------------------------------------- index note

class AddIndexNoteTest : public ::testing::Test
{
protected:
    QString Write(const QByteArray& bytes)
    {
        TestHome::WriteFile(m_path, bytes);
        return m_path;
    }

    // The root's last child after the call, loaded afresh from disk.
    pugi::xml_node LastChild()
    {
        m_bytes = TestHome::ReadFile(m_path);
        EXPECT_TRUE(m_doc.load_buffer(m_bytes.constData(), m_bytes.size()));
        return m_doc.document_element().last_child();
    }

    TestHome m_home;
    QString m_path = m_home.Path(QStringLiteral("factura.xml"));
    pugi::xml_document m_doc;
    QByteArray m_bytes;
};

TEST_F(AddIndexNoteTest, NameFollowsTheRootsPrefixDeclarations)
{
    struct Case
    {
        QByteArray rootAttributes;
        const char* name;
        const char* ownDeclaration; // nullptr when the element must not declare a namespace
    };
    const std::vector<Case> cases = {
        {R"(xmlns="urn:inv" xmlns:cbc="urn:cbc")", "cbc:Note", nullptr},
        {R"(xmlns="urn:inv" xmlns:ns1="urn:cbc")", "ns1:Note", nullptr},
        {R"(xmlns="urn:inv" xmlns:ns1="urn:a" xmlns:cbc="urn:b")", "cbc:Note", nullptr},
        {R"(xmlns="urn:inv")", "cbc:Note", kUblBasicNs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rootAttributes.toStdString());
        Write("<Invoice " + c.rootAttributes + "><Note>old</Note><ID>1</ID></Invoice>");
        ASSERT_TRUE(AddIndexNote(m_path, QStringLiteral("5001"), QString()));
        const pugi::xml_node note = LastChild();
        EXPECT_STREQ(note.name(), c.name);
        EXPECT_STREQ(note.text().get(), "Index incarcare:5001");
        EXPECT_STREQ(note.previous_sibling().name(), "ID");
        if (c.ownDeclaration)
            EXPECT_STREQ(note.attribute("xmlns:cbc").value(), c.ownDeclaration);
        else
            EXPECT_TRUE(note.attributes().begin() == note.attributes().end());
    }
}

TEST_F(AddIndexNoteTest, NoteTextJoinsTheGivenIndexes)
{
    struct Case
    {
        QString upload, download;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("5001"), QStringLiteral("3002"), "Index incarcare:5001\nIndex descarcare:3002"},
        {QStringLiteral("5001"), QStringLiteral("  "), "Index incarcare:5001"},
        {QString(), QStringLiteral("3002"), "Index descarcare:3002"},
        // Blank indexes are skipped; given ones are written with their blanks.
        {QStringLiteral(" \t"), QStringLiteral(" 3002"), "Index descarcare: 3002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Write(R"(<Invoice xmlns:cbc="urn:cbc"><cbc:ID>1</cbc:ID></Invoice>)");
        ASSERT_TRUE(AddIndexNote(m_path, c.upload, c.download));
        EXPECT_STREQ(LastChild().text().get(), c.expected);
    }
}

TEST_F(AddIndexNoteTest, NoteHoldsOnlyWhatXmlAllows)
{
    Write(R"(<Invoice xmlns:cbc="urn:cbc"><cbc:ID>1</cbc:ID></Invoice>)");
    ASSERT_TRUE(AddIndexNote(m_path, QStringLiteral("50\uFFFE01\x01"), QStringLiteral("30\uFFFF02")));
    const QByteArray bytes = TestHome::ReadFile(m_path);
    EXPECT_FALSE(bytes.contains("\xEF\xBF\xBE") || bytes.contains("\xEF\xBF\xBF") || bytes.contains('\x01'));
    EXPECT_STREQ(LastChild().text().get(), "Index incarcare:5001\nIndex descarcare:3002");
}

TEST_F(AddIndexNoteTest, NoteIsCutTo300Characters)
{
    Write(R"(<Invoice xmlns:cbc="urn:cbc"/>)");
    ASSERT_TRUE(AddIndexNote(m_path, QString(400, QLatin1Char('7')), QStringLiteral("3002")));
    const QString text = QString::fromUtf8(LastChild().text().get());
    EXPECT_EQ(text.size(), 300);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Index incarcare:777")));
}

TEST_F(AddIndexNoteTest, KeepsTheRestOfTheDocumentByteForByte)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Invoice xmlns:cbc=\"urn:cbc\">\r\n"
                            "\t<!-- issued --><?pi data?><cbc:ID>A&amp;B \xC8\x98</cbc:ID>\r\n"
                            "\t<cbc:Note><![CDATA[<b>x</b>]]></cbc:Note>\r\n";
    Write(head + "</Invoice>");
    ASSERT_TRUE(AddIndexNote(m_path, QStringLiteral("5001"), QStringLiteral("3002")));
    EXPECT_EQ(TestHome::ReadFile(m_path),
              head + "<cbc:Note>Index incarcare:5001\nIndex descarcare:3002</cbc:Note></Invoice>");
}

TEST_F(AddIndexNoteTest, NothingToDoReturnsTrueAndLeavesTheFile)
{
    const QByteArray original = R"(<Invoice xmlns:cbc="urn:cbc"><cbc:ID>1</cbc:ID></Invoice>)";
    Write(original);
    EXPECT_TRUE(AddIndexNote(m_path, QString(), QString()));
    EXPECT_TRUE(AddIndexNote(m_path, QStringLiteral("  "), QStringLiteral("\t")));
    EXPECT_EQ(TestHome::ReadFile(m_path), original);

    const QString missing = m_home.Path(QStringLiteral("missing.xml"));
    EXPECT_TRUE(AddIndexNote(missing, QStringLiteral("5001"), QStringLiteral("3002")));
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(AddIndexNoteTest, UnreadableDocumentReturnsFalseAndLeavesTheFile)
{
    for (const QByteArray& original :
         {QByteArray("not xml at all"), QByteArray("<Invoice><cbc:ID>1</Invoice>"), QByteArray()}) {
        SCOPED_TRACE(original.toStdString());
        Write(original);
        EXPECT_FALSE(AddIndexNote(m_path, QStringLiteral("5001"), QStringLiteral("3002")));
        EXPECT_EQ(TestHome::ReadFile(m_path), original);
    }
    // A folder in place of the file cannot be read either.
    EXPECT_FALSE(AddIndexNote(m_home.Root(), QStringLiteral("5001"), QString()));
}

// ---------------------------------------------------------------- temporary files and messages

class MessageHookTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetMessageHook([this](const QString& text) { m_messages << text; });
    }
    void TearDown() override { SetMessageHook(nullptr); }

    QStringList m_messages;
    TestHome m_home;
};

TEST_F(MessageHookTest, MakeTempFileNameCreatesDistinctEmptyFiles)
{
    const QString folder = m_home.Path(QStringLiteral("Temp"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString first = MakeTempFileName(folder);
    const QString second = MakeTempFileName(folder);
    const QString xml = MakeTempFileName(folder, QStringLiteral(".xml"));

    EXPECT_NE(first, second);
    for (const QString& path : {first, second, xml}) {
        const QFileInfo info(path);
        EXPECT_TRUE(info.isFile()) << path.toStdString();
        EXPECT_EQ(info.size(), 0);
        EXPECT_EQ(info.absolutePath(), QDir(folder).absolutePath());
        EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("norv")));
    }
    EXPECT_TRUE(first.endsWith(QStringLiteral(".tmp")));
    EXPECT_TRUE(xml.endsWith(QStringLiteral(".xml")));
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(MessageHookTest, MakeTempFileNameFallsBackAndReportsWhenTheFolderIsMissing)
{
    const QString folder = m_home.Path(QStringLiteral("nowhere"));
    EXPECT_EQ(MakeTempFileName(folder), folder + QStringLiteral("/kk.tmp"));
    EXPECT_EQ(m_messages, QStringList{QStringLiteral("System error")});
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(ShowCommonMessage, WithoutAHookWritesToStandardError)
{
    SetMessageHook(nullptr);
    ::testing::internal::CaptureStderr();
    ShowCommonMessage(QStringLiteral("Mesaj de test"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Mesaj de test"), std::string::npos);
}

// ---------------------------------------------------------------- sockets

// Our connection as the client, a Qt socket as the server's end of it.
class SocketPairTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.listen(QHostAddress::LocalHost));
        ASSERT_TRUE(m_client.Connect(QStringLiteral("127.0.0.1"), m_server.serverPort(), QDeadlineTimer(30000)));
        ASSERT_TRUE(m_server.waitForNewConnection(30000));
        m_peer = m_server.nextPendingConnection();
        ASSERT_NE(m_peer, nullptr);
    }
    void TearDown() override { AppState::ApplicationEnding = false; }

    void PeerSends(const QByteArray& bytes)
    {
        m_peer->write(bytes);
        while (m_peer->bytesToWrite() > 0)
            ASSERT_TRUE(m_peer->waitForBytesWritten(30000));
    }
    // What the peer reads until `count` bytes came (or nothing more comes for 30 s).
    QByteArray PeerReads(qint64 count)
    {
        QByteArray bytes;
        while (bytes.size() < count && (m_peer->bytesAvailable() > 0 || m_peer->waitForReadyRead(30000)))
            bytes += m_peer->readAll();
        return bytes;
    }

    QTcpServer m_server;
    TcpConnection m_client;
    QTcpSocket* m_peer = nullptr; // owned by m_server
};

TEST_F(SocketPairTest, ReceiveExactAppendsExactlyTheAskedCount)
{
    PeerSends("0123456789");
    QByteArray buffer = "ab";
    EXPECT_EQ(ReceiveExact(m_client, buffer, 4), 4);
    EXPECT_EQ(buffer, QByteArray("ab0123"));
    EXPECT_EQ(ReceiveExact(m_client, buffer, 6), 6);
    EXPECT_EQ(buffer, QByteArray("ab0123456789"));
    EXPECT_EQ(ReceiveExact(m_client, buffer, 0), 0);
}

// The reading side runs on a thread of its own, the way the update check does.
TEST_F(SocketPairTest, ReceiveExactWaitsForDataThatArrivesInPieces)
{
    QByteArray buffer;
    qint64 received = 0;
    std::thread reader([&] { received = ReceiveExact(m_client, buffer, 6); });
    for (const char* piece : {"abc", "def"}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        PeerSends(piece);
    }
    reader.join();
    EXPECT_EQ(received, 6);
    EXPECT_EQ(buffer, QByteArray("abcdef"));
}

// A peer that trickles its bytes, each one in time for the stall limit, is cut off at the deadline.
TEST_F(SocketPairTest, ADeadlineCutsATrickleThatTheStallLimitWouldNot)
{
    std::atomic<bool> done{false};
    QByteArray buffer;
    qint64 received = 0;
    qint64 took = 0;
    std::thread reader([&] {
        QElapsedTimer elapsed;
        elapsed.start();
        received = ReceiveExact(m_client, buffer, 400, 10000, QDeadlineTimer(500));
        took = elapsed.elapsed();
        done = true;
    });
    for (int i = 0; i < 400 && !done.load(); ++i) {
        PeerSends("x");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    reader.join();
    EXPECT_LT(received, 400);
    EXPECT_GE(took, 500);
    EXPECT_LT(took, 10000);
}

TEST_F(SocketPairTest, ReceiveExactReturnsShortCountWhenThePeerCloses)
{
    PeerSends("hello");
    m_peer->disconnectFromHost();
    QByteArray buffer;
    EXPECT_EQ(ReceiveExact(m_client, buffer, 10), 5);
    EXPECT_EQ(buffer, QByteArray("hello"));
}

TEST_F(SocketPairTest, ReceiveExactReadsWhatAClosedPeerLeftAndThenRaises)
{
    PeerSends("hello");
    m_peer->disconnectFromHost();
    QElapsedTimer waited;
    waited.start();
    while (m_client.IsConnected() && waited.elapsed() < 30000)
        m_client.WaitForReadyRead(100);
    ASSERT_FALSE(m_client.IsConnected());
    ASSERT_EQ(m_client.BytesAvailable(), 5);
    QByteArray buffer;
    EXPECT_EQ(ReceiveExact(m_client, buffer, 10), 5);
    EXPECT_EQ(buffer, QByteArray("hello"));
    EXPECT_THROW(ReceiveExact(m_client, buffer, 1), SocketNotReady);
}

TEST_F(SocketPairTest, ReceiveExactGivesUpWhenThePeerStallsPastTheLimit)
{
    PeerSends("abc");
    QByteArray buffer;
    EXPECT_EQ(ReceiveExact(m_client, buffer, 10, 300), 3);
    EXPECT_EQ(buffer, QByteArray("abc"));
    // Without a limit the same read goes on until the peer sends the rest.
    PeerSends("defghij");
    EXPECT_EQ(ReceiveExact(m_client, buffer, 7), 7);
}

TEST_F(SocketPairTest, ReceiveExactStopsSoonAfterTheApplicationEndsOrAStop)
{
    for (const bool ending : {true, false}) {
        SCOPED_TRACE(ending ? "application ending" : "stop");
        PeerSends("abc");
        std::atomic<bool> stop{false};
        std::thread ender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            (ending ? AppState::ApplicationEnding : stop) = true;
        });
        QElapsedTimer timer;
        timer.start();
        QByteArray buffer;
        const qint64 received = ReceiveExact(m_client, buffer, 10, 0, QDeadlineTimer(QDeadlineTimer::Forever), &stop);
        ender.join();
        AppState::ApplicationEnding = false;
        EXPECT_EQ(received, 3);
        EXPECT_LT(timer.elapsed(), 30000); // the peer never sends the rest
    }
}

// More than the system buffers at once: the rest waits for room as the peer reads.
TEST_F(SocketPairTest, SendExactDeliversTheWholeBuffer)
{
    QByteArray payload(8 * 1024 * 1024, '\0');
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i % 251);
    qint64 sent = 0;
    std::thread sender([&] { sent = SendExact(m_client, payload, payload.size()); });
    const QByteArray received = PeerReads(payload.size());
    sender.join();
    EXPECT_EQ(sent, payload.size());
    EXPECT_TRUE(received == payload);
}

TEST_F(SocketPairTest, SendExactGivesUpWhenThePeerStopsReading)
{
    // Far more than the system buffers between the two ends on loopback.
    const QByteArray payload(64 * 1024 * 1024, 'x');
    QElapsedTimer timer;
    timer.start();
    const qint64 sent = SendExact(m_client, payload, payload.size(), 300);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, payload.size());
    EXPECT_LT(timer.elapsed(), 30000);
    // What the system took arrives whole.
    EXPECT_EQ(PeerReads(sent).size(), sent);
}

TEST_F(SocketPairTest, SendExactSendsNothingOnceTheApplicationEnds)
{
    AppState::ApplicationEnding = true;
    EXPECT_EQ(SendExact(m_client, QByteArray("abc"), 3), 0);
    AppState::ApplicationEnding = false;
    EXPECT_FALSE(m_peer->waitForReadyRead(200));
}

TEST(SocketNotReady, UnconnectedSocketsRaise)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));

    TcpConnection fresh;
    TcpConnection refused;
    {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
        const quint16 port = gone.serverPort();
        gone.close();
        ASSERT_FALSE(refused.Connect(QStringLiteral("127.0.0.1"), port, QDeadlineTimer(30000)));
    }
    TcpConnection closed;
    ASSERT_TRUE(closed.Connect(QStringLiteral("127.0.0.1"), server.serverPort(), QDeadlineTimer(30000)));
    closed.Close(0);
    TcpConnection aborted;
    ASSERT_TRUE(aborted.Connect(QStringLiteral("127.0.0.1"), server.serverPort(), QDeadlineTimer(30000)));
    aborted.Abort();

    for (TcpConnection* socket : {&fresh, &refused, &closed, &aborted}) {
        ASSERT_FALSE(socket->IsConnected());
        QByteArray buffer;
        try {
            ReceiveExact(*socket, buffer, 1);
            ADD_FAILURE() << "ReceiveExact did not raise";
        } catch (const SocketNotReady& e) {
            EXPECT_STREQ(e.what(), "Serverul este ocupat sau nu raspunde!!!");
        }
        EXPECT_THROW(SendExact(*socket, QByteArray("x"), 1), SocketNotReady);
    }
}

} // namespace
