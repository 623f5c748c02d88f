#include "app/dialogs.h"

#include <QButtonGroup>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace {
QFont DialogFont(int pointSize, bool bold)
{
    QFont font(QStringLiteral("Tahoma"), pointSize);
    font.setBold(bold);
    return font;
}

// XML by its byte-order mark or its declared encoding; other text as UTF-8.
QString DecodeText(const QByteArray& bytes)
{
    if (auto bom = QStringConverter::encodingForData(bytes)) {
        QStringDecoder decoder(*bom);
        return decoder(bytes);
    }
    static const QRegularExpression declaration(
        QStringLiteral(R"(^\s*<\?xml[^>]*encoding\s*=\s*["']([A-Za-z0-9._-]+)["'])"));
    const QRegularExpressionMatch match = declaration.match(QString::fromLatin1(bytes.left(200)));
    if (match.hasMatch()) {
        QStringDecoder decoder(match.captured(1).toLatin1().constData());
        if (decoder.isValid())
            return decoder(bytes);
    }
    return QString::fromUtf8(bytes);
}
} // namespace

// ---------------------------------------------------------------------------------------------

TFormPinf::TFormPinf(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("PIN request"));
    setFont(DialogFont(10, true));
    resize(314, 91);
    auto* layout = new QVBoxLayout(this);
    m_prompt = new QLabel(QStringLiteral("Introduceti PIN-ul pentru token"), this);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("editPIN"));
    m_edit->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_prompt);
    layout->addWidget(m_edit);
    auto* buttons = new QHBoxLayout();
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormPinf::SetPrompt(const QString& caption, const QString& prompt)
{
    setWindowTitle(caption);
    m_prompt->setText(prompt);
}

QString TFormPinf::Pin() const
{
    return m_edit->text();
}

void TFormPinf::ClearPin()
{
    m_edit->clear();
}

std::optional<QString> TFormPinf::Ask(const QString& caption, const QString& prompt)
{
    SetPrompt(caption, prompt);
    std::optional<QString> pin;
    if (exec() == QDialog::Accepted)
        pin = Pin();
    ClearPin();
    return pin;
}

void TFormPinf::showEvent(QShowEvent* event)
{
    // A PIN is never offered twice.
    ClearPin();
    m_edit->setFocus();
    QDialog::showEvent(event);
}

// ---------------------------------------------------------------------------------------------

TfShowXML::TfShowXML(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Detalii fisier XML"));
    setFont(DialogFont(9, false));
    auto* layout = new QVBoxLayout(this);
    m_view = new QPlainTextEdit(this);
    m_view->setObjectName(QStringLiteral("wb"));
    m_view->setReadOnly(true);
    m_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(m_view, 1);
    auto* bottom = new QHBoxLayout();
    auto* close = new QPushButton(QStringLiteral("Inchide"), this);
    close->setObjectName(QStringLiteral("Button2"));
    close->setAutoDefault(false);
    bottom->addStretch();
    bottom->addWidget(close);
    layout->addLayout(bottom);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void TfShowXML::setVisible(bool visible)
{
    // Maximised as it opens: a window state set earlier makes the window system's window at once,
    // at the program's start, for a dialog that may never open.
    if (visible && !isVisible())
        setWindowState(windowState() | Qt::WindowMaximized);
    QDialog::setVisible(visible);
}

void TfShowXML::LoadFile()
{
    QString text;
    QFile file(XmlFile);
    if (!XmlFile.isEmpty() && file.open(QIODevice::ReadOnly))
        text = DecodeText(file.readAll());
    m_view->setPlainText(text);
}

QString TfShowXML::Text() const
{
    return m_view->toPlainText();
}

void TfShowXML::showEvent(QShowEvent* event)
{
    LoadFile();
    QDialog::showEvent(event);
}

// ---------------------------------------------------------------------------------------------

ChoiceDialog::ChoiceDialog(const QStringList& options, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Vizualizare fisier"));
    setFont(DialogFont(10, true));
    resize(804, 134);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    m_group = new QButtonGroup(this);
    m_group->setObjectName(QStringLiteral("tip"));
    const int rows = int((options.size() + 1) / 2);
    for (int i = 0; i < options.size(); ++i) {
        auto* radio = new QRadioButton(options.at(i), this);
        m_group->addButton(radio, i);
        grid->addWidget(radio, i % rows, i / rows);
    }
    layout->addLayout(grid);
    auto* bottom = new QHBoxLayout();
    auto* cancel = new QPushButton(QStringLiteral("Renunta"), this);
    cancel->setObjectName(QStringLiteral("renunta"));
    cancel->setAutoDefault(false);
    auto* accept = new QPushButton(QStringLiteral("Accepta"), this);
    accept->setObjectName(QStringLiteral("accepta"));
    accept->setDefault(true);
    bottom->addStretch();
    bottom->addWidget(cancel);
    bottom->addWidget(accept);
    layout->addLayout(bottom);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(accept, &QPushButton::clicked, this, &QDialog::accept);
    SetChoice(0);
}

int ChoiceDialog::Choice() const
{
    return m_group->checkedId();
}

void ChoiceDialog::SetChoice(int choice)
{
    if (QAbstractButton* button = m_group->button(choice))
        button->setChecked(true);
}

TfTipVizualizare::TfTipVizualizare(QWidget* parent)
    : ChoiceDialog({QStringLiteral("Vizualizare XML"), QStringLiteral("Vizualizare PDF generat"),
                    QStringLiteral("Vizualizare raspuns ANAF"),
                    QStringLiteral("Vizualizare PDF generat cu index de incarcare/descarcare")},
                   parent)
{
}

TfTipVizualizareTransport::TfTipVizualizareTransport(QWidget* parent)
    : ChoiceDialog({QStringLiteral("Vizualizare XML"), QStringLiteral("Vizualizare raspuns ANAF")}, parent)
{
}
