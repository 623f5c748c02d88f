// The update protocol's bytes: frames and the identity record.
#include <gtest/gtest.h>

#include "emulator/updateserver.h"
#include "update/updateprotocol.h"

namespace {
QByteArray Zeros(int count)
{
    return QByteArray(count, '\0');
}
} // namespace

TEST(UpdateIdentityRecord, PlacesMinorProductMajorAndIdAtTheirOffsets)
{
    struct Case
    {
        int major, minor;
        QString id;
        QByteArray expected;
    };
    const QByteArray product = QByteArray("51", 3);
    const Case cases[] = {
        {2, 3, "ABC123",
         Zeros(14) + QByteArray("3", 2) + Zeros(31) + product + QByteArray("2", 2) + Zeros(4) +
             QByteArray("ABC123", 7) + Zeros(4)},
        // Ten characters fill the id field up to its zero at byte 66.
        {1, 0, "ABCDEFGHIJ",
         Zeros(14) + QByteArray("0", 2) + Zeros(31) + product + QByteArray("1", 2) + Zeros(4) +
             QByteArray("ABCDEFGHIJ", 11)},
        // A longer id and a major too wide for its field are cut, never spilling into the next one.
        {123456, 15, "ABCDEFGHIJKL",
         Zeros(14) + QByteArray("15", 3) + Zeros(30) + product + QByteArray("12345", 6) + QByteArray("ABCDEFGHIJ", 11)},
        {0, 0, "", Zeros(14) + QByteArray("0", 2) + Zeros(31) + product + QByteArray("0", 2) + Zeros(15)},
    };
    for (const Case& c : cases) {
        const QByteArray record = UpdateIdentityRecord(c.major, c.minor, c.id);
        ASSERT_EQ(c.expected.size(), 67);
        EXPECT_EQ(record.toHex(' ').toStdString(), c.expected.toHex(' ').toStdString())
            << c.major << "." << c.minor << " " << qPrintable(c.id);
    }
}

TEST(UpdateFrame, TextLengthAndAcceptance)
{
    // A made frame is the text, its zero and zeros, with the length little-endian at 256..259.
    const UpdateFrame made = UpdateFrame::Make("descriere", 0x01020304);
    EXPECT_EQ(made.Bytes(), FakeUpdateServer::Frame("descriere", 0x01020304));
    EXPECT_EQ(made.Bytes().mid(256).toHex().toStdString(), "04030201");
    EXPECT_EQ(UpdateFrame::Make("termina-ma").Bytes(), QByteArray("termina-ma") + Zeros(250));

    UpdateFrame received;
    received.Bytes() = FakeUpdateServer::Frame("cine esti?garbage after the text", -1);
    EXPECT_TRUE(received.StartsWith("cine esti?"));
    EXPECT_FALSE(received.StartsWith("cine esti?!"));
    EXPECT_EQ(received.Length(), -1);
    received.Bytes() = FakeUpdateServer::Frame("cine esti");
    EXPECT_FALSE(received.StartsWith("cine esti?"));
    received.Bytes() = FakeUpdateServer::Frame("md5:0123");
    EXPECT_TRUE(received.StartsWith("md5:"));
}

TEST(UpdateFrame, PutWritesOverTheStartAndLeavesTheRest)
{
    UpdateFrame frame;
    frame.Bytes() = FakeUpdateServer::Frame("autentificare reusita,continuam.", 77);
    frame.Put("vreau programul test");
    QByteArray expected = FakeUpdateServer::Frame("autentificare reusita,continuam.", 77);
    expected.replace(0, 21, QByteArray("vreau programul test", 21));
    EXPECT_EQ(frame.Bytes(), expected);
    EXPECT_EQ(frame.Bytes().mid(21, 11), QByteArray(",continuam."));
    EXPECT_EQ(frame.Length(), 77);
    frame.Clear();
    EXPECT_EQ(frame.Bytes(), Zeros(260));
}
