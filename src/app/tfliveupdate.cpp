#include "app/tfliveupdate.h"

TfLiveUpdate::TfLiveUpdate(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fLiveUpdate"));
    setWindowTitle(QStringLiteral("Actualizare"));
}
