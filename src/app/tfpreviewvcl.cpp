#include "app/tfpreviewvcl.h"

TfPreviewVCL::TfPreviewVCL(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fPreviewVCL"));
    setWindowTitle(QStringLiteral("Previzualizare"));
}
