// PIN prompt, file viewer and view pickers.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include "app/dialogs.h"
#include "support/keys.h"
#include "support/testenv.h"

namespace {
} // namespace

TEST(PinPrompt, EmptyAtEachShowEnterAcceptsEscCancels)
{
    TFormPinf form;
    EXPECT_EQ(form.PinEdit()->echoMode(), QLineEdit::Password);
    form.SetPrompt("PIN", "Introduceti PIN-ul:");
    EXPECT_EQ(form.windowTitle(), "PIN");
    EXPECT_EQ(form.PromptLabel()->text(), "Introduceti PIN-ul:");

    // open() returns at once, so the keys typed next reach the shown dialog; Return ends it as
    // Accepted and Pin() still holds the text right after.
    form.open();
    Type(form.PinEdit(), "1234");
    Key(form.PinEdit(), Qt::Key_Return);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.Pin(), "1234");

    // Reopening the same form after an accepted PIN has to start from an empty edit.
    form.open();
    EXPECT_EQ(form.Pin(), "") << "a PIN is never offered twice";
    Type(form.PinEdit(), "9");
    Key(form.PinEdit(), Qt::Key_Escape);
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST(PinPrompt, AskClearsTheEditAfterUse)
{
    TFormPinf form;
    // Ask blocks in its own loop, so the user's typing and click are queued with a zero-delay
    // single shot that runs inside that loop.
    QTimer::singleShot(0, &form, [&] {
        Type(form.PinEdit(), "0000");
        form.findChild<QPushButton*>("btnOK")->click();
    });
    // OK gives back the typed text and Cancel gives nullopt; in both cases the edit is emptied
    // afterwards.
    EXPECT_EQ(form.Ask("PIN", "Introduceti PIN-ul:"), std::optional<QString>("0000"));
    EXPECT_EQ(form.Pin(), "");

    QTimer::singleShot(0, &form, [&] {
        Type(form.PinEdit(), "1");
        form.findChild<QPushButton*>("btnCancel")->click();
    });
    EXPECT_EQ(form.Ask("PIN", "x"), std::nullopt);
    EXPECT_EQ(form.Pin(), "");
}

TEST(FileViewer, ShowsTextNeverRunsIt)
{
    TestHome home;
    const QString xml = home.Path("f.xml");
    // The file holds script markup next to non-ASCII text; the viewer has to show both as literal
    // text in a read-only view.
    TestHome::WriteFile(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Invoice><script>alert(1)</script>"
                             "<Note>\xc8\x98tefan</Note></Invoice>");
    TfShowXML viewer;
    viewer.XmlFile = xml;
    viewer.show();
    EXPECT_TRUE(viewer.Text().contains("<script>alert(1)</script>"));
    EXPECT_TRUE(viewer.Text().contains(QString::fromUtf8("Ștefan")));
    EXPECT_TRUE(viewer.View()->isReadOnly());
    viewer.hide();

    const QString latin2 = home.Path("l2.xml");
    // A file that declares ISO-8859-2 has to be decoded by that declaration, not as UTF-8, so its
    // byte comes out as the Romanian letter checked below.
    TestHome::WriteFile(latin2, "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><a>\xaa</a>");
    viewer.XmlFile = latin2;
    viewer.show();
    EXPECT_TRUE(viewer.Text().contains(QString::fromUtf8("Ş"))) << qPrintable(viewer.Text());
    viewer.hide();

    // A missing file and an empty path both leave the view empty, so nothing is carried over from
    // the file shown before.
    for (const QString& path : {home.Path("missing.xml"), QString()}) {
        viewer.XmlFile = path;
        viewer.show();
        EXPECT_EQ(viewer.Text(), "") << qPrintable(path);
        viewer.hide();
    }
}

TEST(ViewPickers, KeepTheLastChoice)
{
    TfTipVizualizare invoice;
    TfTipVizualizareTransport transport;
    // The invoice picker offers four views and the transport picker two, with each button's id
    // equal to its place in the group.
    EXPECT_EQ(invoice.Group()->buttons().size(), 4);
    EXPECT_EQ(transport.Group()->buttons().size(), 2);
    EXPECT_EQ(invoice.Group()->button(3)->text(), "Vizualizare PDF generat cu index de incarcare/descarcare");
    EXPECT_EQ(transport.Group()->button(1)->text(), "Vizualizare raspuns ANAF");
    EXPECT_EQ(invoice.Choice(), 0);

    invoice.open();
    invoice.Group()->button(2)->click();
    Key(&invoice, Qt::Key_Return);
    EXPECT_EQ(invoice.result(), QDialog::Accepted);
    EXPECT_EQ(invoice.Choice(), 2);

    // Reopening shows the last choice, and a choice clicked and then cancelled with Escape is kept
    // as well, as is one left by the "renunta" button.
    invoice.open();
    EXPECT_EQ(invoice.Choice(), 2);
    invoice.Group()->button(1)->click();
    Key(&invoice, Qt::Key_Escape);
    EXPECT_EQ(invoice.result(), QDialog::Rejected);
    invoice.open();
    EXPECT_EQ(invoice.Choice(), 1) << "kept whatever the result";
    invoice.findChild<QPushButton*>("renunta")->click();
    EXPECT_EQ(invoice.result(), QDialog::Rejected);
}
