#pragma once

#include <QDate>
#include <QString>
#include <QVariant>

struct MainContext;

// Status polling of uploaded invoices and declarations, and the daily check limit.

// The daily check counter `status_checks` holds D * 100 + n: D the local date of the last counted
// check as YYYYMMDD, n the count of checks (carried over from day to day, wrapping at 100).
// Kept in 64 bits: 2024010520 does not fit 32.
qint64 StatusCheckCounter(const QVariant& stored); // NULL reads 0, a real is cut to a whole number
// Today's limit: T * 100 + 20.
qint64 StatusCheckLimit(const QDate& today);
// A check may run while the stored value is below today's limit.
bool StatusCheckAllowed(const QVariant& stored, const QDate& today);
// The value a counted check stores: T * 100 + (v mod 100) + 1.
qint64 NextStatusCheckCounter(const QVariant& stored, const QDate& today);

// One status request for the current row of the sent list (taken when the call starts and written
// by its id): "ok" -> 3 with the download id, "in prelucrare" -> 5, any other state -> 4, an
// `Errors` answer -> 4 with its text, unless it is about the caller (the daily limit, no rights):
// then the row keeps waiting with that text. Every exchange that got an HTTP reply advances the
// row's counter; a failed one (no reply, an error status, a reply that cannot be read) holds the
// row back from the automatic pass (StatusPacing). The reply is kept as
// "Stare_mesaj_<index>_<yyyyMMddhhmmss>.xml" in the company's "Raspuns" folder. A failure text
// goes into the row's `stare`. Callers test the daily limit first.
QString CheckInvoiceStatus(MainContext& main, const QString& uploadIndex, const QString& taxCode);

// The status pass: sent invoices, then the four declaration kinds, every row with an upload
// index, status 2 or 5, checks left today and not held back (StatusPacing); stops before the next
// row while a local request is pending. Shows nothing. Re-arms the status timer once it got past
// its count and the token. While a failed token refresh holds (TokenRefreshHeld) it sends nothing
// and only re-arms the timer.
void CheckPendingStatuses(MainContext& main);

// "Verifica status": the selected sent invoice in status 2, 4 or 5 with checks left today; a
// failure is shown.
void CheckStatusCommand(MainContext& main);

// A tick of the status timer: unless the application ends or the system is busy, the timer stops
// and the status pass runs (it re-arms the timer itself).
void StatusTimerTick(MainContext& main);
