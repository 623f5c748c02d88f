#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QButtonGroup;

// The PIN prompt of the token: a caption, a prompt text and a password edit.
class TFormPinf : public QDialog
{
    Q_OBJECT
public:
    explicit TFormPinf(QWidget* parent = nullptr);

    void SetPrompt(const QString& caption, const QString& prompt);
    QString Pin() const;
    // Empties the edit once the caller has the PIN.
    void ClearPin();
    QLineEdit* PinEdit() const { return m_edit; }

private:
    QLabel* m_prompt = nullptr;
    QLineEdit* m_edit = nullptr;
};

// Shows a file (an invoice XML, a text) as plain text. Set XmlFile before showing.
class TfShowXML : public QDialog
{
    Q_OBJECT
public:
    explicit TfShowXML(QWidget* parent = nullptr);

    QString XmlFile;
    // Loads XmlFile into the view (an empty view when it is missing or unreadable).
    void LoadFile();
    QString Text() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPlainTextEdit* m_view = nullptr;
};

// A radio-button picker that keeps its last choice between uses.
class ChoiceDialog : public QDialog
{
    Q_OBJECT
public:
    ChoiceDialog(const QString& caption, const QStringList& options, QWidget* parent = nullptr);

    int Choice() const;
    void SetChoice(int choice);

private:
    QButtonGroup* m_group = nullptr;
};

// How to show an invoice: "XML", "PDF", the authority's answer, PDF with the indexes.
class TfTipVizualizare : public ChoiceDialog
{
    Q_OBJECT
public:
    explicit TfTipVizualizare(QWidget* parent = nullptr);
};

// How to show a transport declaration: its XML or its details.
class TfTipVizualizareTransport : public ChoiceDialog
{
    Q_OBJECT
public:
    explicit TfTipVizualizareTransport(QWidget* parent = nullptr);
};
