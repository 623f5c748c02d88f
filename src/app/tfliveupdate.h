#pragma once

#include <QDialog>

// The update window. It shows what a newer version brings and downloads its installer; until
// the update subsystem fills it in, it is created at start like every window and never shown.
class TfLiveUpdate : public QDialog
{
    Q_OBJECT
public:
    explicit TfLiveUpdate(QWidget* parent = nullptr);
};
