#pragma once

#include <QDialog>

#include "documents/reportprint.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

// The print set-up dialog of the report preview: printer, copies, collation, pages, odd or even
// pages, order and duplex. The preview keeps one for its lifetime.
class PrintSetupDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PrintSetupDialog)
public:
    explicit PrintSetupDialog(QWidget* parent = nullptr);

    // Shows the settings; on OK they are written back by Store.
    void Load(const PrintSettings& settings);
    void Store(PrintSettings& settings) const;

    QComboBox* PrintersCB = nullptr;
    QSpinBox* CopiesE = nullptr;
    QCheckBox* CollateCB = nullptr;
    QRadioButton* AllRB = nullptr;
    QRadioButton* CurPageRB = nullptr; // hidden by the preview
    QRadioButton* PageNumbersRB = nullptr;
    QLineEdit* PageNumbersE = nullptr;
    QComboBox* PrintPagesCB = nullptr; // all, odd, even
    QCheckBox* ReverseCB = nullptr;
    QComboBox* DuplexCB = nullptr;
    QCheckBox* FileCB = nullptr; // hidden by the preview
};
