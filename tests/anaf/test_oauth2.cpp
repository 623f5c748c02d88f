/*
 * Exercises the OAuth2 side of the authority client: the pure helpers that turn a token reply into
 * a stored expiration, read the login window's final address and decide which hosts may see the
 * client certificate, and the stateful flows that refresh, authorise and revoke against an
 * emulated OAuth host. The fixture pairs a data module over a temporary home with that emulator
 * and pins the program's clock in SetUp, so due times and back-off gaps can be traced in exact
 * seconds. Stored client and token values are written with StoreOAuth2Client/StoreOAuth2Token and
 * read back from the database, while the recording shell captures the boxes, notifications,
 * questions, status texts and sign the flows produce. The refresh hold kept on main.Authority()
 * carries state from one call to the next, so tests reset it or change the stored credentials
 * between cases.
 */
#include <functional>
#include <memory>
#include <optional>

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include "anaf/authoritycall.h"
#include "anaf/authoritysession.h"
#include "anaf/certificatehosts.h"
#include "anaf/maincontext.h"
#include "anaf/oauth2.h"
#include "common/clock.h"
#include "emulator/efactura.h"
#include "emulator/emulator.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "support/envvar.h"
#include "support/operationenv.h"
#include "support/recordingshell.h"
#include "support/stalllimit.h"
#include "support/testenv.h"

namespace {
// The emulator names its hosts as narrow strings; Reply and Count take a QString, hence the
// Latin-1 conversion.
const QString kOAuth = QString::fromLatin1(AuthorityEmulator::kOAuthHost);
// Both the refresh and the authorisation post here, so one emulator route answers either;
// revocation uses its own path.
const QString kTokenPath = QStringLiteral("/anaf-oauth2/v1/token");
const QString kRevokePath = QStringLiteral("/anaf-oauth2/v1/revoke");

// Day-first format, the one the stored expirations use. A text that does not match gives an
// invalid QDateTime, which makes later comparisons fail rather than throw.
QDateTime At(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// expires_in is spliced in unquoted, so it reaches the parser as a JSON number; the refresh token
// is always R2. The access token is inserted without escaping, so callers pass plain text. The
// default of 7776000 seconds is 90 days.
QByteArray TokenJson(const QByteArray& access, const QByteArray& expiresIn = "7776000")
{
    return "{\"access_token\":\"" + access + "\",\"expires_in\":" + expiresIn +
           ",\"refresh_token\":\"R2\",\"token_type\":\"Bearer\"}";
}

// Names and decoded values of a form body, in order.
std::vector<std::pair<QString, QString>> FormFields(const QByteArray& body)
{
    // Splits at '&' and then at the first '=' of each pair; fromPercentEncoding decodes only %XX
    // escapes, so the values compared are the percent-decoded ones.
    std::vector<std::pair<QString, QString>> fields;
    for (const QByteArray& pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        fields.emplace_back(QString::fromLatin1(pair.left(eq)), QUrl::fromPercentEncoding(pair.mid(eq + 1)));
    }
    return fields;
}

QStringList FieldNames(const std::vector<std::pair<QString, QString>>& fields)
{
    QStringList names;
    for (const auto& f : fields)
        names << f.first;
    return names;
}

QString FieldValue(const std::vector<std::pair<QString, QString>>& fields, const QString& name)
{
    for (const auto& f : fields)
        if (f.first == name)
            return f.second;
    // A sentinel that no real field carries, so an absent field fails the comparison with a
    // readable value instead of matching an expected empty string.
    return QStringLiteral("<missing>");
}

// A data module over a temporary home, with an emulator for the OAuth host and a pinned clock.
class OAuth2Test : public ::testing::Test, protected OperationEnv
{
protected:
    // Pinned exactly three days before the default stored expiration, the point where a refresh
    // first becomes due.
    void SetUp() override { Clock::SetNowForTesting(At("29/01/2027 10:00:00")); }
    void TearDown() override { Clock::ResetForTesting(); }

    void StoreClientAndToken(const QString& expiration = QStringLiteral("01/02/2027 10:00:00"))
    {
        // The id and the secret hold '+', '&', '=' and a space, so any test that posts them also
        // checks the form encoding.
        StoreOAuth2Client(dm, {QStringLiteral("id+1"), QStringLiteral("s&e=c r"),
                               QStringLiteral("https://cb.maker.test/v1/callback/")});
        // The stored refresh token R1 differs from the R2 that TokenJson replies with, so the
        // tests can tell which one ended up stored.
        StoreOAuth2Token(dm, {QStringLiteral("OLD"), expiration, QStringLiteral("Bearer"), QStringLiteral("R1")});
    }

    // The category must match exactly, so "Eroare" and "Eroare " (trailing space) are different
    // rows; the tests use the padded form to check that nothing lands under it.
    QStringList LogRows(const QString& category)
    {
        QStringList rows;
        for (const SqlRow& row : dm.db.Select(QStringLiteral("select acces, tip from log")))
            if (row.Value(QStringLiteral("acces")).toString() == category)
                rows << row.Value(QStringLiteral("tip")).toString();
        return rows;
    }
    QString AllLogText()
    {
        QString text;
        for (const SqlRow& row : dm.db.Select(QStringLiteral("select acces, tip from log")))
            text += row.values[0].toString() + QLatin1Char(' ') + row.values[1].toString() + QLatin1Char('\n');
        return text;
    }

    AuthorityEmulator emulator;
};
} // namespace

TEST(OAuth2Reply, ExpirationLiesThreeMinutesBeforeTheAuthoritys)
{
    // Each expected value is now plus expires_in minus 180 seconds: 3600 gives 3420 s, 57 minutes
    // later, and 181 gives 1 second. At 180 or below, and for negative, non-numeric or
    // out-of-range input, the text is returned unchanged; an empty input gives a null QString.
    const QDateTime now = At("10/03/2027 08:00:00");
    struct Case
    {
        const char* expiresIn;
        QString expected;
    } cases[] = {
        {"3600", QStringLiteral("10/03/2027 08:57:00")},
        {"181", QStringLiteral("10/03/2027 08:00:01")},
        {"7776000", QStringLiteral("08/06/2027 08:57:00")}, // real seconds, across the change to summer time
        {"180", QStringLiteral("180")},
        {"120", QStringLiteral("120")},
        {"-5", QStringLiteral("-5")},
        {"abc", QStringLiteral("abc")},
        {"99999999999", QStringLiteral("99999999999")},
        {"", QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OAuth2ExpirationFromExpiresIn(QString::fromLatin1(c.expiresIn), now), c.expected) << c.expiresIn;
}

TEST(OAuth2Reply, FieldsReadAsTextAndBadRepliesGiveNothing)
{
    const QDateTime now = At("10/03/2027 08:00:00");
    auto token = ParseOAuth2TokenReply(TokenJson("A", "3600"), now);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->accessToken, "A");
    EXPECT_EQ(token->expiration, "10/03/2027 08:57:00");
    EXPECT_EQ(token->refreshToken, "R2");
    EXPECT_EQ(token->tokenType, "Bearer");
    // An expires_in sent as a JSON string is read just like the number; a reply without
    // refresh_token still parses, leaving that field empty.
    token = ParseOAuth2TokenReply(R"({"access_token":"A","expires_in":"3600"})", now);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->expiration, "10/03/2027 08:57:00");
    EXPECT_EQ(token->refreshToken, QString());
    // A number of 120 is at or below the 180-second margin, so it stays as its own text, as in the
    // table above.
    token = ParseOAuth2TokenReply(R"({"access_token":"A","expires_in":120})", now);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->expiration, "120");

    // Rejected: not JSON, a JSON array, an object without access_token or with an empty one, an
    // HTML page, and a reply whose access token alone is 2 MiB.
    const QByteArray bad[] = {
        "",
        "garbage",
        "[\"access_token\"]",
        R"({"error":"invalid_grant"})",
        R"({"access_token":"","expires_in":3600})",
        "<html><body>500</body></html>",
        TokenJson(QByteArray(2 * 1024 * 1024, 'x')),
    };
    for (const QByteArray& reply : bad)
        EXPECT_FALSE(ParseOAuth2TokenReply(reply, now)) << reply.left(60).constData();
}

TEST(OAuth2Reply, ExpirationParsing)
{
    EXPECT_EQ(ParseOAuth2Expiration(QStringLiteral("01/02/2027 10:00:00")), At("01/02/2027 10:00:00"));
    // Dots work as well as slashes, and single-digit day or month and a missing seconds part are
    // accepted. Mixed separators, year-first order, impossible days and bare numbers give an
    // invalid date.
    EXPECT_EQ(ParseOAuth2Expiration(QStringLiteral("01.02.2027 10:00:00")), At("01/02/2027 10:00:00"));
    EXPECT_EQ(ParseOAuth2Expiration(QStringLiteral("1/2/2027 10:00")), At("01/02/2027 10:00:00"));
    for (const char* text : {"", "120", "31/02/2027 10:00:00", "01/02.2027 10:00:00", "2027-02-01 10:00:00", "x"})
        EXPECT_FALSE(ParseOAuth2Expiration(QString::fromLatin1(text)).isValid()) << text;
}

TEST(OAuth2Reply, AuthoriseAddressEncodesEachValue)
{
    // The authorise address is built on the host named by TIVRA_OAUTH_HOST.
    EnvVar host("TIVRA_OAUTH_HOST", "oauth.example.test");
    // Every value is percent-encoded, including '/', '+', '=' and '&' inside the redirect URI, and
    // a space becomes %20 rather than '+'.
    EXPECT_EQ(OAuth2AuthorizeUrl({QStringLiteral("a b"), QStringLiteral("s"), QStringLiteral("https://x/cb?p=1&q=2")},
                                 QStringLiteral("s/t+=")),
              "https://oauth.example.test/anaf-oauth2/v1/authorize?response_type=code&client_id=a%20b"
              "&redirect_uri=https%3A%2F%2Fx%2Fcb%3Fp%3D1%26q%3D2&token_content_type=jwt&state=s%2Ft%2B%3D");
    // Each login its own state, URL-safe as it is.
    const QString first = NewOAuth2State(), second = NewOAuth2State();
    EXPECT_NE(first, second);
    // Two states in a row differ. The 43 characters need no percent-encoding, so the state goes
    // into the address as it is.
    EXPECT_EQ(first.size(), 43);
    EXPECT_EQ(QString::fromLatin1(QUrl::toPercentEncoding(first)), first);
}

// The login window shows the user's certificate to the authority's hosts alone: any other site
// that asks (a link followed from the login page, a look-alike host) learns nothing of the user.
// The web engine names the asking site by host and port alone ("//host:port"), as the handshake
// knows it; an address with a scheme counts only over https.
TEST(OAuth2Reply, TheLoginWindowOffersTheCertificateOnlyToTheAuthority)
{
    // Host entries may carry surrounding spaces, and the comparison ignores letter case, as the
    // cases with mixed-case hosts show.
    const QStringList hosts = {"logincert.anaf.ro", "webserviced.anaf.ro", " api.anaf.ro "};
    const struct
    {
        const char* asking;
        bool offered;
    } cases[] = {
        // As the engine hands it over.
        {"//logincert.anaf.ro:443", true},
        {"//LoginCert.ANAF.ro:443", true},
        {"//webserviced.anaf.ro:8443", true},
        {"//api.anaf.ro:443", true},
        {"//anaf.ro:443", false},
        {"//logincert.anaf.ro.example.com:443", false},
        {"//evil.example:443", false},
        {"//127.0.0.1:443", false},
        {"//:443", false},
        {"//", false},
        // With a scheme.
        {"https://logincert.anaf.ro", true},
        {"https://LoginCert.ANAF.ro:443/anaf-oauth2/v1/authorize", true},
        {"https://api.anaf.ro", true},
        {"http://logincert.anaf.ro", false},
        {"https://logincert.anaf.ro.example.com", false},
        {"https://evil.example/logincert.anaf.ro", false},
        {"https://anaf.ro", false},
        {"https://", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MayPresentClientCertificate(QUrl(c.asking), hosts), c.offered) << c.asking;
    // Neither an empty list nor an empty entry lets any site receive the certificate.
    EXPECT_FALSE(MayPresentClientCertificate(QUrl("//logincert.anaf.ro:443"), {}));
    EXPECT_FALSE(MayPresentClientCertificate(QUrl("//logincert.anaf.ro:443"), {""}));

    // A host written with its port counts on that port alone (443 when the address names none).
    const QStringList withPorts = {"logincert.anaf.ro:443", " webserviced.anaf.ro:8443 ", "https://api.anaf.ro:443"};
    const struct
    {
        const char* asking;
        bool offered;
    } ported[] = {
        {"//logincert.anaf.ro:443", true},   {"https://logincert.anaf.ro", true},  {"//LOGINCERT.anaf.ro:443", true},
        {"//logincert.anaf.ro:8443", false}, {"//webserviced.anaf.ro:8443", true}, {"//webserviced.anaf.ro:443", false},
        {"//api.anaf.ro:443", true},         {"//evil.example:443", false},        {"//anaf.ro:443", false},
    };
    for (const auto& c : ported)
        EXPECT_EQ(MayPresentClientCertificate(QUrl(c.asking), withPorts), c.offered) << c.asking;
    // An entry whose port is not a number matches nothing, not even the same host on 443.
    EXPECT_FALSE(MayPresentClientCertificate(QUrl("//logincert.anaf.ro:443"), {"logincert.anaf.ro:abc"}));
}

// The code counts only as the `code` of the callback address itself, with the state sent.
TEST(OAuth2Reply, TheCodeComesOnlyFromTheCallbackWithItsState)
{
    const QString cb = QStringLiteral("https://cb.example/x");
    // Only equality with this exact text counts; a lower-cased copy is rejected below.
    const QString st = QStringLiteral("Zm9vYmFyLXN0YXRlLTI1Ni1iaXRzLWhlcmUtb2stb2stb2s");
    using Kind = OAuth2Return::Kind;
    const struct
    {
        QString finalUrl;
        Kind kind;
        QString code;
    } cases[] = {
        {cb + "?code=C1&state=" + st, Kind::Code, "C1"},
        {cb + "?state=" + st + "&code=C%2B1%3D", Kind::Code, "C+1="},
        {"HTTPS://CB.EXAMPLE:443/x?code=C1&state=" + st, Kind::Code, "C1"},
        {cb + "?code=C1&state=" + st + "#frag", Kind::Code, "C1"},
        {cb + "?code=C1", Kind::WrongState, ""},
        {cb + "?code=C1&state=other", Kind::WrongState, ""},
        {cb + "?code=C1&state=" + st + "&state=" + st, Kind::WrongState, ""},
        {cb + "?code=C1&code=C2&state=" + st, Kind::WrongState, ""},
        {cb + "?code=C1&state=" + st.toLower(), Kind::WrongState, ""},
        {"https://cb.example/x.evil/?code=C1&state=" + st, Kind::WrongAddress, ""},
        {"https://cb.example/xy?code=C1&state=" + st, Kind::WrongAddress, ""},
        {"https://cb.example/x/?code=C1&state=" + st, Kind::WrongAddress, ""},
        {"https://cb.example.evil/x?code=C1&state=" + st, Kind::WrongAddress, ""},
        {"https://cb.example@evil.example/x?code=C1&state=" + st, Kind::WrongAddress, ""},
        {"https://cb.example:8443/x?code=C1&state=" + st, Kind::WrongAddress, ""},
        {"http://cb.example/x?code=C1&state=" + st, Kind::WrongAddress, ""},
        {"https://evil.example/?next=" + cb + "&code=C1&state=" + st, Kind::WrongAddress, ""},
        {cb + "?error=access_denied&state=" + st, Kind::NoCode, ""},
        {cb + "?error_code=x", Kind::NoCode, ""},
        {"https://oauth.example/login", Kind::NoCode, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.finalUrl.toStdString());
        const OAuth2Return got = ReadOAuth2Return(c.finalUrl, cb, st);
        EXPECT_EQ(int(got.kind), int(c.kind));
        EXPECT_EQ(got.code, c.code);
    }
    // Without a state sent, nothing is ever accepted.
    EXPECT_EQ(int(ReadOAuth2Return(cb + "?code=C1&state=", cb, QString()).kind), int(Kind::WrongState));
}

TEST_F(OAuth2Test, RefreshWhenDueStoresAndUsesTheNewToken)
{
    StoreClientAndToken();
    dm.AccessToken = QStringLiteral("OLD");
    emulator.Reply("POST", kOAuth, kTokenPath, EmulatorReply::Json(TokenJson("NEW", "3600")));

    // Not yet due one second before the three days.
    Clock::SetNowForTesting(At("29/01/2027 09:59:59"));
    // Not yet due means nothing to do, which counts as success, and no request is sent.
    EXPECT_TRUE(RefreshAccessTokenIfDue(main, QStringLiteral("01/02/2027 10:00:00")));
    EXPECT_EQ(emulator.Count(kOAuth), 0);

    Clock::SetNowForTesting(At("29/01/2027 10:00:00"));
    // The dotted spelling of the same expiration is read like the slashed one, and at exactly
    // three days before it the refresh goes out.
    EXPECT_TRUE(RefreshAccessTokenIfDue(main, QStringLiteral("01.02.2027 10:00:00")));
    const OAuth2Token stored = LoadOAuth2Token(dm);
    EXPECT_EQ(stored.accessToken, "NEW");
    EXPECT_EQ(stored.refreshToken, "R2");
    // Worked: expires_in 3600 minus the 180-second margin is 3420 s, so the stored expiration is
    // 57 minutes after the pinned now.
    EXPECT_EQ(stored.expiration, "29/01/2027 10:57:00");
    EXPECT_EQ(dm.AccessToken, "NEW");

    const auto journal = emulator.Journal();
    ASSERT_EQ(journal.size(), 1u);
    const EmulatorRequest& request = journal.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded;charset=UTF-8");
    EXPECT_EQ(request.Header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(request.Header("User-Agent"), "Mozilla/3.0 (compatible)");
    const auto fields = FormFields(request.body);
    // The form fields must arrive in this order, with client credentials first and grant_type
    // last.
    EXPECT_EQ(FieldNames(fields), QStringList({"client_id", "client_secret", "refresh_token", "grant_type"}));
    // Values holding form characters arrive unchanged.
    EXPECT_EQ(FieldValue(fields, "client_id"), "id+1");
    EXPECT_EQ(FieldValue(fields, "client_secret"), "s&e=c r");
    EXPECT_EQ(FieldValue(fields, "refresh_token"), "R1");
    EXPECT_EQ(FieldValue(fields, "grant_type"), "refresh_token");
    EXPECT_TRUE(shell.messages.isEmpty());
}

TEST_F(OAuth2Test, ExpirationsThatAreNoDateNeverRefresh)
{
    StoreClientAndToken();
    // An expiration that does not parse as a date never triggers a refresh and reports success.
    for (const char* text : {"", "120", "not a date"})
        EXPECT_TRUE(RefreshAccessTokenIfDue(main, QString::fromLatin1(text))) << text;
    EXPECT_EQ(emulator.Count(kOAuth), 0);
}

// A refresh that brings no token is reported once, in the authority's own words and with where to
// act, and held: asked again at once, nothing is sent and nothing shown. The stored values stay.
TEST_F(OAuth2Test, FailedRefreshKeepsTheStoredValuesAndIsReportedOnce)
{
    using Fault = EfacturaService::TokenFault;
    const QString noToken = "Raspunsul serverului ANAF nu contine access_token";
    const struct
    {
        const char* name;
        EmulatorReply reply;
        QString reason;
    } cases[] = {
        {"invalid grant", EfacturaService::TokenFaultReply(Fault::InvalidGrant),
         "HTTP/1.1 400 - invalid_grant: Refresh token-ul este invalid sau a expirat"},
        {"invalid client", EfacturaService::TokenFaultReply(Fault::InvalidClient),
         "HTTP/1.1 401 - invalid_client: Client necunoscut"},
        {"html 500", EfacturaService::TokenFaultReply(Fault::ServerError), "HTTP/1.1 500"},
        {"html 200", EfacturaService::TokenFaultReply(Fault::Html), noToken},
        {"empty", EfacturaService::TokenFaultReply(Fault::Empty), "Raspuns gol de la serverul ANAF"},
        {"error without status", EmulatorReply::Json(R"({"error":"server_error"})"), noToken + " - server_error"},
        {"oversized", EmulatorReply::Json(TokenJson(QByteArray(2 * 1024 * 1024, 'x'))), noToken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without resetting the hold, the previous case's failure would keep this one from sending
        // anything.
        main.Authority().refreshHold.reset();
        StoreClientAndToken(QStringLiteral("30/01/2027 10:00:00"));
        dm.AccessToken = QStringLiteral("OLD");
        shell.messages.clear();
        emulator.ClearJournal();
        emulator.SetDefault("POST", kOAuth, kTokenPath, c.reply);
        // Two calls but one request: the first failure sets the hold, and the second returns false
        // without sending or showing anything.
        EXPECT_FALSE(RefreshAccessTokenIfDue(main, QStringLiteral("30/01/2027 10:00:00")));
        EXPECT_FALSE(RefreshAccessTokenIfDue(main, QStringLiteral("30/01/2027 10:00:00")));
        EXPECT_EQ(emulator.Count(kOAuth), 1);
        const OAuth2Token stored = LoadOAuth2Token(dm);
        EXPECT_EQ(stored.accessToken, "OLD");
        EXPECT_EQ(stored.refreshToken, "R1");
        EXPECT_EQ(stored.expiration, "30/01/2027 10:00:00");
        EXPECT_EQ(dm.AccessToken, "OLD");
        // The box has three lines: the heading, the reason in the authority's words or the
        // transfer's, and where to act.
        EXPECT_EQ(shell.messages, QStringList{"Eroare reinoire Token\n" + c.reason +
                                              "\nVerificati autorizarea in \"Configurari\" > \"Autorizare\"."});
    }
    // One row of the error journal for each, the same text as the box.
    EXPECT_EQ(LogRows(QStringLiteral("Eroare")).size(), int(std::size(cases)));
    EXPECT_TRUE(LogRows(QStringLiteral("Eroare ")).isEmpty());
    EXPECT_TRUE(LogRows(QStringLiteral("Afiseaza mesaj")).isEmpty());
}

// No answer at all (nobody listens, or the endpoint hangs past the stall limit): reported once,
// with the transfer's own reason, and nothing stored.
TEST_F(OAuth2Test, UnreachableOrHangingHostIsReportedOnceAndStoresNothing)
{
    // With a two-second stall limit, the hanging endpoint fails after two seconds without data
    // instead of waiting for it.
    const StallLimit limit(2);
    emulator.SetDefault("POST", kOAuth, kTokenPath,
                        EfacturaService::TokenFaultReply(EfacturaService::TokenFault::Hang));
    for (const bool hanging : {false, true}) {
        SCOPED_TRACE(hanging ? "hanging" : "unreachable");
        main.Authority().refreshHold.reset();
        shell.messages.clear();
        StoreClientAndToken(QStringLiteral("30/01/2027 10:00:00"));
        {
            // Only the unreachable pass points the OAuth host at the closed one; leaving the block
            // drops the override before the checks below.
            std::unique_ptr<EnvVar> closedHost;
            if (!hanging)
                closedHost = std::make_unique<EnvVar>("TIVRA_OAUTH_HOST", AuthorityEmulator::kClosedHost);
            EXPECT_FALSE(RefreshAccessTokenIfDue(main, QStringLiteral("30/01/2027 10:00:00")));
            EXPECT_FALSE(RefreshAccessTokenIfDue(main, QStringLiteral("30/01/2027 10:00:00")));
        }
        EXPECT_EQ(LoadOAuth2Token(dm).accessToken, "OLD");
        ASSERT_EQ(shell.messages.size(), 1);
        const QStringList lines = shell.messages.front().split('\n');
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], "Eroare reinoire Token");
        EXPECT_FALSE(lines[1].trimmed().isEmpty());
        EXPECT_EQ(LogRows(QStringLiteral("Eroare")).last(), shell.messages.front());
    }
    // Only the hanging pass reached the emulator, once; the unreachable pass sent to a host where
    // nobody listens.
    EXPECT_EQ(emulator.Count(kOAuth), 1);
    EXPECT_EQ(LogRows(QStringLiteral("Eroare")).size(), 2);
    EXPECT_TRUE(LogRows(QStringLiteral("Eroare ")).isEmpty());
}

// The server may leave the refresh token out of its reply, and may give the same access token
// again: the stored refresh token stays, and the refresh counts as done.
TEST_F(OAuth2Test, ARefreshReplyWithoutRefreshTokenKeepsTheStoredOne)
{
    const struct
    {
        const char* name;
        QByteArray reply;
        QString access;
        QString refresh;
    } cases[] = {
        {"no refresh token", R"({"access_token":"NEW","expires_in":3600,"token_type":"Bearer"})", "NEW", "R1"},
        {"an empty refresh token", R"({"access_token":"NEW","expires_in":3600,"refresh_token":""})", "NEW", "R1"},
        {"the same access token", TokenJson("OLD", "3600"), "OLD", "R2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreClientAndToken();
        dm.AccessToken = QStringLiteral("OLD");
        // Reply queues a single answer per case, so each case's refresh takes its own reply.
        emulator.Reply("POST", kOAuth, kTokenPath, EmulatorReply::Json(c.reply));
        EXPECT_TRUE(RefreshAccessTokenIfDue(main, QStringLiteral("01/02/2027 10:00:00")));
        const OAuth2Token stored = LoadOAuth2Token(dm);
        EXPECT_EQ(stored.accessToken, c.access);
        EXPECT_EQ(stored.refreshToken, c.refresh);
        // Even when the refresh token is left out or the same access token comes back, the new
        // expiration is stored.
        EXPECT_EQ(stored.expiration, "29/01/2027 10:57:00");
        EXPECT_EQ(dm.AccessToken, c.access);
    }
    // "Actualizare" keeps the refresh token it sent, as the settings tab shows it.
    emulator.Reply("POST", kOAuth, kTokenPath, EmulatorReply::Json(R"({"access_token":"NEWER","expires_in":3600})"));
    // The refresh token passed here, not the stored one, is what gets sent and kept when the reply
    // has none.
    const auto token = RefreshOAuth2Token(main, LoadOAuth2Client(dm), QStringLiteral("R-edit"), false);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->refreshToken, "R-edit");
    EXPECT_EQ(LoadOAuth2Token(dm).refreshToken, "R-edit");
    EXPECT_TRUE(shell.messages.isEmpty());
    EXPECT_TRUE(LogRows(QStringLiteral("Eroare")).isEmpty());
}

// A held failure is asked again after a minute, then after two, four, ... at most an hour, and told
// once (while the window is hidden, by a notification). Any change of the stored client data or
// token, and "Autorizare", lift it at once; a refresh that works ends it.
TEST_F(OAuth2Test, AHeldRefreshBacksOffUntilTheCredentialsChange)
{
    const QString expiration = QStringLiteral("30/01/2027 10:00:00");
    StoreClientAndToken(expiration);
    dm.AccessToken = QStringLiteral("OLD");
    // With the window hidden, the failure is reported by a notification instead of a message box.
    shell.windowShown = false;
    emulator.SetDefault("POST", kOAuth, kTokenPath,
                        EfacturaService::TokenFaultReply(EfacturaService::TokenFault::InvalidGrant));

    QList<qint64> gaps; // seconds since the previous request
    QDateTime last = Clock::Now();
    // 1080 steps of 10 s cover three hours of the pinned clock.
    for (int step = 0; step < 3 * 360; ++step) {
        const int before = emulator.Count(kOAuth);
        EXPECT_FALSE(RefreshAccessTokenIfDue(main, expiration));
        if (emulator.Count(kOAuth) > before) {
            gaps << last.secsTo(Clock::Now());
            last = Clock::Now();
            EXPECT_TRUE(TokenRefreshHeld(main));
        }
        // Steps of 10 s fall exactly on each gap. Worked: 60+120+240+480+960+1920 = 3780 s, the
        // next doubling (3840) is capped at 3600 and reaches 7380 s, and the one after would be at
        // 10980 s, past the 10800 s the loop covers, so exactly eight requests are made.
        Clock::AdvanceForTesting(10000);
    }
    EXPECT_EQ(gaps, (QList<qint64>{0, 60, 120, 240, 480, 960, 1920, 3600}));
    const QString text = "Eroare reinoire Token\nHTTP/1.1 400 - invalid_grant: Refresh token-ul este invalid sau a "
                         "expirat\nVerificati autorizarea in \"Configurari\" > \"Autorizare\".";
    // Told once, as "title|text", although eight requests failed with the same reason.
    EXPECT_EQ(shell.notifications, QStringList{"Eroare!!!|" + text});
    EXPECT_TRUE(shell.messages.isEmpty());
    EXPECT_EQ(LogRows(QStringLiteral("Eroare")), QStringList{text});

    const OAuth2Client client = LoadOAuth2Client(dm);
    const struct
    {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"client data",
         [&] {
             // Only the secret changes; that alone is enough to lift the hold.
             StoreOAuth2Client(dm, {client.clientId, "other secret", client.callbackUrl});
         }},
        {"token",
         [&] {
             StoreOAuth2Token(dm, {"OLD", expiration, "Bearer", "R-other"});
         }},
        {"Autorizare",
         [&] {
             // The authorisation asks the same refusing endpoint: its own failure is shown.
             AuthorizeOAuth2(main, LoadOAuth2Client(dm), [](const QString& start, const QString& prefix) {
                 return prefix + QStringLiteral("?code=C1&state=") +
                        QUrlQuery(QUrl(start)).queryItemValue(QStringLiteral("state"));
             });
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // The previous pass ended with a fresh failure, so the hold is in place again before each
        // change.
        ASSERT_FALSE(RefreshAccessTokenIfDue(main, expiration));
        ASSERT_TRUE(TokenRefreshHeld(main));
        c.change();
        EXPECT_FALSE(TokenRefreshHeld(main));
        const int before = emulator.Count(kOAuth, kTokenPath);
        const int reports = shell.notifications.size();
        EXPECT_FALSE(RefreshAccessTokenIfDue(main, expiration));
        EXPECT_EQ(emulator.Count(kOAuth, kTokenPath), before + 1);
        // After the hold is lifted, the same reason is reported again, once.
        EXPECT_EQ(shell.notifications.size(), reports + 1);
    }

    // A refresh that works ends the hold.
    emulator.Reply("POST", kOAuth, kTokenPath, EmulatorReply::Json(TokenJson("NEW", "3600")));
    ASSERT_TRUE(RefreshOAuth2Token(main, LoadOAuth2Client(dm), QStringLiteral("R2"), false));
    // Success clears the hold entirely rather than only shortening its back-off.
    EXPECT_FALSE(main.Authority().refreshHold.has_value());
}

// While a failed refresh holds, the status bar says so, with the authority's latest words and where
// to act, until a refresh works. A new kind of refusal (a 502, then "invalid_grant") is reported
// again; the same one is not. The back-off runs on the monotonic clock: a wall clock set back a day
// does not stretch it.
TEST_F(OAuth2Test, AHeldRefreshKeepsItsSignAndFollowsTheLatestReason)
{
    const QString expiration = QStringLiteral("30/01/2027 10:00:00");
    StoreClientAndToken(expiration);
    dm.AccessToken = QStringLiteral("OLD");
    const QString where = QStringLiteral("Verificati autorizarea in \"Configurari\" > \"Autorizare\".");
    const auto report = [&](const QString& reason) { return "Eroare reinoire Token\n" + reason + '\n' + where; };
    const auto sign = [&](const QString& reason) {
        return "Transmiterea catre ANAF este oprita. " + where + " Eroare reinoire Token: " + reason;
    };
    const QString gateway = QStringLiteral("HTTP/1.1 502");
    const QString grant = QStringLiteral("HTTP/1.1 400 - invalid_grant: Refresh token-ul este invalid sau a expirat");

    emulator.SetDefault("POST", kOAuth, kTokenPath, EmulatorReply::Bytes("<html>Bad Gateway</html>", "text/html", 502));
    EXPECT_FALSE(RefreshAccessTokenIfDue(main, expiration));
    // The sign joins the stop notice, where to act and the latest reason on a single line.
    EXPECT_EQ(shell.sign, sign(gateway));
    EXPECT_EQ(shell.messages, QStringList{report(gateway)});

    // The wall clock set back a day: a minute on the monotonic clock still ends the back-off.
    Clock::SetNowForTesting(Clock::Now().addDays(-1));
    Clock::AdvanceForTesting(59000);
    EXPECT_FALSE(RefreshAccessTokenIfDue(main, expiration));
    EXPECT_EQ(emulator.Count(kOAuth), 1);
    emulator.SetDefault("POST", kOAuth, kTokenPath,
                        EfacturaService::TokenFaultReply(EfacturaService::TokenFault::InvalidGrant));
    // 61 s in total have passed, the back-off is over, and a different reason is both reported and
    // put in the sign.
    Clock::AdvanceForTesting(2000);
    EXPECT_FALSE(RefreshAccessTokenIfDue(main, expiration));
    EXPECT_EQ(emulator.Count(kOAuth), 2);
    EXPECT_EQ(shell.sign, sign(grant));
    EXPECT_EQ(shell.messages, QStringList({report(gateway), report(grant)}));

    // The same refusal after the next back-off: asked, not told again; the sign stays.
    Clock::AdvanceForTesting(121000);
    EXPECT_FALSE(RefreshAccessTokenIfDue(main, expiration));
    EXPECT_EQ(emulator.Count(kOAuth), 3);
    EXPECT_EQ(shell.messages.size(), 2);
    EXPECT_EQ(shell.sign, sign(grant));
    EXPECT_EQ(LogRows(QStringLiteral("Eroare")), QStringList({report(gateway), report(grant)}));

    // A refresh that works lifts the hold, and the sign goes with it.
    emulator.SetDefault("POST", kOAuth, kTokenPath, EmulatorReply::Json(TokenJson("NEW", "3600")));
    // 241 s passes the four-minute back-off; the success clears the sign.
    Clock::AdvanceForTesting(241000);
    EXPECT_TRUE(RefreshAccessTokenIfDue(main, expiration));
    EXPECT_EQ(shell.sign, QString());
    // The sign is set again when the same refusal repeats, even though no new box is shown.
    EXPECT_EQ(shell.signHistory, QStringList({sign(gateway), sign(grant), sign(grant), QString()}));
}

// A command the user starts (UserCommandMark) tries a held refresh once, at once, whatever the
// back-off; refused, its calls return the reason and where to act, which the command shows (the
// refresh shows no box of its own). Outside a command the hold keeps its back-off. New credentials drop the hold and
// its sign as soon as the settings are applied.
TEST_F(OAuth2Test, AUsersCommandTriesAHeldRefreshOnce)
{
    const QString expiration = QStringLiteral("30/01/2027 10:00:00");
    StoreClientAndToken(expiration);
    dm.AccessToken = QStringLiteral("OLD");
    emulator.SetDefault("POST", kOAuth, kTokenPath,
                        EfacturaService::TokenFaultReply(EfacturaService::TokenFault::InvalidGrant));
    ASSERT_FALSE(RefreshAccessTokenIfDue(main, expiration));
    ASSERT_EQ(shell.messages.size(), 1);
    const QString report = shell.messages.front();
    shell.messages.clear();

    AuthorityRequest status(CallLimit::kStatus);
    status.servicePath = QStringLiteral("/FCTEL/rest/stareMesaj?id_incarcare=5012345678");
    for (int command = 1; command <= 2; ++command) {
        SCOPED_TRACE(command);
        // Each loop pass is one command, and the mark's scope ends with the pass.
        const UserCommandMark mark(main.Authority());
        // One second is far inside the back-off, so only the command lets the refresh go out.
        Clock::AdvanceForTesting(1000);
        // The call returns the refusal text for the command to show, instead of reaching the API
        // host.
        EXPECT_EQ(AuthorityCall(main, status), report);
        EXPECT_EQ(emulator.Count(kOAuth), 1 + command);
        // Once per command.
        EXPECT_EQ(AuthorityCall(main, status), report);
        EXPECT_EQ(emulator.Count(kOAuth), 1 + command);
        EXPECT_EQ(CommandTokenRefusal(main), report);
    }
    // Once the command's mark is gone, no refusal is left to show.
    EXPECT_EQ(CommandTokenRefusal(main), QString());
    // Outside a command the back-off still holds: two seconds have passed and nothing is sent.
    EXPECT_FALSE(RefreshAccessTokenIfDue(main, expiration));
    EXPECT_EQ(emulator.Count(kOAuth), 3);
    EXPECT_EQ(emulator.Count(QString::fromLatin1(AuthorityEmulator::kApiHost)), 0);
    EXPECT_TRUE(shell.messages.isEmpty());
    // Only the first failure was logged; the command retries added no rows.
    EXPECT_EQ(LogRows(QStringLiteral("Eroare")).size(), 1);

    StoreOAuth2Client(dm, {QStringLiteral("id+2"), QStringLiteral("secret"), QStringLiteral("https://cb.maker.test/")});
    // Storing new client data does not clear the sign by itself; UpdateTokenRefreshSign brings it
    // in line and drops the hold.
    EXPECT_FALSE(shell.sign.isEmpty());
    UpdateTokenRefreshSign(main);
    EXPECT_EQ(shell.sign, QString());
    EXPECT_FALSE(main.Authority().refreshHold.has_value());
}

// "Autorizare" whose own token request gets no token says so in one box, however it fails, and
// stores nothing.
TEST_F(OAuth2Test, AFailedAutorizareShowsOneBox)
{
    using Fault = EfacturaService::TokenFault;
    const StallLimit limit(2);
    const struct
    {
        const char* name;
        std::optional<EmulatorReply> reply; // none: nobody listens
        QString box;
    } cases[] = {
        {"invalid grant", EfacturaService::TokenFaultReply(Fault::InvalidGrant),
         "HTTP/1.1 400 - invalid_grant: Refresh token-ul este invalid sau a expirat"},
        {"html 500", EfacturaService::TokenFaultReply(Fault::ServerError), "HTTP/1.1 500"},
        {"html 200", EfacturaService::TokenFaultReply(Fault::Html),
         "Eroare descarcare token:\r\nRaspunsul serverului ANAF nu contine access_token"},
        {"empty", EfacturaService::TokenFaultReply(Fault::Empty),
         "Eroare descarcare token:\r\nRaspuns gol de la serverul ANAF"},
        {"unreachable", std::nullopt, QString()},
    };
    const OAuth2Client client{QStringLiteral("CID"), QStringLiteral("SECRET"),
                              QStringLiteral("https://cb.maker.test/v1/callback/")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell.messages.clear();
        std::unique_ptr<EnvVar> closedHost;
        // Reply queues one answer per case; the unreachable case instead points the OAuth host at
        // the closed one for this pass.
        if (c.reply)
            emulator.Reply("POST", kOAuth, kTokenPath, *c.reply);
        else
            closedHost = std::make_unique<EnvVar>("TIVRA_OAUTH_HOST", AuthorityEmulator::kClosedHost);
        const auto token = AuthorizeOAuth2(main, client, [](const QString& start, const QString& prefix) {
            return prefix + QStringLiteral("?code=C1&state=") +
                   QUrlQuery(QUrl(start)).queryItemValue(QStringLiteral("state"));
        });
        EXPECT_FALSE(token);
        ASSERT_EQ(shell.messages.size(), 1);
        // For an unreachable host the box holds the transfer's own wording, so only its count is
        // checked.
        if (!c.box.isEmpty()) {
            EXPECT_EQ(shell.messages.front(), c.box);
        }
        EXPECT_EQ(LoadOAuth2Token(dm).accessToken, QString());
    }
}

TEST_F(OAuth2Test, AuthoriseTakesTheCodeAndStoresTheToken)
{
    emulator.Reply("POST", kOAuth, kTokenPath, EmulatorReply::Json(TokenJson("ACCESS-JWT", "3600")));
    const OAuth2Client client{QStringLiteral("CID"), QStringLiteral("SECRET"),
                              QStringLiteral("https://cb.maker.test/v1/callback/")};
    QString startSeen;
    QString prefixSeen;
    // Records what the login window was given: the start address and the prefix that marks the
    // callback.
    const auto token = AuthorizeOAuth2(main, client, [&](const QString& start, const QString& prefix) {
        startSeen = start;
        prefixSeen = prefix;
        return QStringLiteral("https://cb.maker.test/v1/callback/?code=CODE1&state=") +
               QUrlQuery(QUrl(start)).queryItemValue(QStringLiteral("state"));
    });
    ASSERT_TRUE(token);
    EXPECT_EQ(token->accessToken, "ACCESS-JWT");
    const QString state = QUrlQuery(QUrl(startSeen)).queryItemValue(QStringLiteral("state"));
    EXPECT_EQ(state.size(), 43);
    // The state is random, so the address is compared after its own state is read back and spliced
    // in.
    EXPECT_EQ(startSeen, "https://oauth.anaf.test/anaf-oauth2/v1/authorize?response_type=code&client_id=CID"
                         "&redirect_uri=https%3A%2F%2Fcb.maker.test%2Fv1%2Fcallback%2F&token_content_type=jwt"
                         "&state=" +
                             state);
    EXPECT_EQ(prefixSeen, client.callbackUrl);
    EXPECT_EQ(LoadOAuth2Client(dm).clientSecret, "SECRET");
    EXPECT_EQ(LoadOAuth2Token(dm).expiration, "29/01/2027 10:57:00");
    EXPECT_EQ(LoadOAuth2Token(dm).accessToken, "ACCESS-JWT");
    // The in-memory token follows only when the settings are applied.
    EXPECT_EQ(dm.AccessToken, QString());

    const auto journal = emulator.Journal();
    ASSERT_EQ(journal.size(), 1u);
    const auto fields = FormFields(journal.front().body);
    // The authorisation form differs from the refresh form in both its fields and their order.
    EXPECT_EQ(FieldNames(fields),
              QStringList({"grant_type", "code", "client_id", "client_secret", "redirect_uri", "token_content_type"}));
    // The code is the `code` parameter alone.
    EXPECT_EQ(FieldValue(fields, "code"), "CODE1");
    EXPECT_EQ(FieldValue(fields, "grant_type"), "authorization_code");
    EXPECT_EQ(FieldValue(fields, "redirect_uri"), client.callbackUrl);
    // Each status text is cleared after its step, hence the empty entries in between.
    EXPECT_EQ(shell.statusHistory, QStringList({"Transmit cerere pentru autorizare ...", "", "Astept Token ANAF", ""}));

    // Nothing secret reaches the log.
    const QString log = AllLogText();
    // The client secret, the code and both tokens must not appear in any log row.
    for (const char* secret : {"SECRET", "CODE1", "ACCESS-JWT", "R2"})
        EXPECT_FALSE(log.contains(QString::fromLatin1(secret))) << secret;
}

TEST_F(OAuth2Test, AuthoriseWithoutCodeShowsTheAuthoritysAnswer)
{
    StoreClientAndToken();
    // The callback carries an error and no code, so nothing is sent, and the box shows the address
    // the login ended on.
    const QString final = QStringLiteral("https://cb.maker.test/v1/callback/?error=access_denied");
    const auto token =
        AuthorizeOAuth2(main, LoadOAuth2Client(dm), [&](const QString&, const QString&) { return final; });
    EXPECT_FALSE(token);
    EXPECT_EQ(shell.messages, QStringList({"Mesaj raspuns server ANAF:\r\n" + final}));
    EXPECT_EQ(emulator.Count(kOAuth), 0);
    EXPECT_EQ(LoadOAuth2Token(dm).accessToken, "OLD");
}

// A return that is not the answer to this login requests no token and stores nothing: a forged
// or replayed one (the state missing or another), and one at an address that only starts like the
// callback. The message says why and never shows the code.
TEST_F(OAuth2Test, ForgedReturnsRequestNoToken)
{
    StoreClientAndToken();
    emulator.Reply("POST", kOAuth, kTokenPath, EmulatorReply::Json(TokenJson("STOLEN")));
    const QString callback = QStringLiteral("https://cb.maker.test/v1/callback/");
    const struct
    {
        const char* name;
        std::function<QString(const QString& state)> finalUrl;
        QString message;
    } cases[] = {
        {"no state", [&](const QString&) { return callback + "?code=FORGED1"; },
         "Autorizare refuzata: raspunsul nu corespunde cererii de autorizare (parametrul state lipseste sau difera)"},
        {"another login's state", [&](const QString&) { return callback + "?code=FORGED1&state=" + NewOAuth2State(); },
         "Autorizare refuzata: raspunsul nu corespunde cererii de autorizare (parametrul state lipseste sau difera)"},
        {"look-alike callback",
         [&](const QString& state) { return "https://cb.maker.test/v1/callback/.evil/?code=FORGED1&state=" + state; },
         "Autorizare refuzata: raspunsul nu a venit la adresa de callback " + callback},
        {"look-alike host",
         [&](const QString& state) { return "https://cb.maker.test.evil/v1/callback/?code=FORGED1&state=" + state; },
         "Autorizare refuzata: raspunsul nu a venit la adresa de callback " + callback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell.messages.clear();
        const auto token = AuthorizeOAuth2(main, LoadOAuth2Client(dm), [&](const QString& start, const QString&) {
            return c.finalUrl(QUrlQuery(QUrl(start)).queryItemValue(QStringLiteral("state")));
        });
        EXPECT_FALSE(token);
        EXPECT_EQ(shell.messages, QStringList{c.message});
    }
    // None of the four cases sent a token request, and the stored token stays.
    EXPECT_EQ(emulator.Count(kOAuth), 0);
    EXPECT_EQ(LoadOAuth2Token(dm).accessToken, "OLD");
    // The forged code never reaches the log.
    EXPECT_FALSE(AllLogText().contains(QStringLiteral("FORGED1")));
}

TEST_F(OAuth2Test, ManualRefreshWithReplyWithoutTokenChangesNothing)
{
    StoreClientAndToken();
    // A reply with an error and no access token gives no token and, in this call, shows no box.
    emulator.Reply("POST", kOAuth, kTokenPath, EmulatorReply::Json(R"({"error":"x"})"));
    EXPECT_FALSE(RefreshOAuth2Token(main, LoadOAuth2Client(dm), QStringLiteral("R1"), false));
    EXPECT_EQ(LoadOAuth2Token(dm).accessToken, "OLD");
    EXPECT_TRUE(shell.messages.isEmpty());
}

TEST_F(OAuth2Test, RevokeAsksThenEmptiesTheTokenWhateverTheAnswer)
{
    StoreClientAndToken();
    // Declining the question stops everything: nothing is sent and the token stays.
    shell.yesNoAnswers = {false};
    EXPECT_FALSE(RevokeOAuth2Token(main, LoadOAuth2Client(dm), QStringLiteral("OLD")));
    EXPECT_EQ(shell.questions,
              QStringList({"ATENTIE!|Atentie, acest lucru va dezativa tonkenul existent!\nDoriti sa continuati?"}));
    EXPECT_EQ(LoadOAuth2Token(dm).accessToken, "OLD");
    EXPECT_EQ(emulator.Count(kOAuth), 0);

    emulator.Reply("POST", kOAuth, kRevokePath, EmulatorReply::Bytes("", "text/plain"));
    shell.yesNoAnswers = {true};
    EXPECT_TRUE(RevokeOAuth2Token(main, LoadOAuth2Client(dm), QStringLiteral("OLD")));
    ASSERT_EQ(emulator.Count(kOAuth, kRevokePath), 1);
    const auto fields = FormFields(emulator.Journal().back().body);
    // The access token is sent under two names, access_token and token.
    EXPECT_EQ(FieldNames(fields), QStringList({"client_id", "client_secret", "access_token", "token"}));
    EXPECT_EQ(FieldValue(fields, "access_token"), "OLD");
    EXPECT_EQ(FieldValue(fields, "token"), "OLD");
    // Answered where the authority answers; nothing went anywhere else, nothing was shown.
    EXPECT_EQ(emulator.Count(kOAuth), 1);
    EXPECT_TRUE(shell.messages.isEmpty());
    const OAuth2Token stored = LoadOAuth2Token(dm);
    // All four stored token fields are emptied after an empty plain-text reply.
    EXPECT_TRUE(stored.accessToken.isEmpty() && stored.expiration.isEmpty() && stored.tokenType.isEmpty() &&
                stored.refreshToken.isEmpty());

    // With the host down the fields are emptied too, and the failure shown.
    StoreClientAndToken();
    shell.yesNoAnswers = {true};
    shell.messages.clear();
    {
        // Even with nobody listening, the revoke returns true and empties the fields; the failure
        // is shown in one box.
        EnvVar closedHost("TIVRA_OAUTH_HOST", AuthorityEmulator::kClosedHost);
        EXPECT_TRUE(RevokeOAuth2Token(main, LoadOAuth2Client(dm), QStringLiteral("OLD")));
    }
    EXPECT_EQ(LoadOAuth2Token(dm).accessToken, QString());
    EXPECT_EQ(shell.messages.size(), 1);
}
