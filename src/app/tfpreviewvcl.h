#pragma once

#include <QDialog>

// The report preview window over the invoice lists. Created at start and kept until the process
// ends; the reports come with the documents subsystem.
class TfPreviewVCL : public QDialog
{
    Q_OBJECT
public:
    explicit TfPreviewVCL(QWidget* parent = nullptr);
};
