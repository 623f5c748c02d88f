/*
 * Lays out the print options in three groups (printer, pages, copies) above OK and Cancel, and
 * maps a PrintSettings to and from those widgets. The caller runs Load before showing the dialog
 * and Store after it is accepted. Store reads back only what Load or the user set. The order of
 * items in the combo boxes is what links the two: the duplex list's indices 0 to 3 stand for None,
 * Auto, Long side and Short side, and the odd/even list's index is cast directly to and from
 * PrintSettings::Which.
 */
#include "app/printsetupdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

PrintSetupDialog::PrintSetupDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TfrxPrintDialog"));
    setWindowTitle(QStringLiteral("Setari imprimanta"));
    auto* layout = new QVBoxLayout(this);

    auto* printerBox = new QGroupBox(QStringLiteral("Imprimanta"));
    auto* printerForm = new QFormLayout(printerBox);
    PrintersCB = new QComboBox;
    PrintersCB->setObjectName(QStringLiteral("PrintersCB"));
    PrintersCB->setEditable(false);
    // The printer list is filled once, here, so a printer installed after the dialog is built is
    // not offered.
    PrintersCB->addItems(QPrinterInfo::availablePrinterNames());
    printerForm->addRow(QStringLiteral("Nume"), PrintersCB);
    FileCB = new QCheckBox(QStringLiteral("Tiparire in fisier"));
    FileCB->setObjectName(QStringLiteral("FileCB"));
    printerForm->addRow(FileCB);
    DuplexCB = new QComboBox;
    DuplexCB->setObjectName(QStringLiteral("DuplexCB"));
    // This order must stay in step with the index mapping in Load and Store.
    DuplexCB->addItems({QStringLiteral("Fara"), QStringLiteral("Automat"), QStringLiteral("Latura lunga"),
                        QStringLiteral("Latura scurta")});
    printerForm->addRow(QStringLiteral("Fata-verso"), DuplexCB);
    layout->addWidget(printerBox);

    auto* pagesBox = new QGroupBox(QStringLiteral("Pagini"));
    auto* pagesLayout = new QVBoxLayout(pagesBox);
    AllRB = new QRadioButton(QStringLiteral("Toate"));
    AllRB->setObjectName(QStringLiteral("AllRB"));
    CurPageRB = new QRadioButton(QStringLiteral("Pagina curenta"));
    CurPageRB->setObjectName(QStringLiteral("CurPageRB"));
    PageNumbersRB = new QRadioButton(QStringLiteral("Paginile:"));
    PageNumbersRB->setObjectName(QStringLiteral("PageNumbersRB"));
    PageNumbersE = new QLineEdit;
    PageNumbersE->setObjectName(QStringLiteral("PageNumbersE"));
    PageNumbersE->setPlaceholderText(QStringLiteral("1,3,5-12"));
    auto* numbers = new QHBoxLayout;
    numbers->addWidget(PageNumbersRB);
    numbers->addWidget(PageNumbersE, 1);
    pagesLayout->addWidget(AllRB);
    pagesLayout->addWidget(CurPageRB);
    pagesLayout->addLayout(numbers);
    PrintPagesCB = new QComboBox;
    PrintPagesCB->setObjectName(QStringLiteral("PrintPagesCB"));
    // Load and Store cast this index directly to and from PrintSettings::Which, so the items must
    // follow that enum's order.
    PrintPagesCB->addItems(
        {QStringLiteral("Toate paginile"), QStringLiteral("Paginile impare"), QStringLiteral("Paginile pare")});
    pagesLayout->addWidget(PrintPagesCB);
    ReverseCB = new QCheckBox(QStringLiteral("In ordine inversa"));
    ReverseCB->setObjectName(QStringLiteral("ReverseCB"));
    pagesLayout->addWidget(ReverseCB);
    layout->addWidget(pagesBox);
    // textEdited fires only on user typing, not on setText, so Load's choice of range is not
    // overridden when it fills the field.
    connect(PageNumbersE, &QLineEdit::textEdited, this, [this]() { PageNumbersRB->setChecked(true); });

    auto* copiesBox = new QGroupBox(QStringLiteral("Copii"));
    auto* copiesForm = new QFormLayout(copiesBox);
    CopiesE = new QSpinBox;
    CopiesE->setObjectName(QStringLiteral("CopiesE"));
    // Load's setValue is clamped to this range. For example, settings with 0 copies show 1, and
    // Store then writes back 1.
    CopiesE->setRange(1, 999);
    copiesForm->addRow(QStringLiteral("Numar de copii"), CopiesE);
    CollateCB = new QCheckBox(QStringLiteral("Colationare"));
    CollateCB->setObjectName(QStringLiteral("CollateCB"));
    copiesForm->addRow(CollateCB);
    layout->addWidget(copiesBox);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void PrintSetupDialog::Load(const PrintSettings& s)
{
    // findText gives -1 for a printer that is not listed. The combo then keeps its current entry,
    // and Store writes that entry's name back in place of the stored one.
    const int at = PrintersCB->findText(s.printerName);
    if (at >= 0)
        PrintersCB->setCurrentIndex(at);
    CopiesE->setValue(s.copies);
    CollateCB->setChecked(s.collate);
    // The three buttons share a parent, so Qt's auto-exclusivity leaves at most one of them
    // checked.
    AllRB->setChecked(s.range == PrintSettings::Range::All);
    CurPageRB->setChecked(s.range == PrintSettings::Range::Current);
    PageNumbersRB->setChecked(s.range == PrintSettings::Range::Pages);
    PageNumbersE->setText(s.pages);
    PrintPagesCB->setCurrentIndex(int(s.which));
    ReverseCB->setChecked(s.reverse);
    // Any duplex mode other than the first three shows as Short side.
    DuplexCB->setCurrentIndex(s.duplex == QPrinter::DuplexNone       ? 0
                              : s.duplex == QPrinter::DuplexAuto     ? 1
                              : s.duplex == QPrinter::DuplexLongSide ? 2
                                                                     : 3);
}

void PrintSetupDialog::Store(PrintSettings& s) const
{
    s.printerName = PrintersCB->currentText();
    s.copies = CopiesE->value();
    s.collate = CollateCB->isChecked();
    // Pages wins over Current page. If no button is checked, the range falls back to All.
    s.range = PageNumbersRB->isChecked() ? PrintSettings::Range::Pages
              : CurPageRB->isChecked()   ? PrintSettings::Range::Current
                                         : PrintSettings::Range::All;
    // The page text is kept even when the range is not Pages, so a later Load shows it again.
    s.pages = PageNumbersE->text();
    s.which = PrintSettings::Which(PrintPagesCB->currentIndex());
    s.reverse = ReverseCB->isChecked();
    static const QPrinter::DuplexMode modes[] = {QPrinter::DuplexNone, QPrinter::DuplexAuto, QPrinter::DuplexLongSide,
                                                 QPrinter::DuplexShortSide};
    // The clamp turns an index of -1 (no selection) into 0, which maps to DuplexNone.
    s.duplex = modes[std::clamp(DuplexCB->currentIndex(), 0, 3)];
}
