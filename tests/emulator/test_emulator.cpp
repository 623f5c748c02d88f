/*
 * GoogleTest cases for the test helpers themselves. They cover the scripted emulator answering
 * HTTPS requests from an httplib client, its environment handling, the SoftHSM2 token store, and
 * the simulated service's credential, query, upload and daily-limit checks. Each test makes its
 * own AuthorityEmulator.
 */
#include <QDateTime>

#include <gtest/gtest.h>
#include <httplib.h>

#include "emulator/efactura.h"
#include "emulator/emulator.h"
#include "emulator/softhsm.h"
#include "support/envvar.h"

// The emulator answers scripted replies in order, then its default, and journals each request.
TEST(AuthorityEmulator, ScriptedRepliesAndJournal)
{
    AuthorityEmulator emulator;
    emulator.Reply("GET", AuthorityEmulator::kApiHost, "/x", EmulatorReply::Xml("first"));
    emulator.SetDefault("GET", AuthorityEmulator::kApiHost, "/x", EmulatorReply::Json("{}", 500));

    // The client connects by address and sends the Host header itself; the journal's host is taken
    // from that header with the port dropped.
    httplib::SSLClient client("127.0.0.1", emulator.Port(AuthorityEmulator::kApiHost));
    client.set_ca_cert_path(emulator.Pki().rootCaFile.toStdString().c_str());
    // Server certificate checks are off, so this test does not depend on name matching.
    client.enable_server_certificate_verification(false);
    const httplib::Headers headers{{"Host", "api.anaf.test:443"}, {"Authorization", "Bearer T"}};
    // The query holds an encoded space so that the raw query and the decoded QueryItem can be
    // checked apart.
    auto first = client.Get("/x?a=1&b=%20c", headers);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "first");
    // The scripted reply is used up by the first request, so the second falls to the default.
    auto second = client.Get("/x", headers);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 500);
    // A path with neither a scripted reply nor a default gives 404.
    auto unknown = client.Get("/nothing", headers);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);

    const auto journal = emulator.Journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].host, "api.anaf.test");
    EXPECT_EQ(journal[0].query, "a=1&b=%20c");
    EXPECT_EQ(journal[0].QueryItem("b"), " c");
    EXPECT_EQ(journal[0].Header("authorization"), "Bearer T");
    // No client certificate was offered, so the subject is empty.
    EXPECT_TRUE(journal[0].clientSubject.isEmpty());
    // Count matches the request that had a query, so paths are compared without their query
    // string.
    EXPECT_EQ(emulator.Count(AuthorityEmulator::kApiHost, "/x"), 2);
    EXPECT_EQ(qEnvironmentVariable("TIVRA_API_HOST"), "api.anaf.test");
}

TEST(AuthorityEmulator, EnvironmentRestoredAfterwards)
{
    EnvVar unset("TIVRA_CONNECT_TO");
    {
        AuthorityEmulator emulator;
        // While the emulator lives, the variable maps the host to the loopback address, with its
        // port after the final colon.
        EXPECT_TRUE(qEnvironmentVariable("TIVRA_CONNECT_TO").contains("ws.anaf.test:443:127.0.0.1:"));
    }
    EXPECT_FALSE(qEnvironmentVariableIsSet("TIVRA_CONNECT_TO"));
}

TEST(SoftHsmToken, StandardSetsAreMade)
{
    if (!SoftHsmToken::Available())
        GTEST_SKIP() << "SoftHSM2 not installed";
    SoftHsmToken token;
    // A fourth token added beside the three standard ones still gets a serial.
    EXPECT_FALSE(token.AddToken("tivra-x").isEmpty());
    EXPECT_TRUE(qEnvironmentVariable("SOFTHSM2_CONF").endsWith("softhsm2.conf"));
}

// The e-Factura service checks the credential and the query as the authority does, and answers
// in the authority's formats.
TEST(EfacturaService, CredentialAndQueryChecks)
{
    AuthorityEmulator emulator;
    EfacturaService service(emulator);
    service.AddBearer("good");
    // A bearer that expired a minute ago must be refused like an unknown one.
    service.AddBearer("old", QDateTime::currentDateTime().addSecs(-60));
    httplib::SSLClient client("127.0.0.1", emulator.Port(AuthorityEmulator::kApiHost));
    client.enable_server_certificate_verification(false);
    // A failed request gives -1 and an empty body, so a connection error shows as a wrong status
    // instead of a crash.
    const auto get = [&](const std::string& target, const std::string& authorization) {
        httplib::Headers headers{{"Host", "api.anaf.test:443"}};
        if (!authorization.empty())
            headers.emplace("Authorization", authorization);
        auto reply = client.Get(target, headers);
        return reply ? std::make_pair(reply->status, QByteArray::fromStdString(reply->body))
                     : std::make_pair(-1, QByteArray());
    };
    const std::string status = "/test/FCTEL/rest/stareMesaj?id_incarcare=";
    // No header, an unknown token and an expired token each give 401.
    for (const std::string& bearer : {std::string(), std::string("Bearer nobody"), std::string("Bearer old")})
        EXPECT_EQ(get(status + "1", bearer).first, 401) << bearer;
    EXPECT_EQ(get(status + "12a", "Bearer good").second,
              AnafReply::StatusError("Id_incarcare introdus= 12a nu este un numar intreg"));

    const std::string list = "/prod/FCTEL/rest/listaMesajePaginatieFactura?startTime=1000&endTime=2000";
    EXPECT_TRUE(get(list + "&cif=12x&pagina=1", "Bearer good").second.contains("nu este un numar"));
    EXPECT_TRUE(get(list + "&cif=12&pagina=0", "Bearer good").second.contains("Pagina solicitata 0"));
    // A lowercase "bearer" scheme is accepted.
    EXPECT_TRUE(get(list + "&cif=12&pagina=1", "bearer good").second.contains("Nu exista mesaje"));
    // An encoded path-traversal id is refused as a non-number.
    EXPECT_TRUE(get("/test/FCTEL/rest/descarcare?id=..%2F1", "Bearer good").second.contains("nu este un numar"));

    // An upload: the index is given and its state moves from "in prelucrare" to "ok".
    httplib::Headers headers{{"Host", "api.anaf.test:443"}, {"Authorization", "Bearer good"}};
    auto upload = client.Post("/test/FCTEL/rest/upload?standard=UBL&cif=123", headers, "<Invoice/>", "text/plain");
    ASSERT_TRUE(upload);
    ASSERT_EQ(service.Uploads().size(), 1u);
    const std::string index = service.Uploads()[0].index.toStdString();
    EXPECT_TRUE(upload->body.find("index_incarcare=\"" + index + "\"") != std::string::npos);
    // The first status call on a new upload sees it in processing and the next sees it finished
    // with a download id, so these two calls must stay in this order.
    EXPECT_TRUE(get(status + index, "Bearer good").second.contains("stare=\"in prelucrare\""));
    EXPECT_TRUE(get(status + index, "Bearer good").second.contains("stare=\"ok\" id_descarcare="));

    // The daily limit answers in the route's own format.
    service.SetDailyLimit("stareMesaj", 2);
    EXPECT_TRUE(get(status + index, "Bearer good").second.contains("descarcari de mesaj in cursul zilei"));
}
