#include "efactura/upload.h"

#include "common/maincontext.h"

QString UploadPendingInvoices(MainContext& main)
{
    Q_UNUSED(main);
    return QStringLiteral("Nicio factura incarcata: incarcarea nu este disponibila in aceasta versiune.");
}
