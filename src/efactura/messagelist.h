#pragma once

#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>

struct MainContext;
class Tdm;

// The message list the authority keeps for every company (invoices received, invoices sent, also
// by other programs, and error answers), read over a time window and brought into `facturi`.

// The window of a run, as Unix time in milliseconds: start = now + 5 min - `days` x 24 h,
// end = now - 5 min.
struct MessageWindow
{
    QString start;
    QString end;
};
MessageWindow MessageListWindow(const QDateTime& now, int days);
// "eFzile" read as a whole number of days; 1 when it is not one. `defaultValue` is stored when the
// key is missing ("1" for the buttons, "60" for the synchronisation).
int MessageListDays(Tdm& dm, const QString& defaultValue);

// One message of a page; every member read as text ("" when missing; numbers written out exactly).
struct ListMessage
{
    QString dataCreare;
    QString cif;
    QString idSolicitare;
    QString detalii;
    QString tip;
    QString id;
};
// One page reply as read: a reply that is not a JSON object counts as an empty page (the fetch
// reports it).
struct MessagePage
{
    bool readable = false; // the reply is a JSON object
    QString eroare;
    bool hasMessages = false; // a "mesaje" array is present
    std::vector<ListMessage> messages;
    qint64 totalPages = -1; // "numar_total_pagini"; -1 when absent
};
MessagePage ParseMessagePage(const QByteArray& reply);

// What applying pages did.
struct MessagesApplied
{
    int added = 0;
    int updated = 0;
    bool receivedProcessed = false; // a "factura primita" message added or updated a row
};
// Applies fetched pages to the invoice rows, in order: a page's "eroare" is gathered into
// `result`; messages follow the rules of their type ("factura primita", "factura trimisa",
// "erori factura"). Rows are matched by upload index among the live rows, written at once and
// shown in the two lists (only the rows touched are read again). An error stops the processing.
MessagesApplied ApplyMessagePages(MainContext& main, const std::vector<MessagePage>& pages, QString& result);

// Fetches every page of one company's list over the window (all pages before any row is written)
// and applies them. "ok" or the errors gathered, one per line. The page replies and the result go
// to "listaMesajePaginatieFactura.tmp.log" in the temporary folder.
QString FetchMessageList(MainContext& main, const QString& start, const QString& end, const QString& taxCode);

// The company loop of the synchronisation ("eFzile" days, 60 by default); shows nothing.
void CheckNewMessages(MainContext& main);
// "Actualizare" under either invoice list ("eFzile" days, 1 by default); the failures of the
// companies are shown together.
void MessageListCommand(MainContext& main);
