#include "etransport/status.h"

#include "anaf/authoritycall.h"
#include "common/resulttext.h"
#include "common/clock.h"
#include "common/maincontext.h"
#include "efactura/status.h"
#include "etransport/transportcall.h"
#include "storage/dataset.h"
#include "storage/log.h"
#include "storage/tdm.h"

QString CheckDeclarationStatus(MainContext& main, const QString& index, Dataset& list)
{
    if (index.trimmed().isEmpty())
        return ResultText::kOk;
    // The index becomes part of the address and of a file name: digits only.
    if (!IsAuthorityId(index))
        return QStringLiteral("Index de incarcare invalid: ") + index;
    if (list.Eof() || list.RecordCount() == 0)
        return QStringLiteral("fara inregistrare!");
    Tdm& dm = main.Dm();
    const qint64 id = list.AsInt(QStringLiteral("id"));
    const QVariant counter = list.Field(QStringLiteral("status_checks"));

    TransportRequest request;
    request.call.servicePath = QStringLiteral("/ETRANSPORT/ws/v1/stareMesaj/") + index;
    request.call.progressText = QStringLiteral("Descarc stare aviz cu idincarcare=") + index;
    request.taxCode = NumberText(list.Field(QStringLiteral("cif")));
    request.replyNamePart = QStringLiteral("Stare_mesaj_") + index;
    request.stampBefore = true;
    ShowStatus(dm, QStringLiteral("Verifica status eTransport"));
    TransportReply reply;
    const QString result = RunTransportRequest(main, request, reply);
    if (!reply.code)
        return result;

    const qint64 next = NextStatusCheckCounter(counter, Clock::Today());
    const QString checks = QStringLiteral("status_checks");
    if (*reply.code == 0) {
        const QString stare = reply.Text(QStringLiteral("stare"), QStringLiteral("0"));
        const QString trace = reply.Text(QStringLiteral("trace_id"));
        int status = 0;
        if (stare.toLower() == QLatin1String("ok"))
            status = 3;
        else if (stare.trimmed().toLower() == QLatin1String("in prelucrare"))
            status = 5;
        else if (!reply.Text(QStringLiteral("stare")).trimmed().isEmpty())
            status = 4; // any other state is a refusal, as for invoices
        if (status != 0) {
            WriteDeclarationRow(list, id,
                                {{QStringLiteral("detalii"), trace},
                                 {QStringLiteral("stare"), stare},
                                 {QStringLiteral("status"), status},
                                 {checks, next}});
        } else {
            // An answer without a state still counts, so the automatic pass does not ask without end.
            WriteDeclarationRow(list, id, {{checks, next}});
        }
    } else if (*reply.code == 1 || *reply.code == 404) {
        const QString text = *reply.code == 1 ? (reply.errors.isEmpty() ? QString() : reply.errors.last())
                                              : reply.Text(QStringLiteral("error"));
        WriteDeclarationRow(list, id,
                            {{QStringLiteral("detalii"), text},
                             {QStringLiteral("stare"), text},
                             {QStringLiteral("status"), 4},
                             {checks, next}});
    }
    return result;
}
