#include <gtest/gtest.h>

#include "anaf/replyreader.h"
#include "common/xmlns.h"
#include "support/qtprint.h"
#include "support/testenv.h"

// An upload reply read as the operations read it: root attributes whatever the root's name and
// namespace, and the first child by its local name whatever its prefix.
TEST(XmlReply, ReadsRootAttributesAndTheFirstChildByLocalName)
{
    const QByteArray refused = R"(<?xml version="1.0"?>
<header xmlns="mfp:anaf:dgti:spv:respUploadFisier:v1" xmlns:x="urn:other" dateResponse="202401051430" ExecutionStatus="1">
  <x:Errors errorMessage="Fisierul transmis nu este valid."/>
  <Errors errorMessage="second"/>
  <Error errorMessage="archive form"/>
</header>)";
    XmlReply reply;
    QString error;
    ASSERT_TRUE(reply.LoadBytes(refused, error)) << error.toStdString();
    EXPECT_EQ(reply.RootAttribute("ExecutionStatus"), QString("1"));
    EXPECT_EQ(reply.RootAttribute("dateResponse"), QString("202401051430"));
    EXPECT_EQ(reply.RootAttribute("index_incarcare"), std::nullopt);
    EXPECT_EQ(reply.ChildAttribute("Errors", "errorMessage"), QString("Fisierul transmis nu este valid."));
    EXPECT_EQ(reply.ChildAttribute("Error", "errorMessage"), QString("archive form"));
    EXPECT_EQ(reply.ChildAttribute("Errors", "missing"), std::nullopt);
    EXPECT_EQ(reply.ChildAttribute("Nothing", "errorMessage"), std::nullopt);
    EXPECT_TRUE(reply.FirstChild("Errors"));
    EXPECT_FALSE(reply.FirstChild("rrors"));

    // An empty attribute is there, with an empty text.
    ASSERT_TRUE(reply.LoadBytes(R"(<h ExecutionStatus="0" index_incarcare=""/>)", error));
    EXPECT_EQ(reply.RootAttribute("index_incarcare"), QString(""));
}

TEST(XmlReply, RefusesWhatTheXmlLoaderRefuses)
{
    TestHome home;
    const QString big = home.Path("big.xml");
    TestHome::WriteFile(big, "<a>" + QByteArray(kMaxXmlFileBytes, 'x') + "</a>");
    const QString doctype = home.Path("doctype.xml");
    TestHome::WriteFile(doctype, R"(<!DOCTYPE h [<!ENTITY e "x">]><h stare="&e;"/>)");
    const QString text = home.Path("text.xml");
    TestHome::WriteFile(text, "Eroare server");
    for (const QString& path : {big, doctype, text, home.Path("missing.xml")}) {
        XmlReply reply;
        QString error;
        EXPECT_FALSE(reply.LoadFile(path, error)) << path.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(reply.IsLoaded());
    }
}

// Members are read as text whatever the authority sends; numbers keep every digit, also past 2^53
// (9007199254740993 is the first integer a double cannot hold) and past 64 bits.
TEST(JsonReply, ReadsEveryMemberAsTextKeepingEveryDigit)
{
    const QByteArray body = R"({"numar_total_pagini": 3, "index_incarcare":9007199254740993,
        "big": 123456789012345678901234567890, "neg": -1.50e3, "zero": 0,
        "text": "id 42, \"7\" and \\\"8", "yes": true, "no": false, "nothing": null,
        "mesaje": [{"id": 3001234567890123457, "cif": "123"}, 5, {"id": "x"}],
        "Errors": {"errorMessage": "eroare"}})";
    JsonReply reply;
    QString error;
    ASSERT_TRUE(reply.Parse(body, error)) << error.toStdString();
    EXPECT_EQ(reply.Text("numar_total_pagini"), "3");
    EXPECT_EQ(reply.Text("index_incarcare"), "9007199254740993");
    EXPECT_EQ(reply.Text("big"), "123456789012345678901234567890");
    EXPECT_EQ(reply.Text("neg"), "-1.50e3");
    EXPECT_EQ(reply.Text("zero"), "0");
    EXPECT_EQ(reply.Text("text"), "id 42, \"7\" and \\\"8");
    EXPECT_EQ(reply.Text("yes"), "true");
    EXPECT_EQ(reply.Text("no"), "false");
    EXPECT_EQ(reply.Text("nothing"), "");
    EXPECT_EQ(reply.Text("absent"), "");
    EXPECT_TRUE(reply.Has("nothing"));
    EXPECT_FALSE(reply.Has("absent"));

    const std::vector<JsonReply> messages = reply.Objects("mesaje");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].Text("id"), "3001234567890123457");
    EXPECT_EQ(messages[0].Text("cif"), "123");
    EXPECT_EQ(messages[1].Text("id"), "x");
    // A single object where a list may come counts as a list of one.
    ASSERT_EQ(reply.Objects("Errors").size(), 1u);
    EXPECT_EQ(reply.Object("Errors").Text("errorMessage"), "eroare");
    EXPECT_TRUE(reply.Objects("absent").empty());
}

TEST(JsonReply, RefusesWhatIsNotAnObjectOrTooLarge)
{
    const QByteArray refused[] = {
        "",
        "Eroare server ANAF",
        "[1, 2]",
        "{\"a\": 01}",
        "{\"a\": 1.}",
        "{\"a\": -}",
        "{\"a\": 1",
        "{\"a\": 1e}",
        "{\"a\": \"" + QByteArray(kMaxXmlFileBytes, 'x') + "\"}",
    };
    for (const QByteArray& body : refused) {
        JsonReply reply;
        QString error;
        EXPECT_FALSE(reply.Parse(body, error)) << body.left(40).toStdString();
        EXPECT_FALSE(error.isEmpty());
    }

    TestHome home;
    const QString path = home.Path("Stare_mesaj_1.json");
    TestHome::WriteFile(path, R"({"stare":"ok","id_descarcare":4294967297123})");
    JsonReply reply;
    QString error;
    ASSERT_TRUE(reply.LoadFile(path, error));
    EXPECT_EQ(reply.Text("id_descarcare"), "4294967297123");
    EXPECT_FALSE(reply.LoadFile(home.Path("missing.json"), error));
}
