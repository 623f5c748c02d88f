#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include "common/xmlns.h"

class Tdm;

// The summary of one invoice file, as the importers write it into `facturi`. The e-Transport
// declaration parser fills the same record with its own fields.
struct _ret_fact
{
    bool ok = false;
    qint32 tip = 0;
    qint64 cif = 0;   // supplier tax code (digits only)
    qint64 cifcl = 0; // customer tax code (digits only)
    QString data_f;   // IssueDate as written
    QString numar_f;  // ID as written
    QString versiune;
    QString uit;
    QString cod; // InvoiceTypeCode, else CreditNoteTypeCode
    QString nume_client;
    QString nume_furnizor;
    QString moneda;
    double total0 = 0;  // net at rate 0 and of subtotals without a rate
    double vftva19 = 0; // net at every rate other than 0, 5 and 9
    double vtva19 = 0;
    double vftva9 = 0;
    double vtva9 = 0;
    double vftva5 = 0;
    double vtva5 = 0;
};

// kXmlFileErrorText (common/xmlns.h) starts every file-level error of ParseInvoiceXml.

// Reads the summary of a UBL Invoice or CreditNote file. Clears dm.LastError, appends the
// structure errors to it, replaces it with "Eroare fisier xml!\n" + reason on a file error and
// logs every failed lookup under "Eroare " (the rows of one parse in one transaction). ok is
// true when LastError ends up blank. A missing file gives a zeroed record with ok false and
// LastError empty. Never raises. With `logRows`, the log texts are added there instead, for a
// caller that writes them with its own rows (WriteLogRows) and so pays no commit of their own.
// With `read`, the file's bytes as read (the one read the summary comes from; empty when the file
// could not be read), for an importer that stores what it listed.
_ret_fact ParseInvoiceXml(Tdm& dm, const QString& path, QStringList* logRows = nullptr, QByteArray* read = nullptr);
// The same over bytes already read (the parser's size limit still holds).
_ret_fact ParseInvoiceBytes(Tdm& dm, QByteArray bytes, QStringList* logRows = nullptr);

// A tax code as written (e.g. "RO12345678") as a number: the digits of the text, negative when
// its first character is "-"; 0 for a text without digits and for one too long for 64 bits.
qint64 DigitsToNumber(const QString& text);
// The same over UTF-8 text.
qint64 DigitsToNumber(QByteArrayView utf8);
