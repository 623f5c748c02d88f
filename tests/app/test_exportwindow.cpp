// The list-export buttons of the real main window: their dialogs, the files they write and the
// busy bar that shows the export.
#include <functional>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/gprogressbar.h"
#include "app/tfmain.h"
#include "documents/packageread.h"
#include "storage/tdm.h"
#include "support/envvar.h"
#include "support/filedialog.h"
#include "support/mainwindow.h"

namespace {

// Answers the next file dialog named `name` with `path` once it is shown.
class DialogAnswer
{
public:
    // Polls every 20 ms for a modal QFileDialog with the given object name, so message boxes and
    // dialogs with other names are passed over. On the first match the timer stops, so at most one
    // dialog is answered; its title is kept for Title().
    DialogAnswer(const QString& name, const QString& path)
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this, name, path]() {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != name)
                return;
            m_timer.stop();
            m_seen = dialog->windowTitle();
            AnswerFileDialog(*dialog, path);
        });
        m_timer.start();
    }
    // Returns "<not shown>" until a matching dialog has appeared, so a test can tell that the
    // expected dialog never opened.
    QString Title() const { return m_seen; }

private:
    // The timer dies with the object, which stops the polling; the tests rely on this by scoping
    // each answer to one button.
    QTimer m_timer;
    QString m_seen = QStringLiteral("<not shown>");
};

// Builds the main window over a fresh data module and inserts two sent invoices (tip 0, status 3)
// with the same supplier and client. qFacturi is refreshed so the window's lists see them, and
// "out" is the folder the exports write into.
class ExportWindowTest : public ::testing::Test, public MainWindowEnv
{
protected:
    void SetUp() override
    {
        Build();
        main->AttachDataModule(*dm);
        dm->db.Execute(QStringLiteral(
            "insert into facturi (id, tip, sters, status, cif, cifcl, data_f, numar_f, idincarcare, partener, total0, "
            "vftva19, vtva19, vftva9, vtva9, vftva5, vtva5, cod, moneda) values "
            "(1, 0, 0, 3, 12345678, 87654321, '2024-03-15', 'FV 1', '501', 'Alfa', 0, 100, 19, 0, 0, 0, 0, '380', "
            "'RON'),"
            "(2, 0, 0, 3, 12345678, 87654321, '2024-03-16', 'FV 2', '502', 'Beta', 0, 200, 38, 0, 0, 0, 0, '380', "
            "'RON')"));
        dm->qFacturi.Refresh();
        QDir().mkpath(home.Path(QStringLiteral("out")));
    }

    void TearDown() override { Close(); }

    // A missing button fails the test and returns from this helper without clicking; the test body
    // goes on after it.
    void Click(const char* button)
    {
        auto* b = main->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        b->click();
    }
};

TEST_F(ExportWindowTest, SpreadsheetButtonWritesTheListAndShowsItOnTheBusyBar)
{
    auto* bar = qobject_cast<TGProgressBar*>(main->pb);
    ASSERT_NE(bar, nullptr);
    const QString target = home.Path(QStringLiteral("out/lista"));
    DialogAnswer answer(QStringLiteral("sdODS"), target);
    // The click opens the save dialog modally, and the DialogAnswer timer answers it from inside
    // that dialog's loop.
    Click("Button44");
    // A name typed without an extension gets ".ods".
    EXPECT_EQ(ZipEntries(target + QStringLiteral(".ods")).size(), 5);
    EXPECT_EQ(bar->max(), 2);
    EXPECT_EQ(bar->pos(), 2);
    // Once the export ends the window is no longer busy, the bar is hidden and pc is enabled
    // again.
    EXPECT_FALSE(main->Busy());
    EXPECT_TRUE(main->pb->isHidden());
    EXPECT_TRUE(main->pc->isEnabled());
}

TEST_F(ExportWindowTest, XmlCopyButtonAsksForAFolder)
{
    const QString folder = home.Path(QStringLiteral("out/copii"));
    QDir().mkpath(folder);
    DialogAnswer answer(QStringLiteral("sdXml"), folder);
    Click("Button47");
    // The title proves the dialog that opened was the folder chooser of the xml copy.
    EXPECT_EQ(answer.Title(), QStringLiteral("Selectati un folder in care se vor copia fisierele xml"));
    // No stored files in this database: nothing to copy, the command ends cleanly.
    EXPECT_TRUE(QDir(folder).isEmpty());
    EXPECT_FALSE(main->Busy());
}

// The copies' "ATENTIE!" questions come in boxes without an icon, No as the default button.
TEST_F(ExportWindowTest, CopyQuestionsHaveNoIcon)
{
    EnvVar boxes("TIVRA_BATCH_MESSAGES", "0");
    QStringList seen;
    QTimer answerer;
    answerer.setInterval(20);
    // Each modal message box is recorded as title, text, icon or not, and default button, then
    // answered No. The file-dialog answerers ignore these boxes, so both timers can run at once.
    QObject::connect(&answerer, &QTimer::timeout, [&]() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen << QStringLiteral("%1|%2|%3|%4")
                    .arg(box->windowTitle(), box->text())
                    .arg(box->icon() == QMessageBox::NoIcon ? "fara" : "icon")
                    .arg(box->defaultButton() == box->button(QMessageBox::No) ? "Nu" : "Da");
        box->button(QMessageBox::No)->click();
    });
    answerer.start();
    const QString folder = home.Path(QStringLiteral("out/copii"));
    QDir().mkpath(folder);
    {
        DialogAnswer answer(QStringLiteral("sdXml"), folder);
        Click("Button47");
    }
    {
        DialogAnswer answer(QStringLiteral("sdZIP"), folder);
        Click("Button53");
    }
    // Two questions come from the xml copy and three from the zip copy, in this order, each shown
    // without an icon and with No as the default.
    EXPECT_EQ(seen, QStringList({"ATENTIE!|Export pe structura de directoare?|fara|Nu",
                                 "ATENTIE!|Includ index de descarcare si incarcare?|fara|Nu",
                                 "ATENTIE!|Includ clientul in numele fisierului?|fara|Nu",
                                 "ATENTIE!|Creeaza fisiere PDF?|fara|Nu",
                                 "ATENTIE!|Includ furnizorul in numele clientului?|fara|Nu"}));
}

} // namespace
