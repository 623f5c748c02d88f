#pragma once

#include <QString>

struct MainContext;

// The upload pass over the sent invoices with status 1. Not built yet: uploads nothing and says
// so in its result.
QString UploadPendingInvoices(MainContext& main);
