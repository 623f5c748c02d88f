#pragma once

#include <optional>

#include <QDialog>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

// The PIN prompt of the token: the caller sets the caption and the prompt; the edit hides what
// is typed.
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
    QLabel* PromptLabel() const { return m_prompt; }

    // Shows the prompt modally; the PIN on OK, nothing otherwise. The edit is emptied either way.
    std::optional<QString> Ask(const QString& caption, const QString& prompt);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_prompt = nullptr;
    QLineEdit* m_edit = nullptr;
};

// Shows a file (an invoice XML, a text file) as plain text; nothing in it is run. Set XmlFile
// before showing; a missing file gives an empty view.
class TfShowXML : public QDialog
{
    Q_OBJECT
public:
    explicit TfShowXML(QWidget* parent = nullptr);

    QString XmlFile;
    // Reads XmlFile into the view (done by every showing).
    void LoadFile();
    QString Text() const;
    QPlainTextEdit* View() const { return m_view; }
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPlainTextEdit* m_view = nullptr;
};

// A radio-button picker, two columns, that opens with the choice it had when it last closed.
class ChoiceDialog : public QDialog
{
    Q_OBJECT
public:
    ChoiceDialog(const QStringList& options, QWidget* parent = nullptr);

    int Choice() const;
    void SetChoice(int choice);
    QButtonGroup* Group() const { return m_group; }

private:
    QButtonGroup* m_group = nullptr;
};

// How to show an invoice: 0 XML, 1 PDF, 2 the authority's answer, 3 PDF with the indexes.
class TfTipVizualizare : public ChoiceDialog
{
    Q_OBJECT
public:
    explicit TfTipVizualizare(QWidget* parent = nullptr);
};

// How to show a transport declaration: 0 XML, 1 the authority's answer.
class TfTipVizualizareTransport : public ChoiceDialog
{
    Q_OBJECT
public:
    explicit TfTipVizualizareTransport(QWidget* parent = nullptr);
};
