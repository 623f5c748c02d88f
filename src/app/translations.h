#pragma once

#include <QLocale>

class QCoreApplication;
class QTranslator;

// Qt's own texts (the buttons of message boxes, the file dialogs, the edit menus) in the user's
// language: Qt's translations for that language when the system has them (Debian's
// qt6-translations-l10n). Qt has none for Romanian: there a small translation of our own covers
// the standard dialogs this program opens. Returns the installed translation (owned by `app`), or
// nullptr when there is none for that language.
QTranslator* InstallQtTranslations(QCoreApplication& app, const QLocale& locale = QLocale::system());
