/*
 * Installs a translator for Qt's own widget and dialog texts. It first tries Qt's qtbase catalogue
 * for the locale from the library's translations path, and only when that fails for a Romanian
 * locale does it fall back to the built-in table below. That table is copied once into a hash
 * keyed by context and source text, and every lookup Qt makes is answered from the hash. Whichever
 * translator is installed is parented to the application object, so the caller never deletes it.
 */
#include "app/translations.h"

#include <QCoreApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QTranslator>

namespace {
// One entry. The source must match Qt's text exactly, including mnemonic ampersands, "..." and %1
// placeholders, or the lookup misses and Qt shows its English text.
struct Text
{
    const char* context;
    const char* source;
    const char* romanian;
};

// Without diacritics, as every text of the program.
const Text kRomanian[] = {
    {"QPlatformTheme", "OK", "OK"},
    {"QPlatformTheme", "Save", "Salveaza"},
    {"QPlatformTheme", "Save All", "Salveaza tot"},
    {"QPlatformTheme", "Open", "Deschide"},
    {"QPlatformTheme", "&Yes", "&Da"},
    {"QPlatformTheme", "Yes to &All", "Da la &toate"},
    {"QPlatformTheme", "&No", "&Nu"},
    {"QPlatformTheme", "N&o to All", "N&u la toate"},
    {"QPlatformTheme", "Abort", "Abandoneaza"},
    {"QPlatformTheme", "Retry", "Reincearca"},
    {"QPlatformTheme", "Ignore", "Ignora"},
    {"QPlatformTheme", "Close", "Inchide"},
    {"QPlatformTheme", "Cancel", "Renunta"},
    {"QPlatformTheme", "Discard", "Nu salva"},
    {"QPlatformTheme", "Help", "Ajutor"},
    {"QPlatformTheme", "Apply", "Aplica"},
    {"QPlatformTheme", "Reset", "Reseteaza"},
    {"QPlatformTheme", "Restore Defaults", "Valori implicite"},
    {"QFileDialog", "Look in:", "Cauta in:"},
    {"QFileDialog", "File &name:", "&Nume fisier:"},
    {"QFileDialog", "Files of type:", "Fisiere de tipul:"},
    {"QFileDialog", "&Open", "&Deschide"},
    {"QFileDialog", "&Save", "&Salveaza"},
    {"QFileDialog", "&Choose", "&Alege"},
    {"QFileDialog", "&Rename", "&Redenumeste"},
    {"QFileDialog", "&Delete", "&Sterge"},
    {"QFileDialog", "Show &hidden files", "Arata fisierele &ascunse"},
    {"QFileDialog", "&New Folder", "Folder &nou"},
    {"QFileDialog", "New Folder", "Folder nou"},
    {"QFileDialog", "Directory:", "Folder:"},
    {"QFileDialog", "Back", "Inapoi"},
    {"QFileDialog", "Go back", "Inapoi"},
    {"QFileDialog", "Forward", "Inainte"},
    {"QFileDialog", "Go forward", "Inainte"},
    {"QFileDialog", "Parent Directory", "Folderul parinte"},
    {"QFileDialog", "Go to the parent directory", "Mergi la folderul parinte"},
    {"QFileDialog", "Create New Folder", "Creeaza folder nou"},
    {"QFileDialog", "Create a New Folder", "Creeaza un folder nou"},
    {"QFileDialog", "List View", "Lista"},
    {"QFileDialog", "Change to list view mode", "Afisare ca lista"},
    {"QFileDialog", "Detail View", "Detalii"},
    {"QFileDialog", "Change to detail view mode", "Afisare cu detalii"},
    {"QFileDialog", "Recent Places", "Locuri recente"},
    {"QFileDialog", "Sidebar", "Bara laterala"},
    {"QFileDialog", "List of places and bookmarks", "Locuri si semne de carte"},
    {"QFileDialog", "Files", "Fisiere"},
    {"QFileDialog", "Find Directory", "Alegeti folderul"},
    {"QFileDialog", "Save As", "Salveaza ca"},
    {"QFileDialog", "Open", "Deschide"},
    {"QFileDialog", "All Files (*)", "Toate fisierele (*)"},
    {"QFileDialog", "My Computer", "Computerul meu"},
    {"QFileDialog", "Computer", "Computer"},
    {"QFileDialog", "Are you sure you want to delete '%1'?", "Sigur doriti sa stergeti '%1'?"},
    {"QFileDialog", "%1 already exists.\nDo you want to replace it?", "%1 exista deja.\nDoriti sa il inlocuiti?"},
    {"QFileSystemModel", "Name", "Nume"},
    {"QFileSystemModel", "Size", "Marime"},
    {"QFileSystemModel", "Type", "Tip"},
    {"QFileSystemModel", "Date Modified", "Data modificarii"},
    {"QMessageBox", "Show Details...", "Arata detaliile..."},
    {"QMessageBox", "Hide Details...", "Ascunde detaliile..."},
    {"QLineEdit", "&Undo", "&Anuleaza"},
    {"QLineEdit", "&Redo", "&Reface"},
    {"QLineEdit", "Cu&t", "&Taie"},
    {"QLineEdit", "&Copy", "&Copiaza"},
    {"QLineEdit", "&Paste", "&Lipeste"},
    {"QLineEdit", "Delete", "Sterge"},
    {"QLineEdit", "Select All", "Selecteaza tot"},
    {"QWidgetTextControl", "&Undo", "&Anuleaza"},
    {"QWidgetTextControl", "&Redo", "&Reface"},
    {"QWidgetTextControl", "Cu&t", "&Taie"},
    {"QWidgetTextControl", "&Copy", "&Copiaza"},
    {"QWidgetTextControl", "&Paste", "&Lipeste"},
    {"QWidgetTextControl", "Delete", "Sterge"},
    {"QWidgetTextControl", "Select All", "Selecteaza tot"},
};

// Answers from a fixed hash instead of a loaded .qm file; any context and source pair not in the
// table gives an empty result, which Qt treats as untranslated.
class RomanianQtTranslator final : public QTranslator
{
public:
    explicit RomanianQtTranslator(QObject* parent) : QTranslator(parent)
    {
        // The key is the context, a 0x01 byte, then the source, so "QLineEdit"/"Delete" and
        // "QWidgetTextControl"/"Delete" stay apart. A duplicated pair in the table would keep only
        // its last entry, since insert overwrites.
        for (const Text& text : kRomanian)
            m_texts.insert(QByteArray(text.context) + '\x01' + text.source, QString::fromUtf8(text.romanian));
    }
    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override
    {
        // Entries are keyed only by context and source, so a text with a disambiguation gets the
        // same translation as one without.
        Q_UNUSED(disambiguation);
        // No plural forms are held: %n texts are looked up like any other.
        Q_UNUSED(n);
        // Qt can pass a null pointer for either; the empty answer leaves the original text in
        // place.
        if (!context || !sourceText)
            return {};
        return m_texts.value(QByteArray(context) + '\x01' + sourceText);
    }
    // Reports non-empty because its texts come from the hash, not from a loaded file as the base
    // class would check.
    bool isEmpty() const override { return false; }

private:
    QHash<QByteArray, QString> m_texts;
};
} // namespace

// Qt's own catalogue for the locale wins when present; the built-in table is used only for
// Romanian without one.
QTranslator* InstallQtTranslations(QCoreApplication& app, const QLocale& locale)
{
    auto* qt = new QTranslator(&app);
    // load() searches the directory for "qtbase_" followed by each of the locale's UI language
    // names, for example qtbase_de.qm for German.
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt);
        return qt;
    }
    // A translator that loaded nothing is deleted at once instead of waiting for the application
    // to go.
    delete qt;
    // Any other language without a catalogue gets no translator, and Qt's English texts remain.
    if (locale.language() != QLocale::Romanian)
        return nullptr;
    auto* romanian = new RomanianQtTranslator(&app);
    QCoreApplication::installTranslator(romanian);
    return romanian;
}
