#include "authoritycall.h"

#include <QSaveFile>
#include <QUrl>

#include "anaf/authoritysession.h"
#include "anaf/httperror.h"
#include "anaf/maincontext.h"
#include "anaf/oauth2.h"
#include "anaf/tokenaccess.h"
#include "common/define.h"
#include "common/durablefile.h"
#include "common/deployment.h"
#include "storage/companyfolders.h"
#include "storage/config.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

bool DefaultRefresh(MainContext& main, const QString& expiration)
{
    return RefreshAccessTokenIfDue(main, expiration);
}

} // namespace

QString AuthorityApiHost()
{
    return ReadDeployment(DeploymentKeys::ApiHost);
}

QString AuthorityWsHost()
{
    return ReadDeployment(DeploymentKeys::WsHost);
}

QString AuthorityCall(MainContext& main, const AuthorityRequest& request, AuthorityReply* reply,
                      const AuthorityCallOptions& options)
{
    AuthorityReply local;
    AuthorityReply& out = reply ? *reply : local;
    out = AuthorityReply();
    if (main.Authority().callRunning)
        return kAuthorityCallRunningText;
    AuthorityCallMark mark(main.Authority());
    Tdm& dm = main.Dm();
    ResultText result;

    // The credentials are chosen once, from the access token at the start of the call.
    const bool certificateMode = !request.withoutCredentials && dm.AccessToken.trimmed().isEmpty();
    const bool bearerMode = !request.withoutCredentials && !certificateMode;
    CertStorage* storage = &main.Authority().certStorage;
    TokenRow token;
    QString host;
    try {
        if (certificateMode) {
            if (!HasTokenRows(dm))
                return kNoTokenAddedText;
            token = SelectedTokenRow(dm);
            if (!token.found)
                return kNoTokenSelectedText;
            result = ResultText(OpenTokenCertificate(main, token.library));
            if (!storage || !storage->Opened() || storage->Tag < 0)
                return result;
            host = AuthorityWsHost();
        } else if (bearerMode) {
            host = AuthorityApiHost();
        } else {
            host = AuthorityWsHost();
        }
    } catch (const std::exception& error) {
        result.Add(QString::fromUtf8(error.what()));
        return result;
    }

    const QString environment = request.environment.isEmpty() ? dm.Environment : request.environment;
    const QString base = QStringLiteral("https://") + host + QStringLiteral(":443/") + environment;

    HttpClient client;
    const auto mayLog = [&request](ExchangeFailure failure) { return !request.mayLog || request.mayLog(failure); };
    client.onError = [&](int code, const QString& text) {
        if (mayLog(ExchangeFailure::NoReply))
            LogAuthorityHttpError(dm, code, text);
    };
    try {
        HttpRequest prototype(request.limits);
        if (certificateMode) {
            prototype.clientCert = storage->Certificate(storage->Tag);
            prototype.clientKey = storage->PrivateKey(storage->Tag);
            prototype.capTls12 = ReadDeployment(DeploymentKeys::CapTls12);
        } else if (bearerMode) {
            const QString expiration = GetSecureConfigValue(dm, OAuth2Keys::Expiration, QString());
            const std::function<bool(MainContext&, const QString&)> refresh =
                options.refreshIfDue ? options.refreshIfDue : DefaultRefresh;
            if (!refresh(main, expiration))
                return TokenRefreshRefusalText(main);
            // A refresh made just now stored a newer token: send that one, not the one about to expire.
            const QString stored = GetSecureConfigValue(dm, OAuth2Keys::AccessToken, QString());
            if (!stored.trimmed().isEmpty() && stored != dm.AccessToken)
                dm.AccessToken = stored;
            QString type = GetSecureConfigValue(dm, OAuth2Keys::TokenType, QString());
            if (type.trimmed().isEmpty())
                type = QStringLiteral("Bearer");
            prototype.headers.emplace_back("Authorization", (type + QLatin1Char(' ') + dm.AccessToken).toUtf8());
        }
        // Without a type of its own a POST would carry curl's form type: send none instead.
        prototype.headers.emplace_back("Content-Type", request.contentType);

        const auto send = [&](HttpRequest http) {
            out.sent = true;
            const HttpResult answer = client.Perform(http);
            out.transportOk = answer.transportOk;
            out.httpStatus = answer.httpStatus;
            if (!answer.transportOk) {
                result.Add(answer.errorText);
            } else if (answer.httpStatus < 200 || answer.httpStatus >= 300) {
                // A refusal is never success, whatever its body says (a maintenance page, a text);
                // the body still reaches the operation through the reply.
                const QString description = QStringLiteral("HTTP %1").arg(answer.httpStatus);
                if (mayLog(ExchangeFailure::ErrorStatus))
                    LogAuthorityHttpError(dm, int(answer.httpStatus), description);
                result.Add(description);
            }
            return answer;
        };

        if (!request.progressText.isEmpty())
            ShowStatus(dm, request.progressText);
        if (request.pages) {
            request.pages([&](const QString& servicePath) {
                HttpRequest http = prototype;
                http.url = base + servicePath;
                const HttpResult answer = send(http);
                out.body = answer.body;
                return answer;
            });
        } else {
            HttpRequest http = prototype;
            http.url = base + request.servicePath;
            switch (request.kind) {
            case AuthorityRequest::Kind::Get:
                break;
            case AuthorityRequest::Kind::GetFile:
                http.replyFile = request.file;
                break;
            case AuthorityRequest::Kind::PostFile:
                http.method = "POST";
                http.bodyFile = request.file;
                break;
            }
            out.body = send(http).body;
        }
    } catch (const std::exception& error) {
        result.Add(QString::fromUtf8(error.what()));
    } catch (...) {
        result.Add(QStringLiteral("Eroare neprevazuta"));
    }

    if (certificateMode && token.auth == 1 && storage->Opened()) {
        CloseCertStorage(main);
        storage->Tag = -1;
    }
    return result;
}

bool OpenTokenForBatch(MainContext& main)
{
    Tdm& dm = main.Dm();
    if (!dm.AccessToken.trimmed().isEmpty())
        return true;
    try {
        if (!HasTokenRows(dm))
            return false;
        const TokenRow token = SelectedTokenRow(dm);
        return token.found && ResultText::IsOk(OpenTokenCertificate(main, token.library));
    } catch (const std::exception&) {
        return false;
    }
}

QString AuthorityQueryValue(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString AuthorityTimeText(const QString& stamp)
{
    auto part = [&](int from, int length) {
        bool ok = false;
        const int value = stamp.mid(from, length).toInt(&ok);
        return ok ? value : 0;
    };
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:00", part(0, 4), part(4, 2), part(6, 2), part(8, 2),
                             part(10, 2));
}

bool IsAuthorityId(const QString& id)
{
    if (id.isEmpty())
        return false;
    for (const QChar c : id) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QString AuthorityReplyFilePath(Tdm& dm, bool efactura, const QString& taxCode, const QString& namePart,
                               const QDateTime& when)
{
    QString folder = CompanyFolder(dm, efactura, QStringLiteral("Raspuns"), taxCode);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    QString stamp;
    for (const char* part : {"yyyy", "MM", "dd", "HH", "mm", "ss"})
        stamp += SqlSafeText(when.toString(QString::fromLatin1(part)));
    return folder + namePart + QLatin1Char('_') + stamp + (efactura ? QStringLiteral(".xml") : QStringLiteral(".json"));
}

bool SaveAuthorityReplyFile(const QString& path, const QByteArray& bytes, QString& result)
{
    QSaveFile file(path);
    QString reason;
    if (!file.open(QIODevice::WriteOnly))
        reason = file.errorString();
    else if (WriteAllBytes(file, bytes, &reason) && CommitSaveFile(file, &reason))
        return true;
    GatherError(result, QStringLiteral("Eroare salvare fisier raspuns :") + reason);
    return false;
}
