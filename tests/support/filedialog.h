#pragma once

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

// Answers an open file dialog with a path as a user would: go to its folder, type its name,
// accept. selectFile() alone is not enough: the dialog lists folders in the background and keeps
// the selection it opened with, which outranks a typed name when it is accepted.
inline void AnswerFileDialog(QFileDialog& dialog, const QString& path)
{
    const QFileInfo info(path);
    const bool folder = dialog.fileMode() == QFileDialog::Directory;
    dialog.setDirectory(folder ? QDir(path) : info.absoluteDir());
    for (auto* view : dialog.findChildren<QAbstractItemView*>())
        view->clearSelection();
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(folder ? QString() : info.fileName());
    static_cast<QDialog&>(dialog).accept();
}
