#pragma once

#include <QString>

struct MainContext;
class Dataset;

// Invoices as PDF: one shown in the viewer program, or every stored invoice of a list converted.

// The viewer program "PreviewPDF": the one in the application folder, else the one built beside
// the executable; "" when there is none.
QString PreviewPdfProgram(const QString& appFolder);

// Makes a PDF of the invoice (the offline converter, then the authority's service) and shows it
// in PreviewPDF, waiting while the window keeps handling its events until the viewer is closed.
// A PDF that this call made is removed afterwards unless it lies in the received invoices' folder;
// one that was there before is left alone. No PDF: "Eroare creare PDF" is shown and logged.
// Without the viewer the PDF is only made. Always "ok".
QString ShowInvoicePdf(MainContext& main, const QString& xmlPath);

// "Transforma toate in PDF" under the sent list (qFacturi) or the received list (qFactPrimite):
// every stored invoice without a PDF beside its file gets one, first by one offline run per
// folder, then one by one through the authority's service; a received invoice with its PDF moves
// to status 6. Does nothing while the system is busy.
void ConvertAllToPdf(MainContext& main, Dataset& list);
