#pragma once

#include <functional>

#include <QString>

struct MainContext;
class Dataset;

// "Detalii" under the sent list (Button15) and the received list (Button9): the selected invoice
// gets its XML from the authority when none is stored, its summary completed from that XML, and
// is then shown the way the user picks: as XML, as PDF, as the authority's answer, or as PDF
// carrying its upload and download indexes. Viewing a received invoice advances its status (3
// once its XML was seen, 6 once its PDF was made beside it).

// The windows the command shows (the real ones in the application, stand-ins in tests).
struct InvoiceViewers
{
    // The view picker: 0 XML, 1 PDF, 2 the authority's answer, 3 PDF with the indexes; -1 cancelled.
    std::function<int()> pickView;
    // Shows a file (XML or text) modally.
    std::function<void(const QString& path)> showFile;
};

// The view choices of the picker.
namespace InvoiceView {
constexpr int Xml = 0;
constexpr int Pdf = 1;
constexpr int Answer = 2;
constexpr int PdfWithIndexes = 3;
} // namespace InvoiceView

// Does nothing while the system is busy (the click is not remembered); holds the busy state from
// start to end otherwise. `list` is qFacturi or qFactPrimite; the command works on its current row.
void InvoiceDetailsCommand(MainContext& main, Dataset& list, const InvoiceViewers& viewers);
