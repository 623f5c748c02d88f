/*
 * Implements the ReportMonitor calls the work makes: Started, then Continue for each step, then
 * Finished. Clicks on the cancel button are delivered only while Continue pumps events, at most
 * once every 100 ms. A confirmed cancel sets m_terminated, and the next Continue returns false so
 * the work stops.
 */
#include "app/reportprogress.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/widgetshell.h"

namespace {
// Often enough for the cancel button to answer, rarely enough not to slow the work.
constexpr int kPumpEveryMs = 100;
} // namespace

ReportProgress::ReportProgress(QWidget* parent, const QString& caption, std::function<bool()> confirmCancel)
    : QDialog(parent), m_confirm(std::move(confirmCancel))
{
    setObjectName(QStringLiteral("TfrxProgress"));
    setWindowTitle(caption);
    // Application modality keeps the other windows from taking input while Continue pumps events
    // mid-work.
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    m_label = new QLabel(caption, this);
    m_label->setMinimumWidth(260);
    CancelB = new QPushButton(QStringLiteral("Renunta"), this);
    CancelB->setObjectName(QStringLiteral("CancelB"));
    layout->addWidget(m_label);
    layout->addWidget(CancelB, 0, Qt::AlignHCenter);
    connect(CancelB, &QPushButton::clicked, this, &ReportProgress::CancelBClick);
}

bool ReportProgress::AskCancel(QWidget* parent)
{
    // In batch mode the question is never shown and the cancel is declined.
    if (WidgetShell::BatchMessages())
        return false;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("ATENTIE!"),
                    QStringLiteral("Doriti sa intrerupeti operatiunea?"), QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void ReportProgress::CancelBClick()
{
    // Once cancelled, further clicks do not ask again.
    if (m_terminated)
        return;
    const bool yes = m_confirm ? m_confirm() : AskCancel(this);
    if (yes) {
        m_terminated = true;
        hide();
    }
}

void ReportProgress::Started(int total)
{
    m_total = total;
    // The flag is reset here so the same window can be used for a later run.
    m_terminated = false;
    show();
    m_sincePump.start();
    // One pump at the start lets the window paint before the first step.
    QCoreApplication::processEvents();
}

bool ReportProgress::Continue(int done, int pages)
{
    if (onStep)
        onStep(*this, done);
    if (m_sincePump.elapsed() >= kPumpEveryMs) {
        // For example, total 10, done 3 and pages 7 shows "3 din 10 (pagina 7)". With a total of
        // 0, only the page number is shown.
        m_label->setText(m_total > 0 ? QStringLiteral("%1 din %2 (pagina %3)").arg(done).arg(m_total).arg(pages)
                                     : QStringLiteral("Pagina %1").arg(pages));
        QCoreApplication::processEvents();
        m_sincePump.restart();
    }
    return !m_terminated;
}

void ReportProgress::Finished()
{
    hide();
}
