#include "etransport/transportcall.h"

#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>

#include "common/clock.h"
#include "common/maincontext.h"
#include "storage/dataset.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {
const QString kOk = QStringLiteral("ok");

std::optional<int> IntegerMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (d != std::trunc(d) || std::fabs(d) > 2147483647.0)
        return std::nullopt;
    return int(d);
}
} // namespace

QString TransportReply::Text(const QString& key, const QString& defaultValue) const
{
    const QJsonValue value = body.value(key);
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    return defaultValue;
}

QString RunTransportRequest(MainContext& main, const TransportRequest& request, TransportReply& reply)
{
    Tdm& dm = main.Dm();
    reply = TransportReply();
    const QDateTime before = Clock::Now();
    AuthorityReply answer;
    QString result = AuthorityCall(main, request.call, &answer);

    if (answer.sent) {
        reply.sent = true;
        // The body as the file's only line; a failed request leaves the line empty.
        const QDateTime when = request.stampBefore ? before : Clock::Now();
        reply.replyFile = AuthorityReplyFilePath(dm, false, request.taxCode, request.replyNamePart, when);
        QString saveResult = kOk;
        if (!SaveAuthorityReplyFile(reply.replyFile, answer.body + "\r\n", saveResult)) {
            WriteLog(dm, LogCategory::ErrorUnlisted, saveResult);
            GatherError(result, saveResult);
        }

        if (answer.transportOk) {
            const QJsonDocument document = QJsonDocument::fromJson(answer.body);
            if (document.isObject()) {
                reply.body = document.object();
                reply.code = IntegerMember(reply.body, QStringLiteral("ExecutionStatus"));
                if (!reply.code)
                    reply.code = IntegerMember(reply.body, QStringLiteral("status"));
                for (const QJsonValue error : reply.body.value(QStringLiteral("Errors")).toArray()) {
                    const QJsonValue message = error.toObject().value(QStringLiteral("errorMessage"));
                    if (!message.isUndefined())
                        reply.errors << message.toVariant().toString();
                }
            }
        }
        if (!reply.code || (*reply.code != 0 && *reply.code != 1 && *reply.code != 404)) {
            GatherError(result, QStringLiteral("Eroare: raspuns"));
        } else if (*reply.code == 1) {
            for (const QString& message : reply.errors)
                GatherError(result, QStringLiteral("Eroare:") + message);
        } else if (*reply.code == 404) {
            GatherError(result, QStringLiteral("Eroare: ") + reply.Text(QStringLiteral("error")));
        }
    }
    ShowStatus(dm, QString());
    return result;
}

QString TransportReplyTime(const QString& dateResponse)
{
    auto part = [&](int from, int length) {
        bool ok = false;
        const int value = dateResponse.mid(from, length).toInt(&ok);
        return ok ? value : 0;
    };
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", part(0, 4), part(4, 2), part(6, 2), part(8, 2),
                             part(10, 2), 0);
}

QString NumberText(const QVariant& value)
{
    if (value.typeId() == QMetaType::Double) {
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return QString::number(qint64(d));
    }
    return value.toString();
}

bool WriteDeclarationRow(Dataset& list, qint64 id, const QList<QPair<QString, QVariant>>& values)
{
    if (!list.LocateId(id))
        return false;
    list.Edit();
    try {
        for (const auto& [field, value] : values)
            list.SetField(field, value);
        list.Post();
    } catch (...) {
        list.Cancel();
        throw;
    }
    return true;
}
